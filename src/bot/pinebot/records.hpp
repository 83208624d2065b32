#pragma once
// The Pine bot's records that cross its parts and leave the process: the fired trigger, the pending part of
// a live action, the action record (stored body and answer), the per-symbol run with its diagnostic, and the
// status answer. Every member is always written; absent and non-finite values as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/engine/position.hpp"
#include "bot/level.hpp"
#include "bot/records.hpp"
#include "json/codec.hpp"

namespace velmora::bot {

// Bar length in milliseconds and the text, which is also the candle request's interval.
std::uint64_t bar_ms(PineTimeframe tf);
std::string_view text(PineTimeframe tf);

}  // namespace velmora::bot

namespace velmora::bot::pinebot {

struct FiredTrigger {
  std::string id;
  std::string title;
  PineAction action = PineAction::Ignore;
  bool operator==(const FiredTrigger&) const = default;
};

struct PinePending {
  engine::OpenPosition planned;
  Level tp;
  Level sl;
  std::uint64_t sent_at = 0;
  bool operator==(const PinePending&) const = default;
};

// The pending part of a stored action when the sweep can act on it: it reads, and names a symbol and an exchange
// with a quantity above 0 and finite prices and levels. Anything else is left where it is for the entry
// journal's recovery to settle.
std::optional<PinePending> usable_pending(std::string_view text);

// One action per script, symbol and closed bar; read leniently so bodies of older builds still read.
struct PineResult {
  std::string key;
  std::string symbol;
  std::string script_hash;
  std::string timeframe;
  std::uint64_t bar_time = 0;
  std::uint64_t bar_close_ms = 0;
  double bar_close = 0.0;
  std::uint64_t handled_at = 0;
  std::vector<FiredTrigger> triggers;
  std::string outcome;
  std::optional<std::string> note;
  std::optional<Direction> side;
  std::string bot_name;
  std::string mode;
  std::optional<std::string> position_id;
  std::optional<double> requested_qty;
  std::optional<double> filled_qty;
  std::optional<double> fill_price;
  std::optional<double> slippage_pct;
  std::optional<double> stop_pct;
  std::optional<double> target_pct;
  bool operator==(const PineResult&) const = default;
};

struct PineDiagnostic {
  std::string kind;
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t col = 0;
  std::uint64_t bar_time = 0;
  std::uint64_t at_ms = 0;
  bool operator==(const PineDiagnostic&) const = default;
};

struct PineSymbolRun {
  std::string symbol;
  std::optional<std::uint64_t> last_run_at;
  std::optional<std::uint64_t> last_bar_time;
  std::optional<std::uint64_t> bars_used;
  std::optional<std::uint64_t> run_ms;
  std::vector<FiredTrigger> last_fired;
  std::optional<PineDiagnostic> last_error;
  std::optional<std::string> last_note;
  bool operator==(const PineSymbolRun&) const = default;
};

// The value-initialised record is the answer without a saved configuration.
struct PineStatus {
  bool configured = false;
  bool running = false;
  std::optional<TradeMode> mode;
  bool armed = false;
  std::optional<std::string> script_hash;
  std::optional<PineTimeframe> timeframe;
  std::optional<std::string> halted;
  std::uint32_t failed_in_a_row = 0;
  std::uint32_t opens_today = 0;
  std::uint32_t max_opens_per_day = 0;
  std::uint64_t pending = 0;
  std::uint32_t pilot_left = 0;
  std::optional<std::uint64_t> next_bar_close;
  std::vector<PineSymbolRun> symbols;
  bool operator==(const PineStatus&) const = default;
};

// "pine:<scriptHash>:<symbol>:<barCloseMs>": one action per script, symbol and bar.
std::string action_key(std::string_view script_hash, std::string_view symbol, std::uint64_t bar_close_ms);

}  // namespace velmora::bot::pinebot

namespace velmora::json {

template <>
struct Codec<bot::pinebot::FiredTrigger> : RecordCodec<bot::pinebot::FiredTrigger> {
  using T = bot::pinebot::FiredTrigger;
  static constexpr std::string_view kName = "FiredTrigger";
  static constexpr auto kFields = std::tuple{
      required("id", &T::id),
      required("title", &T::title),
      required("action", &T::action),
  };
};

template <>
struct Codec<bot::pinebot::PinePending> : RecordCodec<bot::pinebot::PinePending> {
  using T = bot::pinebot::PinePending;
  static constexpr std::string_view kName = "PinePending";
  static constexpr auto kFields = std::tuple{
      required("planned", &T::planned),
      required("tp", &T::tp),
      required("sl", &T::sl),
      required("sentAt", &T::sent_at),
  };
};

template <>
struct Codec<bot::pinebot::PineResult> : RecordCodec<bot::pinebot::PineResult> {
  using T = bot::pinebot::PineResult;
  static constexpr std::string_view kName = "PineResult";
  static constexpr auto kFields = std::tuple{
      defaulted("key", &T::key),
      defaulted("symbol", &T::symbol),
      defaulted("scriptHash", &T::script_hash),
      defaulted("timeframe", &T::timeframe),
      defaulted("barTime", &T::bar_time),
      defaulted("barCloseMs", &T::bar_close_ms),
      // A close that was not finite is written as null; reading it as 0 keeps such a body readable.
      defaulted<NullAsEmpty<double>>("barClose", &T::bar_close),
      defaulted("handledAt", &T::handled_at),
      defaulted("triggers", &T::triggers),
      defaulted("outcome", &T::outcome),
      defaulted("note", &T::note),
      defaulted("side", &T::side),
      defaulted("botName", &T::bot_name),
      defaulted("mode", &T::mode),
      defaulted("positionId", &T::position_id),
      defaulted("requestedQty", &T::requested_qty),
      defaulted("filledQty", &T::filled_qty),
      defaulted("fillPrice", &T::fill_price),
      defaulted("slippagePct", &T::slippage_pct),
      defaulted("stopPct", &T::stop_pct),
      defaulted("targetPct", &T::target_pct),
  };
};

template <>
struct Codec<bot::pinebot::PineDiagnostic> : RecordCodec<bot::pinebot::PineDiagnostic> {
  using T = bot::pinebot::PineDiagnostic;
  static constexpr std::string_view kName = "PineDiagnostic";
  static constexpr auto kFields = std::tuple{
      required("kind", &T::kind),
      required("message", &T::message),
      required("line", &T::line),
      required("col", &T::col),
      required("barTime", &T::bar_time),
      required("atMs", &T::at_ms),
  };
};

template <>
struct Codec<bot::pinebot::PineSymbolRun> : RecordCodec<bot::pinebot::PineSymbolRun> {
  using T = bot::pinebot::PineSymbolRun;
  static constexpr std::string_view kName = "PineSymbolRun";
  static constexpr auto kFields = std::tuple{
      required("symbol", &T::symbol),
      defaulted("lastRunAt", &T::last_run_at),
      defaulted("lastBarTime", &T::last_bar_time),
      defaulted("barsUsed", &T::bars_used),
      defaulted("runMs", &T::run_ms),
      defaulted("lastFired", &T::last_fired),
      defaulted("lastError", &T::last_error),
      defaulted("lastNote", &T::last_note),
  };
};

template <>
struct Codec<bot::pinebot::PineStatus> : RecordCodec<bot::pinebot::PineStatus> {
  using T = bot::pinebot::PineStatus;
  static constexpr std::string_view kName = "PineStatus";
  static constexpr auto kFields = std::tuple{
      defaulted("configured", &T::configured),
      defaulted("running", &T::running),
      defaulted("mode", &T::mode),
      defaulted("armed", &T::armed),
      defaulted("scriptHash", &T::script_hash),
      defaulted("timeframe", &T::timeframe),
      defaulted("halted", &T::halted),
      defaulted("failedInARow", &T::failed_in_a_row),
      defaulted("opensToday", &T::opens_today),
      defaulted("maxOpensPerDay", &T::max_opens_per_day),
      defaulted("pending", &T::pending),
      defaulted("pilotLeft", &T::pilot_left),
      defaulted("nextBarClose", &T::next_bar_close),
      defaulted("symbols", &T::symbols),
  };
};

}  // namespace velmora::json
