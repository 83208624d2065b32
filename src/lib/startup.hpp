#pragma once
#include <memory>
#include <optional>

#include "app/update/settings.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"

namespace velmora::lib {

struct WindowSize {
  int width = 0;
  int height = 0;
};

// The window "main" as set-up and a second launch use it; the headless runner has none.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void hide() = 0;
  virtual void unminimise() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void maximise() = 0;
  // The window's outer size and the work area of the monitor it is on (the monitor less its panels); nothing
  // when the platform cannot tell.
  virtual std::optional<WindowSize> outer_size() const = 0;
  virtual std::optional<WindowSize> work_area() const = 0;
};

// Maximises the window when it is wider or taller than its monitor's work area; otherwise leaves it as it is.
void fit_main_window(MainWindow* window);

// The application's generated configuration.
struct Context {
  std::string identifier;
  std::string version;
  app::update::Settings updater;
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
