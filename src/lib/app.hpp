#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "json/codec_fwd.hpp"
#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/tasks.hpp"
#include "platform/url_opener.hpp"
#include "util/result.hpp"

namespace velmora::lib {

// Where events for the front end go: the window's bridge, or standard output in the headless runner.
using EventSink = std::function<void(std::string_view name, const json::Value& payload)>;

struct AppOptions {
  // Overrides the data folder resolution (tests); empty means the platform's folder.
  std::filesystem::path data_dir;
  EventSink events;
  std::shared_ptr<platform::UrlOpener> opener;
  const platform::Clock* clock = nullptr;
  // The platform credential store when none (tests and the CLI may pass the in-memory one).
  std::shared_ptr<platform::CredentialStore> credentials;
};

// The application handle: managed state by type, the data folder, events, the opener and the runtime.
class App {
 public:
  explicit App(AppOptions opts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Registers a manager; a second registration of one type is a programming error.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lk(mu_);
    if (!state_.emplace(std::type_index(typeid(T)), std::move(value)).second) {
      std::fprintf(stderr, "state registered twice: %s\n", typeid(T).name());
      std::abort();
    }
  }

  // Add-if-absent: a second value of a registered type is dropped.
  template <class T>
  bool try_manage(std::shared_ptr<T> value) {
    std::lock_guard lk(mu_);
    return state_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lk(mu_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  Result<std::filesystem::path> data_dir() const;
  void emit(std::string_view event, const json::Value& payload) const;
  platform::UrlOpener& opener() const { return *opener_; }
  const platform::Clock& clock() const { return *clock_; }
  const std::shared_ptr<platform::CredentialStore>& credentials() const { return credentials_; }
  platform::Runtime& runtime() { return runtime_; }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  std::filesystem::path data_dir_override_;
  EventSink events_;
  std::shared_ptr<platform::UrlOpener> opener_;
  const platform::Clock* clock_;
  std::shared_ptr<platform::CredentialStore> credentials_;
  platform::Runtime runtime_;
};

}  // namespace velmora::lib
