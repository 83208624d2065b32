#include "link/session.hpp"

#include <array>
#include <optional>
#include <random>
#include <string>

#include "desk_link/execute.hpp"
#include "platform/secret.hpp"

namespace velmora::link::session {

using desk_link::SessionEnd;
using Clock = std::chrono::steady_clock;
using End = std::expected<void, SessionEnd>;

void Abort::abort() {
  {
    std::lock_guard lk(mutex_);
    aborted_ = true;
    if (socket_) socket_->close();
  }
  woken_.notify_all();
}

bool Abort::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lk(mutex_);
  return !woken_.wait_for(lk, d, [&] { return aborted_; });
}

bool Abort::aborted() const {
  std::lock_guard lk(mutex_);
  return aborted_;
}

bool Abort::attach(platform::WebSocket* socket) {
  std::lock_guard lk(mutex_);
  if (aborted_) return false;
  socket_ = socket;
  return true;
}

void Abort::detach() {
  std::lock_guard lk(mutex_);
  socket_ = nullptr;
}

SessionEnd map_ws_error(const platform::WsError& error) {
  if (error.status == 401 || error.status == 403) return {SessionEnd::Kind::Unauthorized, {}};
  if (error.status == 409) return {SessionEnd::Kind::DeskConflict, {}};
  return {SessionEnd::Kind::Failed, error.message};
}

void mark_offer_used(PairingState& pairing, std::uint64_t now_ms) {
  auto offer = pairing.offer.lock();
  if (!offer) return;
  auto& held = **offer;
  if (held && !held->used && desk_link::offer_age_ms(*held, now_ms) <= desk_link::kPairingValidityMs) held->used = true;
}

bool header_value_ok(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
  }
  return true;
}

namespace {

SessionEnd failed(std::string text) { return {SessionEnd::Kind::Failed, std::move(text)}; }

// What an aborted session returns; its supervisor is gone and nobody classifies it.
End aborted() { return std::unexpected(failed("the session was aborted")); }

// The loop of one connected session: one event per turn, the ready ones taken from a random start.
class Loop {
 public:
  Loop(platform::WebSocket& ws, PairingState& pairing, SharedSession& shared, const Options& options)
      : ws_(ws), pairing_(pairing), shared_(shared), options_(options), rng_(std::random_device{}()) {}

  End run() {
    auto next_check = Clock::now();
    auto next_heartbeat = next_check;
    for (;;) {
      if (options_.abort->aborted()) return aborted();
      const auto now = Clock::now();
      const bool check_due = now >= next_check;
      const bool heartbeat_due = now >= next_heartbeat;
      std::optional<End> end;
      if (!check_due && !heartbeat_due) {
        auto item = ws_.receive(std::min(next_check, next_heartbeat));
        if (item && item->kind == platform::WsReceived::Kind::timeout) continue;
        end = on_item(std::move(item));
      } else {
        const unsigned start = std::uniform_int_distribution<unsigned>(0, 2)(rng_);
        for (unsigned i = 0; i < 3; ++i) {
          const unsigned k = (start + i) % 3;
          if (k == 0 && check_due) {
            advance(next_check, options_.check_period);
            end = on_check();
            break;
          }
          if (k == 1 && heartbeat_due) {
            advance(next_heartbeat, options_.heartbeat_period);
            end = on_heartbeat();
            break;
          }
          if (k == 2) {
            auto item = ws_.receive(now);
            if (item && item->kind == platform::WsReceived::Kind::timeout) continue;
            end = on_item(std::move(item));
            break;
          }
        }
      }
      if (end) return *end;
    }
  }

 private:
  // Ticks that fell due during a long event are taken once, then the period starts afresh.
  static void advance(Clock::time_point& next, std::chrono::milliseconds period) {
    next += period;
    if (const auto now = Clock::now(); next <= now) next = now + period;
  }

  std::uint64_t now_ms() const { return options_.clock->wall_ms(); }

  std::optional<End> on_check() {
    std::lock_guard lk(shared_.mutex);
    if (!shared_.session.alive(now_ms())) return std::unexpected(SessionEnd{SessionEnd::Kind::PairingExpired, {}});
    return std::nullopt;
  }

  std::optional<End> on_heartbeat() {
    std::string frame;
    {
      std::lock_guard lk(shared_.mutex);
      auto& s = shared_.session;
      const auto now = now_ms();
      if (!s.alive(now)) return std::nullopt;
      const auto elapsed = now >= s.last_heartbeat_ms ? now - s.last_heartbeat_ms : 0;
      if (elapsed < kHeartbeatSpacingMs) return std::nullopt;
      s.last_heartbeat_ms = now;
      frame = s.next_envelope(now, desk_link::Heartbeat{now}).serialize();
    }
    return send(frame);
  }

  std::optional<End> on_item(std::expected<platform::WsReceived, platform::WsError> item) {
    if (options_.abort->aborted()) return aborted();
    if (!item) {
      // The relay went away without a closing handshake: the stream has ended all the same.
      if (item.error().dropped) return End{};
      return std::unexpected(map_ws_error(item.error()));
    }
    switch (item->kind) {
      case platform::WsReceived::Kind::ended: return End{};
      case platform::WsReceived::Kind::text: return on_text(item->data);
      default: return std::nullopt;  // binary frames carry nothing for us
    }
  }

  std::optional<End> on_text(const std::string& text) {
    std::string reply;
    std::optional<desk_link::Error> rejected;
    {
      std::lock_guard lk(shared_.mutex);
      auto& s = shared_.session;
      const auto now = now_ms();
      auto accepted = accept_frame(s, text, now);
      if (!accepted) {
        rejected = std::move(accepted.error());
      } else if (s.app) {
        auto message = desk_link::execute(*s.app, accepted->command, accepted->seq, now);
        reply = s.next_envelope(now, message).serialize();
      }
    }
    if (rejected) {
      report_rejection(*rejected);
      return std::nullopt;
    }
    // Aborted while the command ran: the pairing was cancelled or replaced, and the offer held now may be
    // another pairing's, so neither mark it nor answer.
    if (options_.abort->aborted()) return aborted();
    mark_offer_used(pairing_, now_ms());
    if (reply.empty()) return std::nullopt;
    return send(reply);
  }

  std::optional<End> send(const std::string& frame) {
    if (options_.abort->aborted()) return aborted();
    if (auto sent = ws_.send_text(frame); !sent) {
      if (options_.abort->aborted()) return aborted();
      return std::unexpected(map_ws_error(sent.error()));
    }
    return std::nullopt;
  }

  platform::WebSocket& ws_;
  PairingState& pairing_;
  SharedSession& shared_;
  const Options& options_;
  std::minstd_rand rng_;
};

}  // namespace

End run(std::string_view relay_base, std::string_view desk_id, std::string_view access_token, PairingState& pairing,
        const std::shared_ptr<SharedSession>& shared, const std::shared_ptr<LinkStateCell>& link_state,
        const Options& options) {
  auto address = platform::parse_ws_address(std::string(relay_base) + "/link/desk");
  if (!address) return std::unexpected(failed(address.error().message));
  std::string bearer = platform::bearer(access_token);
  if (!header_value_ok(bearer) || !header_value_ok(desk_id)) {
    return std::unexpected(SessionEnd{SessionEnd::Kind::Unauthorized, {}});
  }
  platform::WebSocket ws({.headers = {{"Authorization", std::move(bearer)}, {"Quarven-Desk", std::string(desk_id)}},
                          .handshake_timeout = options.handshake_timeout});
  if (!options.abort->attach(&ws)) return aborted();
  struct Detach {
    Abort& abort;
    ~Detach() { abort.detach(); }
  } detach{*options.abort};

  if (auto connected = ws.connect(*address); !connected) {
    if (options.abort->aborted()) return aborted();
    return std::unexpected(map_ws_error(connected.error()));
  }
  if (!options.abort->unless_aborted([&] { link_state->set(LinkState::connected()); })) {
    return aborted();
  }
  return Loop(ws, pairing, *shared, options).run();
}

}  // namespace velmora::link::session
