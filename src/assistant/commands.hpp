#pragma once
// The assistant's standing configuration: the OpenRouter key (in the credential store only), the model, the
// prompt with its saved versions (meta "assistant.settings"), the stored conversation (meta
// "assistant.conversation") and the status record the commands answer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records.hpp"
#include "platform/credential_store.hpp"
#include "platform/secret.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::assistant {

struct AssistantStatus {
  bool key_present = false;
  std::optional<std::string> model;
  std::string prompt;
  bool prompt_is_default = false;
  std::string default_prompt;
  std::string guard;
  std::string prompt_version;
  std::vector<PromptVersion> history;
  std::vector<ChatEntry> conversation;
  bool busy = false;
  std::vector<std::string> tool_names;
};

namespace commands {

inline constexpr std::string_view kSettingsKey = "assistant.settings";
inline constexpr std::string_view kConversationKey = "assistant.conversation";
inline constexpr std::string_view kKeyEntry = "openrouter-api-key";
inline constexpr std::size_t kMaxPromptChars = 8000;

// The data folder, or "appDataDirUnavailable".
Result<std::filesystem::path> app_data_dir(lib::App& app);

// The stored settings; the defaults when the folder, the store or the value cannot be read, or there is none.
Settings load_settings(lib::App& app);
// The same for a command that writes them back: a failing folder or store read is its error code, so one
// failed read never lets the next write replace the prompt and its versions with the defaults. An absent or
// unreadable value still gives the defaults (and is replaced whole by the write).
Result<Settings> load_settings_to_change(lib::App& app);
// Errors: "appDataDirUnavailable" or the store's write code.
Status save_settings(lib::App& app, const Settings& settings);

// Makes the trimmed text current and puts it at the front of the history (at most 10 kept). Errors, with the
// settings unchanged: "assistantPromptEmpty", "assistantPromptTooLong|8000".
Status set_prompt(Settings& settings, std::string_view text, std::uint64_t now_ms);

// The key without surrounding white space, or "assistantKeyFormat".
Result<platform::SecretString> validate_api_key(std::string_view key);
// The valid stored key; none when absent, unreadable or breaking the key rules.
std::optional<platform::SecretString> load_key(platform::CredentialStore& store);
// The model id without surrounding white space, or "assistantModelInvalid".
Result<std::string> validate_model(std::string_view model);

// Never fails: whatever cannot be read shows as its default.
AssistantStatus status(lib::App& app);

// Oldest first; empty when the folder, the store or the value cannot be read, or there is none.
std::vector<ChatEntry> load_conversation(lib::App& app);
// At start: a stored conversation or settings value that cannot be read is kept beside and the key starts
// empty, so the next save does not replace what the user had without a word; one note names the copy.
void set_aside_unreadable(lib::App& app);
// Replaces the stored list. Errors: "appDataDirUnavailable" or the store's write code.
Status save_conversation(lib::App& app, const std::vector<ChatEntry>& entries);

// The command bodies.
Result<AssistantStatus> set_key(lib::App& app, const platform::SecretString& key);
AssistantStatus remove_key(lib::App& app);
Result<AssistantStatus> set_model(lib::App& app, std::string_view model);
Result<AssistantStatus> save_prompt(lib::App& app, std::string_view text);
Result<AssistantStatus> reset_prompt(lib::App& app);
Result<AssistantStatus> restore_prompt(lib::App& app, std::uint64_t saved_at_ms);
Status open_keys_page(lib::App& app);
Result<AssistantStatus> clear_conversation(lib::App& app);

void register_commands(lib::Dispatcher& table);

}  // namespace commands
}  // namespace velmora::assistant

namespace velmora::json {

template <>
struct Codec<assistant::AssistantStatus> : RecordCodec<assistant::AssistantStatus> {
  using C = assistant::AssistantStatus;
  static constexpr std::string_view kName = "AssistantStatus";
  static constexpr auto kFields = std::tuple{
      required("keyPresent", &C::key_present),       defaulted("model", &C::model),
      required("prompt", &C::prompt),                required("promptIsDefault", &C::prompt_is_default),
      required("defaultPrompt", &C::default_prompt), required("guard", &C::guard),
      required("promptVersion", &C::prompt_version), required("history", &C::history),
      required("conversation", &C::conversation),    required("busy", &C::busy),
      required("toolNames", &C::tool_names)};
};

}  // namespace velmora::json
