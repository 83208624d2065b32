#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::pine {

// The engine script compiled by this build of QuickJS-ng as strict global code named "eval_script", without
// source text and debug information: what the engine host loads in place of evaluating the text. The compile is
// deterministic, so the build step that embeds it and a test can both make it; none when the text does not
// compile.
std::optional<std::vector<std::uint8_t>> compile_bytecode(std::string_view script);

}  // namespace velmora::pine
