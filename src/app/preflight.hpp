#pragma once
// The readiness report before a bot or strategy goes live: the facts a live trade on a venue depends on,
// gathered without changing anything on the exchange, and the thirteen checks built from them alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bot/manager.hpp"
#include "exchange/providers/binance_http.hpp"
#include "json/codec.hpp"
#include "util/result.hpp"
#include "vault/credential.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::app::preflight {

enum class PreflightVerdict : std::uint8_t { Ok, Warn, Fail };

struct PreflightCheck {
  std::string id;
  PreflightVerdict verdict = PreflightVerdict::Ok;
  std::optional<std::string> code;
  std::optional<std::string> value;
  bool operator==(const PreflightCheck&) const = default;
};

struct PreflightReport {
  std::uint64_t checked_at_ms = 0;
  std::string venue;
  std::vector<PreflightCheck> checks;
  PreflightVerdict overall = PreflightVerdict::Ok;
};

enum class VaultFact : std::uint8_t { Absent, Locked, Unlocked, Unknown };

struct KeyFacts {
  vault::KeyPermission permission = vault::KeyPermission::Unknown;
  std::uint64_t age_days = 0;
  bool no_ip_restriction = false;
  bool old = false;
};

struct NeedsKey {};
struct Balances {
  double available = 0.0;
  double wallet = 0.0;
};
// Read, the error's code, or no request for want of a key.
using AccountFact = std::variant<NeedsKey, std::string, Balances>;
struct Hedge {
  bool hedge = false;
};
using PositionModeFact = std::variant<NeedsKey, std::string, Hedge>;

struct PreflightFacts {
  std::string venue = "binance";
  bool sandbox = false;
  bool production = true;
  VaultFact vault = VaultFact::Unknown;
  std::optional<KeyFacts> key;  // none without a credential
  std::optional<std::int64_t> clock_offset_ms;
  AccountFact account = NeedsKey{};
  std::vector<std::string> foreign_positions;
  bool watch_enabled = false;
  std::vector<std::string> foreign_alarms;
  PositionModeFact position_mode = NeedsKey{};
  bool kill_switch = false;
  bot::BtcRegime btc_regime = bot::BtcRegime::Unknown;
  bool stream_connected = false;
  std::uint64_t live_bots = 0;
  std::uint64_t enabled_strategies = 0;
  std::uint64_t halted_strategies = 0;
};

std::vector<PreflightCheck> run_checks(const PreflightFacts& facts);
PreflightVerdict overall(const std::vector<PreflightCheck>& checks);

std::string exchange_error_code(const exchange::providers::binance_http::BinanceError& error, std::string_view label);

bool is_production_futures_base();

// Whole days since the key was made on the exchange (else updated, else added); 0 for a time ahead of now.
std::uint64_t key_age_days(const vault::ExchangeCredential& credential, std::uint64_t now_ms);

// Gathers the facts of the venue ("binance" when absent) and builds the report; "venueUnsupported" for a venue
// that is neither Binance nor one of the adapter's seven, compared as sent.
Result<PreflightReport> live_preflight(lib::App& app, const std::optional<std::string>& venue);

void register_commands(lib::Dispatcher& t);

}  // namespace velmora::app::preflight

namespace velmora::json {

template <>
struct Codec<app::preflight::PreflightVerdict> : UnitEnumCodec<app::preflight::PreflightVerdict> {
  static constexpr std::array<std::string_view, 3> kNames{"ok", "warn", "fail"};
};

template <>
struct Codec<app::preflight::PreflightCheck> : WriteOnlyRecord<app::preflight::PreflightCheck> {
  using T = app::preflight::PreflightCheck;
  static constexpr auto kFields = std::tuple{required("id", &T::id), required("verdict", &T::verdict),
                                             required("code", &T::code), required("value", &T::value)};
};

template <>
struct Codec<app::preflight::PreflightReport> : WriteOnlyRecord<app::preflight::PreflightReport> {
  using T = app::preflight::PreflightReport;
  static constexpr auto kFields = std::tuple{required("checkedAtMs", &T::checked_at_ms), required("venue", &T::venue),
                                             required("checks", &T::checks), required("overall", &T::overall)};
};

}  // namespace velmora::json
