// Part 2 of the records the records fuzz target reads.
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

void check_records_2(std::string_view text, const Result<json::Value>& parsed) {
  check_record<vault::KdfParams>(text, parsed);
  check_record<vault::ExchangeCredential>(text, parsed);
  check_record<store::TradeRecord>(text, parsed);
  check_record<store::TradeRecalc>(text, parsed);
  check_record<market::history::RawPage>(text, parsed);
  check_record<market::history::RawCandle>(text, parsed);
  check_record<market::FundingRate>(text, parsed);
  check_record<market::FundingRatesResponse>(text, parsed);
  check_record<market::DepthAnalysis>(text, parsed);
  check_record<market::BtcMacro>(text, parsed);
  check_record<market::ComboRecord>(text, parsed);
  check_record<market::ComboEntry>(text, parsed);
  check_record<membership::AuthUser>(text, parsed);
  check_record<membership::LoginResponse>(text, parsed);
  check_record<membership::TokenResponse>(text, parsed);
  check_record<membership::PersistedSession>(text, parsed);
}

}  // namespace velmora::fuzz
