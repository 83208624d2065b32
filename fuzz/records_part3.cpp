// Part 3 of the records the records fuzz target reads.
#include "app/foreign_fill.hpp"
#include "assistant/records.hpp"
#include "bot/engine/journal.hpp"
#include "bot/engine/position.hpp"
#include "bot/engine/reconcile.hpp"
#include "bot/manager.hpp"
#include "bot/pinebot/bars.hpp"
#include "bot/pinebot/records.hpp"
#include "bot/records.hpp"
#include "bot/strategy/backtest/records.hpp"
#include "bot/strategy/config.hpp"
#include "bot/strategy/cycle.hpp"
#include "bot/strategy_live/state.hpp"
#include "exchange/key_check.hpp"
#include "exchange/live_orders.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/protective.hpp"
#include "exchange/providers/binance_records.hpp"
#include "exchange/providers/binance_symbols.hpp"
#include "exchange/providers/klines.hpp"
#include "market/history.hpp"
#include "market/records.hpp"
#include "membership/records.hpp"
#include "risk/risk.hpp"
#include "riskview/whatif.hpp"
#include "signal/records.hpp"
#include "signal/veto.hpp"
#include "store/trades.hpp"
#include "telegram/records.hpp"
#include "tvlink/records.hpp"
#include "vault/credential.hpp"
#include "vault/credential_commands.hpp"
#include "vault/file.hpp"
#include "records_check.hpp"

namespace velmora::fuzz {

void check_records_3(std::string_view text, const Result<json::Value>& parsed) {
  check_record<assistant::Settings>(text, parsed);
  check_record<std::vector<assistant::ChatEntry>>(text, parsed);
  check_record<assistant::BotDraft>(text, parsed);
  check_record<bot::pinebot::PineResult>(text, parsed);
  check_record<bot::pinebot::PinePending>(text, parsed);
  check_record<bot::strategy::StrategyConfig>(text, parsed);
  check_record<bot::strategy::CycleState>(text, parsed);
  check_record<bot::strategy::Runtime>(text, parsed);
  check_record<bot::strategy::StrategyRisk>(text, parsed);
  check_record<bot::strategy::BacktestRun>(text, parsed);
  check_record<bot::strategy_live::LiveState>(text, parsed);
  check_record<exchange::providers::ServerTime>(text, parsed);
  check_record<exchange::providers::RawError>(text, parsed);
  check_record<exchange::providers::RawFuturesAccount>(text, parsed);
  check_record<exchange::providers::RawFuturesPosition>(text, parsed);
  check_record<exchange::providers::RawIncome>(text, parsed);
}

}  // namespace velmora::fuzz
