#pragma once
#include <functional>
#include <string_view>

#include "lib/app.hpp"
#include "pine/records.hpp"

namespace velmora::lib {
class Dispatcher;
}

namespace velmora::pine::commands {

// The largest script `pine_compile` takes, in UTF-8 bytes (500 units of 1,024 bytes).
inline constexpr std::size_t kMaxSourceBytes = 512'000;

using CompileFn = std::function<CompileOutcome(std::string_view source)>;

// `pine_compile`: the compile operation as a task on the blocking-work pool. "pineScriptTooLarge|500" above the
// size limit, "pineCompileFailed" when the task ends abnormally. `compile_fn` replaces the operation in tests.
Result<CompileOutcome> pine_compile(lib::App& app, std::string_view source, const CompileFn& compile_fn = {});

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::pine::commands
