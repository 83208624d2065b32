// Part 2 of the records the records fuzz target reads.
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
