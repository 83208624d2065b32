#include "pine/commands.hpp"

#include <string>

#include "lib/dispatch.hpp"
#include "pine/runtime.hpp"

namespace velmora::pine::commands {

Result<CompileOutcome> pine_compile(lib::App& app, std::string_view source, const CompileFn& compile_fn) {
  if (source.size() > kMaxSourceBytes) return fail("pineScriptTooLarge|" + std::to_string(kMaxSourceBytes / 1024));
  // The caller waits below, so the task may borrow the text.
  auto task = app.runtime().run_blocking([&] { return compile_fn ? compile_fn(source) : runtime::compile(source); });
  try {
    return task.get();
  } catch (...) {
    return fail("pineCompileFailed");
  }
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command(
      "pine_compile", Run::task,
      [](App& app, const std::string& source) { return pine_compile(app, source); }, app_handle(),
      arg<std::string>("source")));
}

}  // namespace velmora::pine::commands
