#pragma once
// Checks a stored cycle state for what the cycle walk indexes or divides by, before it is restored:
// a damaged row is set aside instead of crashing the walk or resuming on impossible amounts.
#include <optional>
#include <string>

#include "bot/strategy/cycle.hpp"

namespace velmora::bot::strategy {

// What is wrong with the state (a short member path and the fault), or none when it can be walked.
std::optional<std::string> cycle_state_fault(const CycleState& state);

}  // namespace velmora::bot::strategy
