// Arbitrary text as each stored record (the strict text reader) and as a command argument (the
// same reader over a parsed value): never a crash or a hang, every refusal one of the reader's
// messages, both roads agreeing, and what is written reading back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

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
#include "json/text.hpp"
#include "support.hpp"

namespace {

using namespace velmora;

// Every record read from outside input; a new record is one more entry here.
using Records = std::tuple<
    bot::BotConfig, bot::TvSettings, bot::PineSettings, bot::TakeProfitTarget, bot::LiveTerms, bot::RecentSkip,
    bot::engine::OpenPosition, signal::Signal, signal::ManagementPlan, signal::ConfluenceItem, signal::Execution,
    signal::OstrelOutcome, signal::RegimeVetoEvent, risk::RiskConfig, vault::VaultFile, vault::KdfParams,
    vault::ExchangeCredential, store::TradeRecord, store::TradeRecalc, market::history::RawPage,
    market::history::RawCandle, market::FundingRate, market::FundingRatesResponse, market::DepthAnalysis,
    market::BtcMacro, market::ComboRecord, market::ComboEntry, membership::AuthUser, membership::LoginResponse,
    membership::TokenResponse, membership::PersistedSession, assistant::Settings,
    std::vector<assistant::ChatEntry>, assistant::BotDraft, bot::pinebot::PineResult, bot::pinebot::PinePending,
    bot::strategy::StrategyConfig, bot::strategy::CycleState, bot::strategy::Runtime, bot::strategy::StrategyRisk,
    bot::strategy::BacktestRun, bot::strategy_live::LiveState,
    exchange::providers::ServerTime,
    exchange::providers::RawError, exchange::providers::RawFuturesAccount, exchange::providers::RawFuturesPosition,
    exchange::providers::RawIncome, exchange::providers::ListedSymbols, exchange::providers::ListedSymbol,
    exchange::providers::RulesExchangeInfo, exchange::providers::RulesSymbol, exchange::providers::SymbolFilter,
    exchange::ApiRestrictions, vault::AddCredentialInput, tvlink::Stored,
    telegram::Settings, telegram::Prefs, bot::engine::journal::JournalEntry, exchange::RawRecentOrder,
    app::foreign_fill::WatchState, exchange::RawOrderClient, exchange::RawAlgoOutcome,
    riskview::Candidate>;

// The exchange readers that are not records: any answer is fine, a crash or a hang is not.
void check_exchange_readers(std::string_view text, const Result<json::Value>& parsed) {
  (void)exchange::providers::binance_symbols::tradable_symbols(text, true);
  (void)exchange::live_orders::parse_symbol_rules(text, "BTCUSDT");
  (void)bot::engine::reconcile::average_fill(text);
  (void)app::foreign_fill::parse_income_page(text);
  (void)app::foreign_fill::parse_order_client(text);
  (void)app::foreign_fill::parse_algo_outcome(text);
  if (!parsed) return;
  (void)exchange::providers::klines::parse_klines(*parsed, 1'700'000'000'000);
  (void)exchange::providers::klines::parse_funding_row(*parsed);
  // The Pine bot's candle pages: bars only from rows closed before the cut-off, in reply order.
  if (auto bars = bot::pinebot::bars::parse_klines(*parsed, 1'700'000'000'000)) {
    fuzz::require(bars->size() <= (parsed->is_array() ? parsed->size() : 0), "more bars than rows");
  } else {
    fuzz::require(parsed->is_object() || bars.error().starts_with("kline ") ||
                      bars.error() == "unexpected kline response",
                  "an unknown kline error", bars.error());
  }
}

template <class T>
void check_record(std::string_view text, const Result<json::Value>& parsed) {
  auto from_text = json::read_text<T>(text);
  if (from_text) {
    const std::string written = json::write_text(*from_text);
    auto again = json::read_text<T>(written);
    fuzz::require(again.has_value(), "the written form is refused", again ? written : again.error());
    fuzz::require(json::write_text(*again) == written, "the written form reads back differently", written);
  } else {
    fuzz::require(fuzz::is_reader_message(from_text.error(), true), "not a reader message", from_text.error());
  }
  // Without duplicate members both roads see the same members and must answer alike.
  if (!parsed) return;
  auto from_value = json::Codec<T>::read(*parsed);
  if (!from_value)
    fuzz::require(fuzz::is_reader_message(from_value.error(), false), "not a reader message", from_value.error());
  fuzz::require(from_text.has_value() == from_value.has_value(), "text and value readers disagree",
                from_text ? from_value.error() : from_text.error());
  if (from_text) {
    fuzz::require(json::write_text(*from_text) == json::write_text(*from_value), "text and value readers differ");
  } else {
    fuzz::require(from_text.error().starts_with(from_value.error() + " at line "),
                  "text and value readers give other messages", from_text.error() + " / " + from_value.error());
  }
}

template <class... T>
void check_all(std::string_view text, const Result<json::Value>& parsed, std::tuple<T...>*) {
  (check_record<T>(text, parsed), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  auto parsed = json::parse_strict(text);
  if (!parsed) fuzz::require(fuzz::is_reader_message(parsed.error(), true), "not a reader message", parsed.error());
  check_all(text, parsed, static_cast<Records*>(nullptr));
  check_exchange_readers(text, parsed);
  return 0;
}
