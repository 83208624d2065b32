#pragma once
// The front end's contract with the back end: one TypeScript module with the types of every record that
// crosses the command seam and the map from each command's name to its arguments and its reply.
#include <string>

#include "lib/dispatch.hpp"

namespace velmora::lib {

std::string contract_module(const Dispatcher& table);

}  // namespace velmora::lib
