// Part 4 of the records the records fuzz target reads.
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

void check_records_4(std::string_view text, const Result<json::Value>& parsed) {
  check_record<exchange::providers::ListedSymbols>(text, parsed);
  check_record<exchange::providers::ListedSymbol>(text, parsed);
  check_record<exchange::providers::RulesExchangeInfo>(text, parsed);
  check_record<exchange::providers::RulesSymbol>(text, parsed);
  check_record<exchange::providers::SymbolFilter>(text, parsed);
  check_record<exchange::ApiRestrictions>(text, parsed);
  check_record<vault::AddCredentialInput>(text, parsed);
  check_record<tvlink::Stored>(text, parsed);
  check_record<telegram::Settings>(text, parsed);
  check_record<telegram::Prefs>(text, parsed);
  check_record<bot::engine::journal::JournalEntry>(text, parsed);
  check_record<exchange::RawRecentOrder>(text, parsed);
  check_record<app::foreign_fill::WatchState>(text, parsed);
  check_record<exchange::RawOrderClient>(text, parsed);
  check_record<exchange::RawAlgoOutcome>(text, parsed);
  check_record<riskview::Candidate>(text, parsed);
}

}  // namespace velmora::fuzz
