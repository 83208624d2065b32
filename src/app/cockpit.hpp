#pragma once
// The on-demand checks behind the two connection lights: a timed price probe of an exchange, and whether the
// maker's service answers and hands a signed-in user a stream ticket. Neither changes any state.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "platform/secret.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::exchange {
class ExchangeManager;
}

namespace velmora::platform {
class Clock;
}

namespace velmora::app::cockpit {

inline constexpr std::string_view kHealthPath = "/health";
inline constexpr std::string_view kTicketPath = "/api/v1/stream/ticket";
inline constexpr std::chrono::seconds kTimeout{8};

struct ProbeResult {
  bool ok = false;
  std::optional<std::uint32_t> latency_ms;
  std::string detail;
  bool operator==(const ProbeResult&) const = default;
};

// The exchange's status for "BTCUSDT" (possibly from its cache of recent probes); never fails.
ProbeResult cockpit_exchange(exchange::ExchangeManager& exchanges, std::string_view exchange_id);

// GET <base>/health, then, with a token, POST <base>/api/v1/stream/ticket; no retry, no token refresh.
// Fails only with "probeClientUnavailable". Latencies are read on the clock's monotonic side.
Result<ProbeResult> probe_service(std::string_view base, const std::optional<platform::SecretString>& token,
                                  const platform::Clock& clock);

// probe_service with the service account's base and token, as held (an expired token is sent as is).
Result<ProbeResult> cockpit_ostrel(lib::App& app);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::app::cockpit

template <>
struct velmora::json::Codec<velmora::app::cockpit::ProbeResult> : WriteOnlyRecord<velmora::app::cockpit::ProbeResult> {
  using T = app::cockpit::ProbeResult;
  static constexpr auto kFields =
      std::tuple{required("ok", &T::ok), required("latencyMs", &T::latency_ms), required("detail", &T::detail)};
};
