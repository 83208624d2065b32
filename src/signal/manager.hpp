#pragma once
// The signal feed's state: the signal list, what the last pending backfill said, the veto rings and
// notices, and the stream's phase; plus the stream task that keeps a session running while the user wants
// it. Nothing is stored; after a restart the stream and its backfill fill it again.
//
// Every group of members has its own lock and no operation holds two at once, nor one across I/O.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/codec.hpp"
#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "signal/backfill.hpp"
#include "signal/list.hpp"
#include "signal/stream.hpp"
#include "signal/veto.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::signal {

enum class StreamPhase : std::uint8_t { Idle, Connecting, Live, Retrying, Down };
std::string_view to_string(StreamPhase phase);

struct SignalStatus {
  bool connected = false;
  StreamPhase phase = StreamPhase::Idle;
  std::optional<std::uint32_t> not_live_secs;
  std::optional<std::uint32_t> last_signal_secs;
  std::optional<std::uint32_t> latency_ms;
  std::optional<std::string> last_error;
  bool operator==(const SignalStatus&) const = default;
};

enum class SignalState : std::uint8_t { Open, Resolved, Unknown };

enum class VetoNoticeKind : std::uint8_t { Invalidated, Superseded, ParseError, Regime, Resolved };
// The reason code under which the notice enters the bots' ring of recent skips.
std::string_view reason_code(VetoNoticeKind kind);

struct VetoNotice {
  std::string id;
  std::string symbol;
  std::string detail;
  VetoNoticeKind kind = VetoNoticeKind::ParseError;
  bool operator==(const VetoNotice&) const = default;
};

inline constexpr std::size_t kMaxNotices = 50;
inline constexpr std::size_t kMaxResolvedIds = 2000;
inline constexpr std::uint64_t kResolveGraceMs = 60'000;
inline constexpr std::uint64_t kSnapshotStaleMs = 900'000;

// The product's waits; tests shorten them.
struct StreamTimings {
  std::chrono::milliseconds ticket_timeout{8'000};
  std::chrono::milliseconds backfill_timeout{10'000};
  // Longest silence of the stream, before its reply head (a dead server) as between body chunks.
  std::chrono::milliseconds idle{45'000};
  std::chrono::milliseconds backfill_every{300'000};
  std::chrono::milliseconds retry{3'000};
};

struct SignalManagerOptions {
  const platform::Clock* clock = nullptr;  // the system clock when none
  StreamTimings timings;
};

class SignalManager : public std::enable_shared_from_this<SignalManager> {
 public:
  using Options = SignalManagerOptions;
  using VetoCloseTask = std::function<void(lib::App&, const RegimeVetoEvent&)>;

  explicit SignalManager(Options options = {});

  // ---- the stream switch and task
  // Keeps the first handle, turns the switch on, and spawns the stream task the first time only.
  void start_stream(lib::App& app);
  // Turns the switch off (a running session is dropped wherever it waits) and shows idle.
  void stop();
  bool stream_wanted() const;
  // How often the stream task has settled to wait with the switch off, and how many periodic backfills run now:
  // once the first has moved on after a stop, no attempt and no backfill of this manager follows.
  std::uint64_t switch_off_waits() const { return switch_off_waits_.load(); }
  int periodic_backfills_running() const { return periodic_running_.load(); }

  // ---- status and phases
  SignalStatus status() const;
  void set_connecting();
  void set_live();
  void set_error(const client::StreamError& e);
  void set_closed();
  void set_no_token();
  void set_idle();

  // ---- the signal list
  std::vector<Signal> recent() const;
  // The same list, shared until the list changes: the engine's entry pass reads it every tick without copying
  // or sorting it again.
  std::shared_ptr<const std::vector<Signal>> recent_shared() const;
  SignalState signal_state(const Signal& s, std::uint64_t now) const;
  void upsert_signal(SignalItem item);
  void apply_backfill(const backfill::BackfillPage& page, std::uint64_t taken_ms);
  std::optional<std::string> symbol_of_id(std::string_view id) const;

  // ---- notices and vetoes (the operations on them live in signal/veto)
  void push_notice(VetoNotice notice);
  std::vector<VetoNotice> take_notices();
  // Adds an invalidated id unless held; false when it was held already.
  bool remember_vetoed(const std::string& id);
  bool is_vetoed(std::string_view id) const;
  // Keeps the event unless one for its signal is held; false then.
  bool push_regime_event(RegimeVetoEvent event);
  std::optional<RegimeVetoEvent> regime_veto_for(std::string_view id) const;
  // Moves on every id added to either veto list or dropped from it.
  std::uint64_t veto_version() const { return veto_version_.load(); }
  // The bot engine's close of the positions of a vetoed signal, started for every readable "veto" event.
  void set_veto_close_task(VetoCloseTask task);
  void start_veto_close(const RegimeVetoEvent& event);

  // ---- the stream session
  // One session: ticket, backfills, then the stream with the periodic backfill beside it. The error that
  // ended it, or none when the server ended the stream or `stop` dropped the session.
  std::optional<client::StreamError> run_session(std::string_view base, std::string_view token,
                                                 std::stop_token stop);
  void handle_event(const client::StreamEvent& event);

  std::uint64_t now_ms() const { return clock_.wall_ms(); }
  void touch() { last_message_ms_.store(now_ms(), std::memory_order_relaxed); }
  const StreamTimings& timings() const { return timings_; }

 private:
  struct PendingSnapshot {
    std::deque<std::string> resolved_ids;
    std::unordered_set<std::string> page_ids;
    std::uint64_t taken_ms = 0;
    std::uint64_t coverage_floor = 0;
  };

  void stream_task(lib::App& app, std::stop_token st);
  // The switch and the version of its last change.
  std::pair<bool, std::uint64_t> read_flag() const;
  // Until the switch changes after `seen`, the wait passes or the runtime stops.
  void wait_flag_change(std::uint64_t seen, std::optional<std::chrono::milliseconds> wait, std::stop_token st);
  std::optional<client::StreamError> read_stream(const std::string& url, std::stop_token stop);
  void periodic_backfill(std::string base, std::stop_token stop);

  const platform::Clock& clock_;
  const StreamTimings timings_;
  const platform::HttpClient ticket_http_;
  const platform::HttpClient backfill_http_;
  const platform::HttpClient stream_http_;

  mutable std::mutex flag_mu_;
  std::condition_variable_any flag_cv_;
  bool run_flag_ = false;
  std::uint64_t flag_version_ = 0;
  std::stop_source session_stop_;  // the running session's; a disconnect requests it

  mutable std::mutex list_mu_;
  SignalList list_;
  mutable std::shared_ptr<const std::vector<Signal>> recent_cache_;  // under list_mu_; dropped on every change

  mutable std::mutex pending_mu_;
  PendingSnapshot pending_;

  mutable std::mutex vetoed_mu_;
  std::deque<std::string> vetoed_ids_;
  mutable std::mutex regime_mu_;
  std::deque<RegimeVetoEvent> regime_vetoes_;
  std::atomic<std::uint64_t> veto_version_{0};
  mutable std::mutex notices_mu_;
  std::deque<VetoNotice> notices_;
  mutable std::mutex veto_task_mu_;
  VetoCloseTask veto_close_;

  mutable std::mutex status_mu_;
  StreamPhase phase_ = StreamPhase::Idle;
  std::uint64_t phase_since_ms_ = 0;
  std::optional<std::string> last_error_;

  std::atomic<std::uint64_t> last_message_ms_{0};
  std::atomic<std::uint64_t> latency_ms_{0};
  std::atomic<bool> stream_started_{false};
  std::atomic<std::uint64_t> switch_off_waits_{0};
  std::atomic<int> periodic_running_{0};
  std::atomic<lib::App*> app_{nullptr};
};

}  // namespace velmora::signal

namespace velmora::json {

template <>
struct Codec<signal::StreamPhase> : UnitEnumCodec<signal::StreamPhase> {
  static constexpr std::array<std::string_view, 5> kNames{"idle", "connecting", "live", "retrying", "down"};
};

template <>
struct Codec<signal::SignalStatus> : WriteOnlyRecord<signal::SignalStatus> {
  using T = signal::SignalStatus;
  static constexpr auto kFields = std::tuple{
      required("connected", &T::connected),   required("phase", &T::phase),          required("notLiveSecs", &T::not_live_secs),
      required("lastSignalSecs", &T::last_signal_secs), required("latencyMs", &T::latency_ms), required("lastError", &T::last_error)};
};

}  // namespace velmora::json
