#include "desk_link/session.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace velmora::link {

using desk_link::Error;

Session Session::for_offer(const PairingOffer& offer, std::shared_ptr<desk_link::DeskHost> app,
                           std::uint64_t now_ms) {
  Session s;
  s.pairing_deadline_ms = offer.created_ms + desk_link::kPairingValidityMs;
  s.app = std::move(app);
  s.desk_id = offer.desk_id;
  s.key = platform::SecretBytes::copy_of(offer.key.span());
  s.epoch = now_ms;
  return s;
}

desk_link::Envelope Session::next_envelope(std::uint64_t at_ms, const desk_link::DeskMessage& message) {
  ++seq;
  auto env = seal_message(key.span(), desk_id, epoch, seq, at_ms, message);
  if (!env) {
    std::fputs("DeskMessage always serializes\n", stderr);
    std::abort();
  }
  return std::move(*env);
}

bool Session::alive(std::uint64_t now_ms) {
  if (revoked) return false;
  if (!verified && pairing_deadline_ms && now_ms > *pairing_deadline_ms) {
    revoked = true;
    return false;
  }
  return true;
}

std::expected<Accepted, Error> accept_frame(Session& session, std::string_view frame, std::uint64_t now_ms) {
  if (!session.alive(now_ms)) return std::unexpected(Error::key_revoked());
  auto env = desk_link::Envelope::deserialize(frame);
  if (!env) return std::unexpected(std::move(env.error()));
  if (env->desk_id != session.desk_id) return std::unexpected(Error::wrong_desk());
  auto command = open_envelope(session.key.span(), session.last_accepted, now_ms, *env);
  if (!command) return std::unexpected(std::move(command.error()));
  session.verified = true;
  return Accepted{*command, env->seq};
}

std::string rejection_line(const Error& error) {
  const std::string text = error.text();
  std::string line = "link: envelope rejected: ";
  line.reserve(line.size() + text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\b': line += "\\b"; continue;
      case '\f': line += "\\f"; continue;
      case '\n': line += "\\n"; continue;
      case '\r': line += "\\r"; continue;
      case '\t': line += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      line += fmt::format("\\u{:04x}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F: the C1 controls, which terminals also act on (U+009B starts a sequence).
      line += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '\n';
  return line;
}

void report_rejection(const Error& error) {
  const std::string line = rejection_line(error);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velmora::link
