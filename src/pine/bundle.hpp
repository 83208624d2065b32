#pragma once
#include <string_view>

namespace velmora::pine {

// The engine script that scripts/pine-bundle joins from pine-engine/: plain ASCII, strict mode, defining only
// the global PineHost. Evaluated afresh for every engine call.
std::string_view engine_script();

}  // namespace velmora::pine
