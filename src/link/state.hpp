#pragma once
// The desk link's in-memory state: the pairing offer, the link state shown to the user, the running
// supervisor and the pairing's Session. Nothing here is stored on disk.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desk_link/pairing.hpp"
#include "desk_link/session.hpp"
#include "json/codec.hpp"

namespace velmora::link {

// A blocking lock over a value that a holder failing while holding it leaves broken, so that nobody goes
// on from a half-changed value. Its users answer the lock's name as their error code.
template <class T>
class BreakableLock {
 public:
  explicit BreakableLock(std::string_view name, T value = T{}) : name_(name), value_(std::move(value)) {}

  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > unwinding_) owner_->broken_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class BreakableLock;
    explicit Guard(BreakableLock& owner)
        : owner_(&owner), lock_(owner.mutex_), unwinding_(std::uncaught_exceptions()) {}
    BreakableLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  // The held value, or the lock's name when an earlier holder broke it.
  std::expected<Guard, std::string_view> lock() {
    Guard g(*this);
    if (broken_) return std::unexpected(name_);
    return g;
  }

  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
  std::mutex mutex_;
  T value_;
  bool broken_ = false;  // written and read only under mutex_
};

inline constexpr std::string_view kPairingMutex = "pairing mutex";
inline constexpr std::string_view kLinkMutex = "link mutex";

// The current pairing offer behind "pairing mutex"; held only for a few steps that never wait.
struct PairingState {
  BreakableLock<std::optional<PairingOffer>> offer{kPairingMutex};
};

// The link state shown to the user, tagged by "state".
struct LinkState {
  enum class Kind : std::uint8_t { Unpaired, Connecting, Connected, Retrying, Stopped };
  Kind state = Kind::Unpaired;
  std::uint32_t in_secs = 0;  // Retrying
  std::string message;        // Stopped: the code that ended the pairing

  static LinkState unpaired() { return {}; }
  static LinkState connecting() { return {Kind::Connecting}; }
  static LinkState connected() { return {Kind::Connected}; }
  static LinkState retrying(std::uint32_t in_secs) { return {Kind::Retrying, in_secs, {}}; }
  static LinkState stopped(std::string message) { return {Kind::Stopped, 0, std::move(message)}; }
  bool operator==(const LinkState&) const = default;
};

// The cell every writer of the link state shares; held only to read or replace the value.
class LinkStateCell {
 public:
  LinkState get() const {
    std::lock_guard lk(mutex_);
    return value_;
  }
  void set(LinkState value) {
    std::lock_guard lk(mutex_);
    value_ = std::move(value);
    if (watcher_) watcher_(value_);
  }
  // Sees every value written from now on, in order, under the cell's lock (tests follow the link with it).
  void watch(std::function<void(const LinkState&)> watcher) {
    std::lock_guard lk(mutex_);
    watcher_ = std::move(watcher);
  }

 private:
  mutable std::mutex mutex_;
  LinkState value_;
  std::function<void(const LinkState&)> watcher_;
};

// The pairing's record behind its own lock, shared by the supervisor, its sessions and the pairing commands.
struct SharedSession {
  std::mutex mutex;
  Session session;
};

namespace session {
class Abort;
}

// What the running supervisor leaves for the pairing commands: aborting it drops the relay connection.
struct SupervisorHandle {
  std::shared_ptr<session::Abort> abort;
};

// The periods of the link; tests shorten them.
struct LinkTiming {
  std::chrono::milliseconds second{1000};  // the unit of the supervisor's waits
  std::chrono::milliseconds check_period{1000};
  std::chrono::milliseconds heartbeat_period{30000};
  std::chrono::milliseconds handshake_timeout{30000};
};

// Whoever takes both blocking locks takes `supervisor` first, then `session`.
struct LinkRuntime {
  LinkTiming timing;
  std::shared_ptr<LinkStateCell> state = std::make_shared<LinkStateCell>();
  BreakableLock<std::optional<SupervisorHandle>> supervisor{kLinkMutex};
  BreakableLock<std::shared_ptr<SharedSession>> session{kLinkMutex};
  // The supervisors whose task has not returned yet, an aborted one included until it ends.
  std::shared_ptr<std::atomic<int>> supervisors_running = std::make_shared<std::atomic<int>>(0);
};

}  // namespace velmora::link

namespace velmora::json {

template <>
struct Codec<link::LinkState::Kind> : UnitEnumCodec<link::LinkState::Kind> {
  static constexpr std::array<std::string_view, 5> kNames{"unpaired", "connecting", "connected", "retrying",
                                                          "stopped"};
};

template <>
struct Codec<link::LinkState> : TaggedCodec<link::LinkState> {
  using T = link::LinkState;
  static constexpr std::string_view kName = "LinkState";
  static constexpr std::string_view kTagKey = "state";
  static constexpr auto kTag = &T::state;
  static constexpr auto kVariants =
      std::tuple{variant<link::LinkState::Kind::Retrying>("Retrying", required("in_secs", &T::in_secs)),
                 variant<link::LinkState::Kind::Stopped>("Stopped", required("message", &T::message))};
};

}  // namespace velmora::json
