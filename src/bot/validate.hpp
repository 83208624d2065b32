#pragma once
// The rules a bot configuration must pass before it is saved, started, restored or traded on.
// Each check answers the first failing rule as a code, some with "|" and a detail; none of
// them changes the configuration (normalising names and symbols is the caller's work).
#include <map>
#include <string>

#include "bot/records.hpp"
#include "util/result.hpp"

namespace velmora::bot {

Status validate_config(const BotConfig& c);
Status validate_tv(const TvSettings& tv);
Status validate_pine(const PineSettings& p);

// True when any trigger id, in ascending order, is blank or longer than 64 bytes.
bool has_bad_trigger_id(const std::map<std::string, PineAction>& triggers);

}  // namespace velmora::bot
