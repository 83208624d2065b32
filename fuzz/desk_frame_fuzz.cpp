// Frames from the relay, which is not trusted. The first byte chooses the road:
//   even: the rest is a frame's text, through the acceptance steps of a pairing with a fixed key (which has
//         accepted (1, 1) already when the byte's second bit is set);
//   odd:  the rest is a payload, sealed correctly under that key, so the command reader behind the
//         signature is reached.
// Never a crash; every refusal one of the seven kinds (a reading failure with the reader's message); the
// last accepted pair moves only on acceptance; an accepted frame is a replay the second time; an accepted
// command written back reads back equal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "desk_link/envelope.hpp"
#include "desk_link/session.hpp"
#include "support.hpp"
#include "util/text.hpp"

namespace {

using namespace velmora;
using desk_link::ErrorKind;
using fuzz::require;

// The seeds in fuzz/corpus/desk_frame are signed with this key, for this desk, at this time.
constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr std::string_view kDesk = "desk-fuzz";

const std::vector<std::uint8_t>& key() {
  static const std::vector<std::uint8_t> k = [] {
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
    return bytes;
  }();
  return k;
}

link::Session session() {
  link::Session s;
  s.desk_id = std::string(kDesk);
  s.key = platform::SecretBytes::copy_of(key());
  s.epoch = kNow;
  s.pairing_deadline_ms = kNow + 120000;
  return s;
}

void check_refusal(const desk_link::Error& e) {
  require(e.kind <= ErrorKind::KeyRevoked, "not one of the seven kinds");
  if (e.kind == ErrorKind::Malformed) require(fuzz::is_reader_message(e.message, true), "not a reader message", e.message);
  const std::string line = link::rejection_line(e);
  require(line.find('\n') == line.size() - 1, "rejection line is not one line", line);
}

void check_command(const desk_link::Command& c) {
  auto back = desk_link::read_command(desk_link::write_command(c));
  require(back.has_value() && *back == c, "command does not read back", desk_link::write_command(c));
}

void frame(std::string_view text, bool accepted_before) {
  link::Session s = session();
  if (accepted_before) s.last_accepted = std::pair{1u, 1u};
  const auto before = s.last_accepted;
  auto got = link::accept_frame(s, text, kNow);
  if (!got) {
    check_refusal(got.error());
    require(s.last_accepted == before && !s.verified, "a refused frame changed the session");
    return;
  }
  auto env = desk_link::Envelope::deserialize(text);
  require(env.has_value() && s.verified && s.last_accepted == std::pair(env->epoch, env->seq),
          "accepted without storing its pair");
  require(got->seq == env->seq, "accepted under another seq");
  check_command(got->command);
  auto again = link::accept_frame(s, text, kNow);
  require(!again && again.error().kind == ErrorKind::Replay, "an accepted frame is accepted again");
}

void payload(std::string_view text) {
  desk_link::Envelope env{2, std::string(kDesk), 7, 9, kNow, std::string(text), {}};
  env.sig = desk_link::sign(key(), desk_link::signing_bytes(2, kDesk, 7, 9, kNow, text));
  std::optional<std::pair<std::uint64_t, std::uint64_t>> last;
  auto got = link::open_envelope(key(), last, kNow, env);
  if (!got) {
    check_refusal(got.error());
    require(got.error().kind == ErrorKind::Malformed, "a sealed payload refused for another reason",
            got.error().text());
    require(!last, "a refused payload stored its pair");
  } else {
    require(last == std::pair<std::uint64_t, std::uint64_t>(7, 9), "accepted without storing its pair");
    check_command(*got);
  }
  // The same envelope as a frame: the writer carries the payload unchanged when it is valid UTF-8.
  if (!text::is_valid_utf8(text)) return;
  link::Session s = session();
  auto framed = link::accept_frame(s, env.serialize(), kNow);
  require(framed.has_value() == got.has_value(), "the frame and the envelope are judged apart");
  if (framed) require(framed->command == *got, "the frame reads another command");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::text_of(data + 1, size - 1);
  if (data[0] & 1)
    payload(rest);
  else
    frame(rest, data[0] & 2);
  return 0;
}
