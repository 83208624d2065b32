#include "assistant/commands.hpp"

#include <algorithm>

#include "app/commands.hpp"
#include "assistant/manager.hpp"
#include "assistant/openrouter.hpp"
#include "assistant/turn.hpp"
#include "bot/manager.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"
#include "util/text.hpp"
#include "vault/credential.hpp"  // reads the key argument straight into a SecretString

namespace velmora::assistant::commands {
namespace {

constexpr std::string_view kKeyPrefix = "sk-or-";
constexpr std::size_t kKeyMinChars = 20;
constexpr std::size_t kKeyMaxChars = 256;
constexpr std::size_t kModelMaxChars = 200;

// The meta value: its text, none when absent, or the folder's or the store's error code.
Result<std::optional<std::string>> read_meta(lib::App& app, std::string_view key) {
  if (auto dir = app_data_dir(app); !dir) return std::unexpected(dir.error());
  const auto store = app.state<store::StoreManager>();
  if (!store) return fail("storeOpenFailed");
  return store::meta::get(*store, key);
}

Status write_meta(lib::App& app, std::string_view key, std::string_view value) {
  if (auto dir = app_data_dir(app); !dir) return std::unexpected(dir.error());
  const auto store = app.state<store::StoreManager>();
  if (!store) return fail("storeOpenFailed");
  return store::meta::set(*store, key, value);
}

bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Loads, changes and saves the settings, then answers the status.
template <class Change>
Result<AssistantStatus> change_settings(lib::App& app, Change&& change) {
  auto settings = load_settings_to_change(app);
  if (!settings) return std::unexpected(settings.error());
  if (Status s = change(*settings); !s) return std::unexpected(s.error());
  if (Status s = save_settings(app, *settings); !s) return std::unexpected(s.error());
  return status(app);
}

}  // namespace

Result<std::filesystem::path> app_data_dir(lib::App& app) {
  auto dir = app.data_dir();
  if (!dir) return fail("appDataDirUnavailable");
  return dir;
}

Result<Settings> load_settings_to_change(lib::App& app) {
  auto stored = read_meta(app, kSettingsKey);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return Settings{};
  // An unreadable value is not set aside: it stays until the next save replaces it.
  auto settings = json::read_text<Settings>(**stored);
  return settings ? std::move(*settings) : Settings{};
}

Settings load_settings(lib::App& app) { return load_settings_to_change(app).value_or(Settings{}); }

Status save_settings(lib::App& app, const Settings& settings) {
  return write_meta(app, kSettingsKey, json::write_text(settings));
}

Status set_prompt(Settings& settings, std::string_view text, std::uint64_t now_ms) {
  const std::string_view trimmed = text::trim_ws(text);
  if (trimmed.empty()) return fail("assistantPromptEmpty");
  if (text::count_scalars(trimmed) > kMaxPromptChars)
    return fail("assistantPromptTooLong|" + std::to_string(kMaxPromptChars));
  auto& prompt = settings.prompt;
  prompt.text = std::string(trimmed);
  prompt.history.insert(prompt.history.begin(), PromptVersion{now_ms, prompt.text});
  if (prompt.history.size() > kMaxPromptVersions) prompt.history.resize(kMaxPromptVersions);
  return {};
}

Result<platform::SecretString> validate_api_key(std::string_view key) {
  if (!text::is_valid_utf8(key)) return fail("assistantKeyFormat");
  const std::string_view trimmed = text::trim_ws(key);
  if (trimmed.size() < kKeyMinChars || trimmed.size() > kKeyMaxChars || !trimmed.starts_with(kKeyPrefix) ||
      !std::all_of(trimmed.begin(), trimmed.end(), key_char))
    return fail("assistantKeyFormat");
  return platform::SecretString(trimmed);
}

std::optional<platform::SecretString> load_key(platform::CredentialStore& store) {
  auto stored = store.get(kKeyEntry);  // wiped when it goes out of scope
  if (!stored || !*stored) return std::nullopt;
  auto key = validate_api_key((*stored)->view());
  if (!key) return std::nullopt;
  return std::move(*key);
}

Result<std::string> validate_model(std::string_view model) {
  if (!text::is_valid_utf8(model)) return fail("assistantModelInvalid");
  const std::string_view trimmed = text::trim_ws(model);
  if (trimmed.empty() || trimmed.size() > kModelMaxChars ||
      !std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= 33 && c <= 126; }))
    return fail("assistantModelInvalid");
  return std::string(trimmed);
}

AssistantStatus status(lib::App& app) {
  Settings settings = load_settings(app);
  const bool key_present = app.credentials() && load_key(*app.credentials()).has_value();
  const auto mgr = app.state<AssistantManager>();
  AssistantStatus s;
  s.key_present = key_present;
  s.model = std::move(settings.model);
  s.prompt_is_default = settings.prompt.text == kDefaultPrompt;
  s.prompt = std::move(settings.prompt.text);
  s.default_prompt = std::string(kDefaultPrompt);
  s.guard = std::string(kGuard);
  s.prompt_version = std::string(kPromptVersionName);
  s.history = std::move(settings.prompt.history);
  s.conversation = load_conversation(app);
  s.busy = mgr && mgr->busy();
  s.tool_names.assign(kToolNames.begin(), kToolNames.end());
  return s;
}

void set_aside_unreadable(lib::App& app) {
  if (!app.data_dir()) return;
  const auto store = app.state<store::StoreManager>();
  if (!store) return;
  const auto readable = [](std::string_view key, std::string_view text) {
    if (key == kSettingsKey) return json::read_text<Settings>(text).has_value();
    return read_conversation(text).has_value();
  };
  for (const std::string_view key : {kSettingsKey, kConversationKey}) {
    const auto stored = store::meta::get(*store, key);
    if (!stored || !*stored || (*stored)->empty() || readable(key, **stored)) continue;
    const auto aside = store::meta::set_aside(*store, key, **stored, app.clock().wall_ms());
    if (!aside || !store::meta::set(*store, key, "")) continue;
    if (const auto bots = app.state<bot::BotManager>())
      bots->push_recent(bot::kNoSymbol, "storedStateSetAside", *aside);
  }
}

std::vector<ChatEntry> load_conversation(lib::App& app) {
  auto stored = read_meta(app, kConversationKey);
  if (!stored || !*stored) return {};
  return read_conversation(**stored).value_or(std::vector<ChatEntry>{});
}

Status save_conversation(lib::App& app, const std::vector<ChatEntry>& entries) {
  return write_meta(app, kConversationKey, write_conversation(entries));
}

Result<AssistantStatus> set_key(lib::App& app, const platform::SecretString& key) {
  auto trimmed = validate_api_key(key.view());
  if (!trimmed) return std::unexpected(trimmed.error());
  if (!app.credentials() || !app.credentials()->set(kKeyEntry, *trimmed)) return fail("assistantKeychainFailed");
  return status(app);
}

AssistantStatus remove_key(lib::App& app) {
  if (app.credentials()) (void)app.credentials()->remove(kKeyEntry);
  return status(app);
}

Result<AssistantStatus> set_model(lib::App& app, std::string_view model) {
  auto id = validate_model(model);
  if (!id) return std::unexpected(id.error());
  return change_settings(app, [&](Settings& s) -> Status {
    s.model = std::move(*id);
    return {};
  });
}

Result<AssistantStatus> save_prompt(lib::App& app, std::string_view text) {
  return change_settings(app, [&](Settings& s) { return set_prompt(s, text, app.clock().wall_ms()); });
}

Result<AssistantStatus> reset_prompt(lib::App& app) {
  return change_settings(app, [&](Settings& s) { return set_prompt(s, kDefaultPrompt, app.clock().wall_ms()); });
}

Result<AssistantStatus> restore_prompt(lib::App& app, std::uint64_t saved_at_ms) {
  return change_settings(app, [&](Settings& s) -> Status {
    const auto& history = s.prompt.history;
    const auto it = std::find_if(history.begin(), history.end(),
                                 [&](const PromptVersion& v) { return v.saved_at_ms == saved_at_ms; });
    if (it == history.end()) return fail("assistantPromptUnknownVersion");
    const std::string text = it->text;
    return set_prompt(s, text, app.clock().wall_ms());
  });
}

Status open_keys_page(lib::App& app) {
  if (!app.opener().open(std::string(app::kOpenRouterKeysUrl))) return fail("linkOpenFailed");
  return {};
}

Result<AssistantStatus> clear_conversation(lib::App& app) {
  if (Status s = save_conversation(app, {}); !s) return std::unexpected(s.error());
  return status(app);
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  const auto mgr = [] { return managed<AssistantManager>("mgr"); };
  t.add(command("assistant_status", Run::at_once, [](App& app) { return status(app); }, app_handle()));
  t.add(command("assistant_set_key", Run::at_once,
                [](App& app, const platform::SecretString& key) { return set_key(app, key); }, app_handle(),
                arg<platform::SecretString>("key")));
  t.add(command("assistant_remove_key", Run::at_once, [](App& app) { return remove_key(app); }, app_handle()));
  t.add(command("assistant_set_model", Run::at_once,
                [](App& app, const std::string& model) { return set_model(app, model); }, app_handle(),
                arg<std::string>("model")));
  t.add(command("assistant_save_prompt", Run::at_once,
                [](App& app, const std::string& text) { return save_prompt(app, text); }, app_handle(),
                arg<std::string>("text")));
  t.add(command("assistant_reset_prompt", Run::at_once, [](App& app) { return reset_prompt(app); }, app_handle()));
  t.add(command("assistant_restore_prompt", Run::at_once,
                [](App& app, std::uint64_t saved_at_ms) { return restore_prompt(app, saved_at_ms); }, app_handle(),
                arg<std::uint64_t>("savedAtMs")));
  t.add(command("assistant_open_keys_page", Run::at_once, [](App& app) { return open_keys_page(app); },
                app_handle()));
  t.add(command("assistant_clear_conversation", Run::at_once, [](App& app) { return clear_conversation(app); },
                app_handle()));
  t.add(command("assistant_models", Run::task,
                [](App& app, const std::shared_ptr<AssistantManager>& m, std::optional<bool> refresh) {
                  return openrouter::models(app, *m, refresh);
                },
                app_handle(), mgr(), arg<std::optional<bool>>("refresh")));
  t.add(command("assistant_send", Run::task,
                [](App& app, const std::shared_ptr<AssistantManager>& m, const std::string& text) {
                  return send(app, *m, text);
                },
                app_handle(), mgr(), arg<std::string>("text")));
}

}  // namespace velmora::assistant::commands
