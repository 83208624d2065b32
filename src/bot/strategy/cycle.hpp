#pragma once
// The state one strategy cycle carries from bar to bar (stored as `state_json` of its cycle row),
// the runtime counters of a bot that outlive its cycles (`runtime_json`), and a point of an
// equity curve. Records and JSON forms only; the engine gives them their meaning.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bot/strategy/records.hpp"
#include "json/codec.hpp"

namespace velmora::bot::strategy {

// Fee rates, slippage and maintenance margin rate of a cycle, fixed when it opens.
struct CostModel {
  double maker = 0.0;
  double taker = 0.0;
  double slippage = 0.0;
  double mmr = 0.0;
  bool funding = false;
  bool operator==(const CostModel&) const = default;
};

inline constexpr CostModel kFuturesCosts{.maker = 0.0002, .taker = 0.0005, .slippage = 0.0002, .mmr = 0.005, .funding = true};
inline constexpr CostModel kSpotCosts{.maker = 0.001, .taker = 0.001, .slippage = 0.0002, .mmr = 0.0, .funding = false};

struct CycleCore {
  std::string bot_id;
  std::uint32_t seq = 0;
  StrategyKind kind = StrategyKind::Dca;
  Side side = Side::Long;
  std::uint64_t opened_at = 0;
  double anchor_price = 0.0;
  double size_factor = 0.0;
  double budget = 0.0;
  double leverage = 0.0;
  CostModel costs;
  double cash = 0.0;
  double fees = 0.0;
  double funding = 0.0;
  std::uint32_t fills = 0;
  double max_margin = 0.0;
  double max_notional = 0.0;
  double max_adverse_quote = 0.0;
  bool open = false;
  std::optional<ExitReason> exit;
  std::uint32_t legs = 0;
  std::uint64_t now_ms = 0;
  std::uint64_t bar_open_ms = 0;
  std::optional<std::uint64_t> deadline_ms;
  std::optional<double> prev_close;
  std::uint64_t last_bar_close_ms = 0;
  bool funding_unknown = false;
  std::vector<Fill> events;
  // Memory only, never written: the cycle result at which the bot's drawdown limit is reached.
  std::optional<double> drawdown_floor;
  // Memory only: a replay that keeps no fills turns this off, so no fill record is ever built.
  bool record_events = true;
  // Appends one fill stamped with the cycle's clock, bar and leg; changes no amount or counter.
  void record_event(std::string_view label, double price, double qty, Liquidity liquidity, double fee_quote,
                    double realized_quote, FillKind kind);
  bool operator==(const CycleCore&) const = default;
};

struct DcaState {
  double s = 0.0;  // side sign, +1 or -1
  double q = 0.0;
  double n = 0.0;
  double m = 0.0;
  double a = 0.0;
  double tp = 0.0;
  std::optional<double> sl;
  std::optional<double> liq;
  std::vector<double> so_px;
  std::vector<double> so_not;
  std::uint8_t max_so = 0;
  std::uint8_t nso = 0;
  double tp_pct = 0.0;
  std::optional<double> tr_pct;
  std::optional<double> sl_pct;
  double committed = 0.0;
  bool trail_on = false;
  std::optional<double> peak;
  std::optional<double> trail_px;
  std::uint32_t tp_leg = 0;
  bool operator==(const DcaState&) const = default;
};

struct GridState {
  std::vector<double> levels;
  std::vector<std::int8_t> side;  // per level: 1 buy, -1 sell, 0 none
  std::vector<double> qty;
  std::vector<std::uint32_t> order_no;
  std::vector<std::uint32_t> placed_leg;
  std::uint32_t next_order_no = 0;
  std::uint64_t n = 0;
  bool geom = false;
  double r = 0.0;
  double d = 0.0;
  std::optional<double> x;
  bool trailing_up = false;
  std::optional<double> trail_limit;
  std::optional<double> lo_stop;
  std::optional<double> hi_stop;
  std::optional<double> tp_total;
  double lower = 0.0;
  double upper = 0.0;
  double pos = 0.0;
  double a = 0.0;
  std::uint32_t closes = 0;
  std::uint32_t shifts = 0;
  std::optional<double> liq;
  bool operator==(const GridState&) const = default;
};

// The engine's own state, tagged "engine": dca or grid.
struct Engine : std::variant<DcaState, GridState> {
  using variant::variant;
  using Dca = DcaState;
  using Grid = GridState;
};

struct CycleState {
  CycleCore core;
  Engine engine;
  bool operator==(const CycleState&) const = default;
};

// A bot's counters that outlive its cycles; every member may be missing ({} reads).
struct Runtime {
  std::uint64_t next_decision_ms = 0;
  std::uint32_t chain_cycles = 0;
  bool start_triggered = false;
  Utilisation util;
  double max_dd_quote = 0.0;
  bool operator==(const Runtime&) const = default;
};

struct EquitySample {
  std::uint64_t ts = 0;
  double equity = 0.0;
  bool operator==(const EquitySample&) const = default;
};

}  // namespace velmora::bot::strategy

namespace velmora::json {

template <>
struct Codec<bot::strategy::CostModel> : RecordCodec<bot::strategy::CostModel> {
  using T = bot::strategy::CostModel;
  static constexpr std::string_view kName = "CostModel";
  static constexpr auto kFields = std::tuple{
      required("maker", &T::maker),   required("taker", &T::taker),     required("slippage", &T::slippage),
      required("mmr", &T::mmr),       required("funding", &T::funding),
  };
};

template <>
struct Codec<bot::strategy::CycleCore> : RecordCodec<bot::strategy::CycleCore> {
  using T = bot::strategy::CycleCore;
  static constexpr std::string_view kName = "CycleCore";
  static constexpr ShortArray kShortArray = ShortArray::FirstMissing;
  static constexpr auto kFields = std::tuple{
      required("botId", &T::bot_id),
      required("seq", &T::seq),
      required("kind", &T::kind),
      required("side", &T::side),
      required("openedAt", &T::opened_at),
      required("anchorPrice", &T::anchor_price),
      required("sizeFactor", &T::size_factor),
      required("budget", &T::budget),
      required("leverage", &T::leverage),
      required("costs", &T::costs),
      required("cash", &T::cash),
      required("fees", &T::fees),
      required("funding", &T::funding),
      required("fills", &T::fills),
      required("maxMargin", &T::max_margin),
      required("maxNotional", &T::max_notional),
      required("maxAdverseQuote", &T::max_adverse_quote),
      required("open", &T::open),
      defaulted("exit", &T::exit),
      required("legs", &T::legs),
      required("nowMs", &T::now_ms),
      required("barOpenMs", &T::bar_open_ms),
      defaulted("deadlineMs", &T::deadline_ms),
      defaulted("prevClose", &T::prev_close),
      required("lastBarCloseMs", &T::last_bar_close_ms),
      required("fundingUnknown", &T::funding_unknown),
      defaulted("events", &T::events),
  };
};

template <>
struct Codec<bot::strategy::DcaState> : RecordCodec<bot::strategy::DcaState> {
  using T = bot::strategy::DcaState;
  static constexpr std::string_view kName = "DcaState";
  static constexpr ShortArray kShortArray = ShortArray::Full;
  static constexpr auto kFields = std::tuple{
      required("s", &T::s),
      required("q", &T::q),
      required("n", &T::n),
      required("m", &T::m),
      required("a", &T::a),
      required("tp", &T::tp),
      defaulted("sl", &T::sl),
      defaulted("liq", &T::liq),
      required("soPx", &T::so_px),
      required("soNot", &T::so_not),
      required("maxSo", &T::max_so),
      required("nso", &T::nso),
      required("tpPct", &T::tp_pct),
      defaulted("trPct", &T::tr_pct),
      defaulted("slPct", &T::sl_pct),
      required("committed", &T::committed),
      required("trailOn", &T::trail_on),
      defaulted("peak", &T::peak),
      defaulted("trailPx", &T::trail_px),
      required("tpLeg", &T::tp_leg),
  };
};

template <>
struct Codec<bot::strategy::GridState> : RecordCodec<bot::strategy::GridState> {
  using T = bot::strategy::GridState;
  static constexpr std::string_view kName = "GridState";
  static constexpr ShortArray kShortArray = ShortArray::Full;
  static constexpr auto kFields = std::tuple{
      required("levels", &T::levels),
      required("side", &T::side),
      required("qty", &T::qty),
      required("orderNo", &T::order_no),
      required("placedLeg", &T::placed_leg),
      required("nextOrderNo", &T::next_order_no),
      required("n", &T::n),
      required("geom", &T::geom),
      required("r", &T::r),
      required("d", &T::d),
      defaulted("x", &T::x),
      required("trailingUp", &T::trailing_up),
      defaulted("trailLimit", &T::trail_limit),
      defaulted("loStop", &T::lo_stop),
      defaulted("hiStop", &T::hi_stop),
      defaulted("tpTotal", &T::tp_total),
      required("lower", &T::lower),
      required("upper", &T::upper),
      required("pos", &T::pos),
      required("a", &T::a),
      required("closes", &T::closes),
      required("shifts", &T::shifts),
      defaulted("liq", &T::liq),
  };
};

template <>
struct Codec<bot::strategy::Engine> : VariantCodec<bot::strategy::Engine> {
  static constexpr bool kAlwaysOneOf = true;
  static constexpr std::string_view kName = "Engine";
  static constexpr std::string_view kTagKey = "engine";
  static constexpr auto kTags = Codec<bot::strategy::StrategyKind>::kNames;
};

template <>
struct Codec<bot::strategy::CycleState> : RecordCodec<bot::strategy::CycleState> {
  using T = bot::strategy::CycleState;
  static constexpr std::string_view kName = "CycleState";
  static constexpr auto kFields = std::tuple{required("core", &T::core), required("engine", &T::engine)};
};

template <>
struct Codec<bot::strategy::Runtime> : RecordCodec<bot::strategy::Runtime> {
  using T = bot::strategy::Runtime;
  static constexpr std::string_view kName = "Runtime";
  static constexpr auto kFields = std::tuple{
      defaulted("nextDecisionMs", &T::next_decision_ms),
      defaulted("chainCycles", &T::chain_cycles),
      defaulted("startTriggered", &T::start_triggered),
      defaulted("util", &T::util),
      defaulted("maxDdQuote", &T::max_dd_quote),
  };
};

template <>
struct Codec<bot::strategy::EquitySample> : RecordCodec<bot::strategy::EquitySample> {
  using T = bot::strategy::EquitySample;
  static constexpr std::string_view kName = "EquitySample";
  static constexpr auto kFields = std::tuple{required("ts", &T::ts), required("equity", &T::equity)};
};

}  // namespace velmora::json
