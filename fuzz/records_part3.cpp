// Part 3 of the records the records fuzz target reads.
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
