// Part 4 of the records the records fuzz target reads.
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
