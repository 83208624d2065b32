#pragma once
// The pairing and link commands: begin a pairing (a one-time link with a fresh key and a supervisor that
// keeps the relay session running), report and cancel it, read the link state and probe the relay's health.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desk_link/pairing.hpp"
#include "json/codec.hpp"
#include "link/state.hpp"
#include "platform/clock.hpp"
#include "util/result.hpp"

namespace velmora::desk_link {
class DeskHost;
}
namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::link::commands {

// An offer as the front end is shown it; every member is always written.
struct PairingQr {
  std::optional<std::string> qr;  // the pairing link while the offer is valid
  std::uint64_t remaining_ms = 0;
  std::uint64_t ttl_ms = desk_link::kPairingValidityMs;
  std::optional<std::string> expired_reason;  // "pairingExpired" or "pairingUsed"
  bool operator==(const PairingQr&) const = default;
};

using KeySource = std::function<Result<platform::SecretBytes>()>;

// Replaces any earlier pairing whole: new offer and key, the old supervisor aborted and its Session revoked,
// a new Session carrying `host` and its supervisor started. "linkRandomFailed" when the kernel's generator
// fails, before anything changed.
Result<PairingQr> begin_pairing(lib::App& app, const std::shared_ptr<PairingState>& state, LinkRuntime& runtime,
                                std::shared_ptr<desk_link::DeskHost> host,
                                const KeySource& draw_key = desk_link::random_key);
// None before any pairing or after a cancel.
Result<std::optional<PairingQr>> pairing_status(const platform::Clock& clock, PairingState& state);
// Ends the pairing and its link at once; the desk identifier stays.
Status cancel_pairing(PairingState& state, LinkRuntime& runtime);
LinkState link_state(LinkRuntime& runtime);
// Whether GET of the service base + "/link/health" answers 2xx within the time-out.
bool relay_health(std::chrono::milliseconds timeout = std::chrono::seconds(4));

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::link::commands

namespace velmora::json {

template <>
struct Codec<link::commands::PairingQr> : RecordCodec<link::commands::PairingQr> {
  using T = link::commands::PairingQr;
  static constexpr std::string_view kName = "PairingQr";
  static constexpr auto kFields =
      std::tuple{defaulted("qr", &T::qr), required("remainingMs", &T::remaining_ms), required("ttlMs", &T::ttl_ms),
                 defaulted("expiredReason", &T::expired_reason)};
};

}  // namespace velmora::json
