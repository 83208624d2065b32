// Part 1 of the records the records fuzz target reads.
#include "records_check.hpp"

namespace velmora::fuzz {

void check_records_1(std::string_view text, const Result<json::Value>& parsed) {
  check_record<bot::BotConfig>(text, parsed);
  check_record<bot::TvSettings>(text, parsed);
  check_record<bot::PineSettings>(text, parsed);
  check_record<bot::TakeProfitTarget>(text, parsed);
  check_record<bot::LiveTerms>(text, parsed);
  check_record<bot::RecentSkip>(text, parsed);
  check_record<bot::engine::OpenPosition>(text, parsed);
  check_record<signal::Signal>(text, parsed);
  check_record<signal::ManagementPlan>(text, parsed);
  check_record<signal::ConfluenceItem>(text, parsed);
  check_record<signal::Execution>(text, parsed);
  check_record<signal::OstrelOutcome>(text, parsed);
  check_record<signal::RegimeVetoEvent>(text, parsed);
  check_record<risk::RiskConfig>(text, parsed);
  check_record<vault::VaultFile>(text, parsed);
}

}  // namespace velmora::fuzz
