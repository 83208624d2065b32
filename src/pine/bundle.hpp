#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::pine {

// The engine script that scripts/pine-bundle joins from pine-engine/: plain ASCII, strict mode, defining only
// the global PineHost. Run afresh for every engine call.
std::string_view engine_script();

// That script compiled at build time (compile_bytecode in pine/bytecode.hpp): what every call loads and runs,
// which spares each call the parse and compile of the text.
std::span<const std::uint8_t> engine_bytecode();

}  // namespace velmora::pine
