#pragma once
// The Telegram state shared by the delivery tasks and the commands: the settings, the token, the official bot's
// link flags and the scan memory under one lock that is never held across I/O; the send gate and the bounded
// queue of the official relay under locks of their own (queue first, then gate; neither under the state lock).
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http.hpp"
#include "platform/secret.hpp"
#include "telegram/records.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::telegram {

inline constexpr std::string_view kBotApiBase = "https://api.telegram.org";
inline constexpr std::uint64_t kSendSpacingMs = 1100;
inline constexpr std::size_t kQueueMax = 10;
inline constexpr std::uint64_t kQueueExpiryMs = 600'000;

struct LinkCode {
  std::string code;
  std::uint64_t expires_at_ms = 0;
};

struct OfficialLink {
  std::string code;
  std::string bot;
  std::string deep_link;
  std::uint64_t expires_at_ms = 0;
};

// Everything under the state lock.
struct State {
  Settings settings;
  std::optional<platform::SecretString> token;
  std::optional<std::uint64_t> last_sent_at;
  std::optional<LinkCode> link_code;
  std::optional<std::string> last_error;
  bool last_error_from_poll = false;
  std::optional<OfficialLink> official_link;
  std::optional<std::string> official_bot;
  std::optional<std::string> official_check_error;
  std::uint64_t official_queued = 0;
  bool official_blocked = false;
  bool official_paused = false;
  bool official_unavailable = false;
  std::optional<bool> official_available;
  std::optional<bool> official_signed_in;
  std::optional<std::string> settings_unreadable;
  SeenState seen_state;
  std::uint64_t generation = 0;

  Mode mode() const { return effective_mode(settings, token.has_value()); }
};

struct QueuedMessage {
  std::string text;
  std::uint64_t queued_at_ms = 0;
};

struct SendQueue {
  std::deque<QueuedMessage> entries;
  // On the monotonic clock: a wall clock set back must not stretch a 30 or 60 s back-off.
  std::uint64_t paused_until_mono_ms = 0;
  std::uint64_t dropped = 0;
};

// Appends, then drops the oldest entries beyond ten (counted in `dropped`).
void queue_push(SendQueue& queue, QueuedMessage message);
// Removes the entries queued at least 600000 ms before `now_ms`, counting them in `dropped`.
void queue_expire(SendQueue& queue, std::uint64_t now_ms);
// Every entry removed; pause and count reset.
void queue_empty(SendQueue& queue);
// After a refusal or a sign-out: the entries removed and counted in `dropped`, the pause lifted.
void queue_clear(SendQueue& queue);

class TelegramManager {
 public:
  explicit TelegramManager(std::string bot_api_base = std::string(kBotApiBase));

  const platform::HttpClient& bot_client() const { return bot_client_; }
  const std::string& bot_api_base() const { return bot_api_base_; }
  const platform::HttpClient& relay_client() const { return relay_client_; }

  // The state lock; sections under it never wait on the network or a timer.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(state_mu_); }
  State& state() { return state_; }  // only with lock() held

  // The send gate: one message of either mode on its way at a time. `last_send_mono_ms` is when the previous
  // send ended, on the monotonic clock, so a wall clock set back cannot stretch the pause.
  std::unique_lock<std::mutex> gate() { return std::unique_lock(gate_mu_); }
  std::optional<std::uint64_t>& last_send_mono_ms() { return last_send_mono_ms_; }  // only with gate() held

  std::unique_lock<std::mutex> queue_lock() { return std::unique_lock(queue_mu_); }
  SendQueue& queue() { return queue_; }  // only with queue_lock() held

  std::atomic<bool> unreadable_guard{false};

 private:
  std::string bot_api_base_;
  platform::HttpClient bot_client_;
  platform::HttpClient relay_client_;

  std::mutex state_mu_;  // "telegram state"
  State state_;
  std::mutex gate_mu_;  // "telegram send gate"
  std::optional<std::uint64_t> last_send_mono_ms_;
  std::mutex queue_mu_;  // "telegram send queue"
  SendQueue queue_;
};

struct LinkingStatus {
  std::string code;
  std::uint64_t expires_at_ms = 0;
};

struct OfficialLinking {
  std::string code;
  std::uint64_t expires_at_ms = 0;
  std::string bot;
};

struct OfficialStatus {
  std::string bot;
  std::optional<bool> available;
  std::optional<bool> signed_in;
  bool linked = false;
  std::optional<std::string> chat_label;
  std::optional<std::uint64_t> linked_at;
  std::optional<OfficialLinking> linking;
  bool blocked = false;
  bool paused = false;
  bool unavailable = false;
  std::uint64_t queued = 0;
  std::optional<std::string> check_error;
};

// What the front end is shown; never the token or the chat id.
struct TelegramStatus {
  Mode mode = Mode::official;
  OfficialStatus official;
  bool token_set = false;
  std::optional<std::string> bot_username;
  bool linked = false;
  std::optional<std::string> chat_label;
  std::optional<LinkingStatus> linking;
  Prefs prefs;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> last_sent_at;
  std::optional<std::string> settings_unreadable;
};

// ---- operations on the state --------------------------------------------------------------------------------

// The stored settings replaced by `settings`; refused with "tgSettingsUnreadable" after an unreadable start.
Status save_settings(lib::App& app, const Settings& settings);
// Token, settings and the unreadable mark installed once at start.
void restore_state(lib::App& app);
// The own bot's token from the credential store when it is well-formed; none otherwise.
std::optional<platform::SecretString> load_token(lib::App& app);

void forget_chat(State& state);
void mark_official_unlinked(State& state);
// True when the chat was not linked before.
bool mark_official_linked(State& state, std::optional<std::string> chat_label,
                          std::optional<std::uint64_t> linked_at);
void set_last_error(lib::App& app, std::string text, bool from_poll);
TelegramStatus status_of(const State& state, std::uint64_t now_ms);
// Deletes the stored token and forgets the own bot's chat; the status after the save.
Result<TelegramStatus> remove_own_bot(lib::App& app, TelegramManager& tg);

}  // namespace velmora::telegram

namespace velmora::json {

template <>
struct Codec<telegram::LinkingStatus> : RecordCodec<telegram::LinkingStatus> {
  using C = telegram::LinkingStatus;
  static constexpr std::string_view kName = "LinkingStatus";
  static constexpr auto kFields = std::tuple{required("code", &C::code), required("expiresAtMs", &C::expires_at_ms)};
};

template <>
struct Codec<telegram::OfficialLinking> : RecordCodec<telegram::OfficialLinking> {
  using C = telegram::OfficialLinking;
  static constexpr std::string_view kName = "OfficialLinking";
  static constexpr auto kFields = std::tuple{required("code", &C::code), required("expiresAtMs", &C::expires_at_ms),
                                             required("bot", &C::bot)};
};

template <>
struct Codec<telegram::OfficialStatus> : RecordCodec<telegram::OfficialStatus> {
  using C = telegram::OfficialStatus;
  static constexpr std::string_view kName = "OfficialStatus";
  static constexpr auto kFields = std::tuple{
      required("bot", &C::bot),          defaulted("available", &C::available), defaulted("signedIn", &C::signed_in),
      required("linked", &C::linked),    defaulted("chatLabel", &C::chat_label), defaulted("linkedAt", &C::linked_at),
      defaulted("linking", &C::linking), required("blocked", &C::blocked),      required("paused", &C::paused),
      required("unavailable", &C::unavailable), required("queued", &C::queued),
      defaulted("checkError", &C::check_error)};
};

template <>
struct Codec<telegram::TelegramStatus> : RecordCodec<telegram::TelegramStatus> {
  using C = telegram::TelegramStatus;
  static constexpr std::string_view kName = "TelegramStatus";
  static constexpr auto kFields = std::tuple{
      required("mode", &C::mode),
      required("official", &C::official),
      required("tokenSet", &C::token_set),
      defaulted("botUsername", &C::bot_username),
      required("linked", &C::linked),
      defaulted("chatLabel", &C::chat_label),
      defaulted("linking", &C::linking),
      required("prefs", &C::prefs),
      defaulted("lastError", &C::last_error),
      defaulted("lastSentAt", &C::last_sent_at),
      defaulted("settingsUnreadable", &C::settings_unreadable).omit_if(
          [](const std::optional<std::string>& v) { return !v.has_value(); })};
};

}  // namespace velmora::json
