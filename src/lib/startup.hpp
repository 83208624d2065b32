#pragma once
#include <memory>
#include <optional>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"

namespace velmora::lib {

// What set-up needs of the window "main"; the headless runner has none.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void hide() = 0;
  // Maximises the window when it is larger than its monitor's work area.
  virtual void fit_to_work_area() = 0;
};

// The application's generated configuration.
struct Context {
  std::string identifier;
  std::string version;
};

// Builds the context on a thread with an 8 MiB stack; nothing when the thread cannot be started.
std::optional<Context> build_context();

// Constructs and registers the state managers, in their fixed order.
void register_managers(App& app);

// Every subsystem's commands.
void register_commands(Dispatcher& table);

// The set-up routine; a value is the exit status the process must end with now.
std::optional<int> setup(App& app, MainWindow* window);

// The back end as both programs assemble it: app, managers, command table.
struct Backend {
  std::unique_ptr<App> app;
  std::unique_ptr<Dispatcher> dispatcher;
};
Backend assemble(AppOptions opts);

}  // namespace velmora::lib
