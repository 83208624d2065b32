#include "telegram/manager.hpp"

#include <chrono>

#include "bot/manager.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "store/meta.hpp"

namespace velmora::telegram {

namespace {

platform::HttpClient client_with_timeout(std::chrono::milliseconds timeout) {
  platform::HttpClientOptions options;
  options.timeout = timeout;
  return platform::HttpClient(std::move(options));
}

std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Result<std::shared_ptr<store::StoreManager>> store_of(lib::App& app) {
  if (!app.data_dir()) return fail("appDataDirUnavailable");
  auto store = app.state<store::StoreManager>();
  if (!store) return fail("appDataDirUnavailable");
  return store;
}

}  // namespace

void queue_push(SendQueue& queue, QueuedMessage message) {
  queue.entries.push_back(std::move(message));
  while (queue.entries.size() > kQueueMax) {
    queue.entries.pop_front();
    ++queue.dropped;
  }
}

void queue_expire(SendQueue& queue, std::uint64_t now_ms) {
  const auto before = queue.entries.size();
  std::erase_if(queue.entries, [now_ms](const QueuedMessage& m) { return m.queued_at_ms + kQueueExpiryMs <= now_ms; });
  queue.dropped += before - queue.entries.size();
}

void queue_empty(SendQueue& queue) {
  queue.entries.clear();
  queue.paused_until_mono_ms = 0;
  queue.dropped = 0;
}

void queue_clear(SendQueue& queue) {
  queue.dropped += queue.entries.size();
  queue.entries.clear();
  queue.paused_until_mono_ms = 0;
}

TelegramManager::TelegramManager(std::string bot_api_base)
    : bot_api_base_(without_trailing_slashes(std::move(bot_api_base))),
      bot_client_(client_with_timeout(std::chrono::seconds(15))),
      relay_client_(client_with_timeout(std::chrono::seconds(10))) {}

Status save_settings(lib::App& app, const Settings& settings) {
  const auto tg = app.state<TelegramManager>();
  if (tg && tg->unreadable_guard.load()) return fail("tgSettingsUnreadable");
  auto store = store_of(app);
  if (!store) return std::unexpected(store.error());
  return store::meta::set(**store, kSettingsKey, json::write_text(settings));
}

std::optional<platform::SecretString> load_token(lib::App& app) {
  const auto& credentials = app.credentials();
  if (!credentials) return std::nullopt;
  auto entry = credentials->get(kTokenEntry);
  if (!entry || !*entry) return std::nullopt;
  auto checked = validate_token((*entry)->view());
  if (!checked) return std::nullopt;
  return platform::SecretString::take(*checked);
}

void restore_state(lib::App& app) {
  const auto tg = app.state<TelegramManager>();
  if (!tg) return;
  auto token = load_token(app);

  Settings settings;
  std::optional<std::string> unreadable;
  auto store = store_of(app);
  auto stored = store ? store::meta::get(**store, kSettingsKey) : Result<std::optional<std::string>>(fail(""));
  if (!stored) {
    unreadable = "";
  } else if (*stored) {
    auto read = json::read_text<Settings>(**stored);
    // A negative update offset asks Telegram for the latest updates again, so commands already carried out
    // would run a second time; a negative trade cursor would report every trade again.
    if (read && read->update_offset >= 0 && read->cursors.trade_id >= 0) {
      settings = std::move(*read);
    } else {
      const auto aside = store::meta::set_aside(**store, kSettingsKey, **stored, app.clock().wall_ms());
      unreadable = aside ? *aside : std::string();
    }
  }

  if (unreadable) {
    tg->unreadable_guard.store(true);
    if (const auto bots = app.state<bot::BotManager>())
      bots->push_recent(bot::kNoSymbol, "telegramSettingsUnreadable",
                        unreadable->empty() ? std::nullopt : std::optional<std::string>(*unreadable));
  } else if (!settings.mode) {
    settings.mode = token ? Mode::own : Mode::official;
    (void)save_settings(app, settings);
  }

  auto lk = tg->lock();
  State& s = tg->state();
  s.token = std::move(token);
  s.settings = std::move(settings);
  s.settings_unreadable = std::move(unreadable);
}

void forget_chat(State& state) {
  state.settings.chat_id.reset();
  state.settings.chat_label.reset();
  state.settings.enabled = false;
  state.settings.update_offset = 0;
  state.link_code.reset();
  state.seen_state = SeenState{};
  ++state.generation;
}

void mark_official_unlinked(State& state) {
  state.settings.official_linked = false;
  state.settings.official_chat_label.reset();
  state.settings.official_linked_at.reset();
  state.official_link.reset();
  state.official_blocked = false;
  if (state.mode() == Mode::official) state.settings.enabled = false;
  ++state.generation;
}

bool mark_official_linked(State& state, std::optional<std::string> chat_label,
                          std::optional<std::uint64_t> linked_at) {
  const bool was_linked = state.settings.official_linked;
  state.settings.official_linked = true;
  state.settings.official_chat_label = std::move(chat_label);
  state.settings.official_linked_at = linked_at;
  state.official_link.reset();
  if (was_linked) return false;
  state.official_blocked = false;
  if (state.mode() == Mode::official) state.settings.enabled = true;
  ++state.generation;
  return true;
}

void set_last_error(lib::App& app, std::string text, bool from_poll) {
  const auto tg = app.state<TelegramManager>();
  if (!tg) return;
  auto lk = tg->lock();
  tg->state().last_error = std::move(text);
  tg->state().last_error_from_poll = from_poll;
}

TelegramStatus status_of(const State& s, std::uint64_t now_ms) {
  TelegramStatus st;
  st.mode = s.mode();
  OfficialStatus& o = st.official;
  o.bot = s.official_bot.value_or(std::string(kDefaultOfficialBot));
  o.available = s.official_available;
  o.signed_in = s.official_signed_in;
  o.linked = s.settings.official_linked;
  o.chat_label = s.settings.official_chat_label;
  o.linked_at = s.settings.official_linked_at;
  if (s.official_link && now_ms < s.official_link->expires_at_ms && !s.settings.official_linked)
    o.linking = OfficialLinking{s.official_link->code, s.official_link->expires_at_ms, s.official_link->bot};
  o.blocked = s.official_blocked;
  o.paused = s.official_paused;
  o.unavailable = s.official_unavailable;
  o.queued = s.official_queued;
  o.check_error = s.official_check_error;
  st.token_set = s.token.has_value();
  st.bot_username = s.settings.bot_username;
  st.linked = s.settings.chat_id.has_value();
  st.chat_label = s.settings.chat_label;
  if (s.link_code && now_ms < s.link_code->expires_at_ms)
    st.linking = LinkingStatus{s.link_code->code, s.link_code->expires_at_ms};
  st.prefs = Prefs{s.settings.enabled, s.settings.commands_enabled, s.settings.categories};
  st.last_error = s.last_error;
  st.last_sent_at = s.last_sent_at;
  st.settings_unreadable = s.settings_unreadable;
  return st;
}

Result<TelegramStatus> remove_own_bot(lib::App& app, TelegramManager& tg) {
  if (const auto& credentials = app.credentials()) (void)credentials->remove(kTokenEntry);
  Settings copy;
  {
    auto lk = tg.lock();
    State& s = tg.state();
    s.token.reset();  // SecretString wipes its bytes
    forget_chat(s);
    s.settings.bot_username.reset();
    s.last_error.reset();
    s.last_sent_at.reset();
    copy = s.settings;
  }
  if (auto saved = save_settings(app, copy); !saved) return std::unexpected(saved.error());
  auto lk = tg.lock();
  return status_of(tg.state(), app.clock().wall_ms());
}

}  // namespace velmora::telegram
