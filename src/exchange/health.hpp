#pragma once
// The health snapshot: at a glance, which exchanges, the signal stream, the BTC summary and the vault are
// reachable. Every call builds a new record from the managers' own caches and probes; it never fails.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/manager.hpp"
#include "json/codec.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib
namespace velmora::vault {
class VaultManager;
}
namespace velmora::signal {
class SignalManager;
}
namespace velmora::market {
class MarketManager;
}
namespace velmora::membership {
class MembershipManager;
}

namespace velmora::exchange::health {

enum class HealthLevel : std::uint8_t { Ok, Warn, Down, Unknown };

struct HealthExchange {
  std::string id;
  std::string name;
  HealthLevel level = HealthLevel::Down;
  std::optional<std::uint32_t> latency_ms;
};

struct HealthSignal {
  HealthLevel level = HealthLevel::Unknown;
  bool connected = false;
  std::optional<std::uint32_t> last_signal_secs;
  std::optional<std::uint32_t> latency_ms;
};

struct HealthBtc {
  std::string trend = "unknown";
  double strength = 0.0;
  std::string phase;
  double price = 0.0;
  double change_pct = 0.0;
  std::vector<double> sparkline;  // never filled
};

enum class VaultHealth : std::uint8_t { Locked, Unlocked, Absent };

struct HealthSnapshot {
  std::vector<HealthExchange> exchanges;
  HealthSignal signal;
  HealthBtc btc;
  VaultHealth vault = VaultHealth::Locked;
  std::uint64_t generated_at = 0;
};

// One exchange's status probe for "BTCUSDT"; called from several threads at once.
using Prober = std::function<std::pair<ExchangeListing, ExchangeHealth>(const ExchangeEntry& entry)>;

// Every entry's probe started at once, each on its own thread (an HTTP handle per thread), and awaited; the
// list in table order.
std::vector<HealthExchange> probe_all(const Prober& probe);

HealthSnapshot snapshot(lib::App& app, vault::VaultManager& vault, membership::MembershipManager& membership,
                        signal::SignalManager& signals, market::MarketManager& market, const Prober& probe);

// "get_health_snapshot", a task.
void register_commands(lib::Dispatcher& table);

}  // namespace velmora::exchange::health

namespace velmora::json {

template <>
struct Codec<exchange::health::HealthLevel> : UnitEnumCodec<exchange::health::HealthLevel> {
  static constexpr std::array<std::string_view, 4> kNames{"ok", "warn", "down", "unknown"};
};

template <>
struct Codec<exchange::health::VaultHealth> : UnitEnumCodec<exchange::health::VaultHealth> {
  static constexpr std::array<std::string_view, 3> kNames{"locked", "unlocked", "absent"};
};

template <>
struct Codec<exchange::health::HealthExchange> : RecordCodec<exchange::health::HealthExchange> {
  using T = exchange::health::HealthExchange;
  static constexpr std::string_view kName = "HealthExchange";
  static constexpr auto kFields = std::tuple{required("id", &T::id), required("name", &T::name),
                                             required("level", &T::level), required("latencyMs", &T::latency_ms)};
};

template <>
struct Codec<exchange::health::HealthSignal> : RecordCodec<exchange::health::HealthSignal> {
  using T = exchange::health::HealthSignal;
  static constexpr std::string_view kName = "HealthSignal";
  static constexpr auto kFields =
      std::tuple{required("level", &T::level), required("connected", &T::connected),
                 required("lastSignalSecs", &T::last_signal_secs), required("latencyMs", &T::latency_ms)};
};

template <>
struct Codec<exchange::health::HealthBtc> : RecordCodec<exchange::health::HealthBtc> {
  using T = exchange::health::HealthBtc;
  static constexpr std::string_view kName = "HealthBtc";
  static constexpr auto kFields =
      std::tuple{required("trend", &T::trend),   required("strength", &T::strength),
                 required("phase", &T::phase),   required("price", &T::price),
                 required("changePct", &T::change_pct), required("sparkline", &T::sparkline)};
};

template <>
struct Codec<exchange::health::HealthSnapshot> : RecordCodec<exchange::health::HealthSnapshot> {
  using T = exchange::health::HealthSnapshot;
  static constexpr std::string_view kName = "HealthSnapshot";
  static constexpr auto kFields =
      std::tuple{required("exchanges", &T::exchanges), required("signal", &T::signal), required("btc", &T::btc),
                 required("vault", &T::vault), required("generatedAt", &T::generated_at)};
};

}  // namespace velmora::json
