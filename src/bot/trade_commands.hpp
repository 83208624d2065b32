#pragma once
// Trades started by hand: the request record, the two previews and their figures, the checks a
// user or alert trade passes before the engine sizes it, and the six trade and close commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/engine/position.hpp"
#include "bot/manager.hpp"
#include "bot/records.hpp"
#include "bot/status.hpp"
#include "json/codec.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::bot {

struct TradeRequest {
  BotKind kind = BotKind::Futures;
  std::string symbol;
  Direction direction = Direction::Long;
  std::optional<double> notional_usdt;
  double take_profit = 0.0;
  double stop_loss = 0.0;
  TradeMode mode = TradeMode::Paper;
  std::optional<std::string> confirmation;
  std::optional<double> confirmed_margin_usdt;
  bool operator==(const TradeRequest&) const = default;
};

struct TradePreview {
  BotKind bot_kind = BotKind::Futures;
  std::string symbol;
  Direction direction = Direction::Long;
  double entry = 0.0;
  double take_profit = 0.0;
  double stop_loss = 0.0;
  double qty = 0.0;
  double notional_usdt = 0.0;
  double capital = 0.0;
  double bot_capital = 0.0;
  SizingMode sizing_mode = SizingMode::Fixed;
  double effective_leverage = 0.0;
  std::uint8_t leverage = 0;
  bool risk_capped = false;
  double loss_at_stop_usdt = 0.0;
  double risk_pct_of_capital = 0.0;
  double gain_at_target_usdt = 0.0;
  double reward_risk = 0.0;
  std::optional<double> liquidation_price;
  double fees_usdt = 0.0;
  bool operator==(const TradePreview&) const = default;
};

struct SignalPreview {
  BotKind bot_kind = BotKind::Futures;
  std::string signal_id;
  std::string symbol;
  Direction direction = Direction::Long;
  double entry = 0.0;
  double published_entry = 0.0;
  double stop = 0.0;
  double rr_at_fill = 0.0;
  double rr_published = 0.0;
  bool rr_low = false;
  double target = 0.0;
  std::string tp_target;
  double notional_usdt = 0.0;
  double capital = 0.0;
  double effective_leverage = 0.0;
  bool risk_capped = false;
  double loss_at_stop_usdt = 0.0;
  double gain_at_target_usdt = 0.0;
  double fees_usdt = 0.0;
  bool operator==(const SignalPreview&) const = default;
};

}  // namespace velmora::bot

namespace velmora::bot::commands {

// "manual-<ms>-<8 lower-case hex digits>".
std::string manual_id(std::uint64_t now_ms, std::uint32_t random);
// manual_id with the current time and a fresh random number.
std::string new_manual_id(std::uint64_t now_ms);

TradePreview preview_trade(const engine::OpenPosition& position, double bot_capital);
SignalPreview preview_take(const engine::OpenPosition& position, double published_target);

// The checks of a user trade, first failing answers; the normalised symbol on success.
Result<std::string> validate_trade(const std::optional<BotConfig>& config, bool tripped_today,
                                   const TradeRequest& request, bool held);
// The checks of a TradingView or Pine alert trade.
Result<std::string> check_action_bot(const std::optional<BotConfig>& config, bool tripped_today,
                                     const TradeRequest& request, bool held);
// The target and stop on their sides of the price, each further away than the round-trip fee.
Status check_levels_vs_fees(Direction direction, double price, double target, double stop, double fee_rate);
Status alert_live_gate(const BotConfig& config, bool venue_supported, const std::optional<LiveTerms>& accepted,
                       const LiveTerms& current);
// "manual-tv-" or "manual-pine-" and the first 12 bytes of the key's SHA-256 in lower-case hex.
std::string alert_position_id(BotKind source, std::string_view key);

// Closes the position of that kind and signal through the book, then confirms by a second look.
// "positionNotFound", "closeNotConfirmed".
Result<BotStatus> close_position(lib::App& app, std::string_view signal_id, BotKind kind, std::string_view reason);
// Stops and disarms the kind, closes its live positions and saves it back on paper once none remain.
Result<BotStatus> close_live_and_paper(lib::App& app, BotKind kind);

void register_trade_commands(lib::Dispatcher& table);

}  // namespace velmora::bot::commands

namespace velmora::json {

template <>
struct Codec<bot::TradeRequest> : RecordCodec<bot::TradeRequest> {
  using T = bot::TradeRequest;
  static constexpr std::string_view kName = "TradeRequest";
  static constexpr auto kFields = std::tuple{
      required("kind", &T::kind),
      required("symbol", &T::symbol),
      required("direction", &T::direction),
      defaulted("notionalUsdt", &T::notional_usdt),
      required("takeProfit", &T::take_profit),
      required("stopLoss", &T::stop_loss),
      defaulted("mode", &T::mode),
      defaulted("confirmation", &T::confirmation),
      defaulted("confirmedMarginUsdt", &T::confirmed_margin_usdt),
  };
};

template <>
struct Codec<bot::TradePreview> : RecordCodec<bot::TradePreview> {
  using T = bot::TradePreview;
  static constexpr std::string_view kName = "TradePreview";
  static constexpr auto kFields = std::tuple{
      required("botKind", &T::bot_kind),
      required("symbol", &T::symbol),
      required("direction", &T::direction),
      required("entry", &T::entry),
      required("takeProfit", &T::take_profit),
      required("stopLoss", &T::stop_loss),
      required("qty", &T::qty),
      required("notionalUsdt", &T::notional_usdt),
      required("capital", &T::capital),
      required("botCapital", &T::bot_capital),
      required("sizingMode", &T::sizing_mode),
      required("effectiveLeverage", &T::effective_leverage),
      required("leverage", &T::leverage),
      required("riskCapped", &T::risk_capped),
      required("lossAtStopUsdt", &T::loss_at_stop_usdt),
      required("riskPctOfCapital", &T::risk_pct_of_capital),
      required("gainAtTargetUsdt", &T::gain_at_target_usdt),
      required("rewardRisk", &T::reward_risk),
      defaulted("liquidationPrice", &T::liquidation_price),
      required("feesUsdt", &T::fees_usdt),
  };
};

template <>
struct Codec<bot::SignalPreview> : RecordCodec<bot::SignalPreview> {
  using T = bot::SignalPreview;
  static constexpr std::string_view kName = "SignalPreview";
  static constexpr auto kFields = std::tuple{
      required("botKind", &T::bot_kind),
      required("signalId", &T::signal_id),
      required("symbol", &T::symbol),
      required("direction", &T::direction),
      required("entry", &T::entry),
      required("publishedEntry", &T::published_entry),
      required("stop", &T::stop),
      required("rrAtFill", &T::rr_at_fill),
      required("rrPublished", &T::rr_published),
      required("rrLow", &T::rr_low),
      required("target", &T::target),
      required("tpTarget", &T::tp_target),
      required("notionalUsdt", &T::notional_usdt),
      required("capital", &T::capital),
      required("effectiveLeverage", &T::effective_leverage),
      required("riskCapped", &T::risk_capped),
      required("lossAtStopUsdt", &T::loss_at_stop_usdt),
      required("gainAtTargetUsdt", &T::gain_at_target_usdt),
      required("feesUsdt", &T::fees_usdt),
  };
};

}  // namespace velmora::json
