/*
 * Carries one user message to the model and stores what comes back. send checks the text, loads
 * the key and settings and takes the manager's busy flag; then it reads the stored conversation,
 * reduces it to what may be sent again and computes the briefing and risk figures for the tools.
 * The chat's answer or its error becomes the second entry of the exchange, and both entries are
 * saved together. The flag is held from the read to the save, so two turns cannot overwrite each
 * other's entries.
 */
#include "assistant/turn.hpp"

#include <exception>
#include <optional>

#include "app/before_you_trade.hpp"
#include "assistant/manager.hpp"
#include "assistant/chat.hpp"
#include "assistant/tool_data.hpp"
#include "json/codec.hpp"
#include "lib/app.hpp"
#include "riskview/snapshot.hpp"
#include "store/meta.hpp"
#include "store/store.hpp"
#include "util/text.hpp"

namespace velmora::assistant::commands {
namespace {

using Value = json::Value;

// Holds the busy flag from the exchange that took it until released or torn down.
class BusyGuard {
 public:
  // Build it only after try_set_busy has succeeded: the destructor clears the flag without asking
  // who set it.
  explicit BusyGuard(AssistantManager& m) : manager_(&m) {}
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard() { release(); }
  // Nulling the pointer makes a second call do nothing. Without it, the destructor running after
  // an early release could clear a flag that a newer exchange has taken in the meantime.
  void release() {
    if (manager_) manager_->clear_busy();
    manager_ = nullptr;
  }

 private:
  AssistantManager* manager_;
};

// The stored conversation; empty when absent or unreadable. A folder or store failure is an error: saving
// over it would replace every stored entry with the new two.
Result<std::vector<ChatEntry>> read_stored_conversation(lib::App& app) {
  if (auto dir = app_data_dir(app); !dir) return std::unexpected(dir.error());
  const auto store = app.state<store::StoreManager>();
  if (!store) return fail("storeOpenFailed");
  auto stored = store::meta::get(*store, kConversationKey);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::vector<ChatEntry>{};
  return read_conversation(**stored).value_or(std::vector<ChatEntry>{});
}

}  // namespace

ChatEntry user_entry(std::string text, std::uint64_t at_ms) {
  ChatEntry e;
  e.role = "user";
  e.text = std::move(text);
  e.at_ms = at_ms;
  return e;
}

std::vector<Value> request_messages(const std::vector<ChatEntry>& entries) {
  std::vector<Value> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    Value m = Value::object();
    m["role"] = e.role == "user" ? "user" : "assistant";
    m["content"] = e.text;
    out.push_back(std::move(m));
  }
  return out;
}

// Filters first and cuts to length afterwards, so skipped entries take no room among the 20.
std::vector<Value> history_for_request(const std::vector<ChatEntry>& conversation) {
  std::vector<ChatEntry> kept;
  for (std::size_t i = 0; i < conversation.size(); ++i) {
    const ChatEntry& e = conversation[i];
    if (e.error || e.text.empty()) continue;
    // A question whose answer failed goes together with that failure: from question A, error,
    // question B, answer B only the last two are sent.
    if (e.role == "user" && i + 1 < conversation.size() && conversation[i + 1].error) continue;
    kept.push_back(e);
  }
  // Drops from the front: with 23 entries kept, the oldest three go.
  if (kept.size() > kHistoryEntries) kept.erase(kept.begin(), kept.end() - kHistoryEntries);
  return request_messages(kept);
}

std::string system_message(std::string_view prompt) {
  std::string s(kGuard);
  s += "\n\n";
  s += kInstructionsSeparator;
  s += "\n";
  s += prompt;
  return s;
}

Value briefing_value(lib::App& app) {
  auto reply = app::before_you_trade::load_briefing(app, false, std::string("en"));
  // A failed load becomes the value itself, so the turn goes on without a briefing instead of
  // ending here.
  if (!reply) return unavailable(reply.error());
  Value v = Value::object();
  v["fetched_at_ms"] = reply->fetched_at_ms;
  v["stale"] = reply->stale;
  v["fetch_error"] = reply->error ? Value(*reply->error) : Value(nullptr);
  v["payload"] = std::move(reply->payload);
  return v;
}

Value risk_value(lib::App& app) {
  const riskview::RiskViewSnapshot snapshot = riskview::compute_snapshot(app, false);
  // Writing the snapshot can throw; caught here, it costs the turn its risk figure and nothing
  // else.
  try {
    return json::Codec<riskview::RiskViewSnapshot>::write(snapshot);
  } catch (const std::exception&) {
    return unavailable("serialize");
  }
}

Result<AssistantStatus> send(lib::App& app, AssistantManager& manager, std::string_view text) {
  // The command's JSON reader passes valid UTF-8 only; other text holds no message that could be trimmed.
  if (!text::is_valid_utf8(text)) return fail("assistantMessageEmpty");
  const std::string message(text::trim_ws(text));
  if (message.empty()) return fail("assistantMessageEmpty");
  // Counts characters after trimming, not bytes: 4000 two-byte letters pass, and so do 4000
  // characters with blanks around them.
  if (text::count_scalars(message) > kMaxMessageChars)
    return fail("assistantMessageTooLong|" + std::to_string(kMaxMessageChars));

  // Wiped when it leaves scope, on every path.
  std::optional<platform::SecretString> key;
  if (app.credentials()) key = load_key(*app.credentials());
  if (!key) return fail("assistantNoKey");
  Settings settings = load_settings(app);
  if (!settings.model) return fail("assistantNoModel");

  // Taken after the checks above, so a refusal there leaves the flag untouched.
  if (!manager.try_set_busy()) return fail("assistantBusy");
  BusyGuard busy(manager);

  auto conversation = read_stored_conversation(app);
  if (!conversation) return std::unexpected(conversation.error());
  // Built before the new question is appended; the question goes to chat as its own argument and
  // would otherwise be sent twice.
  std::vector<Value> history = history_for_request(*conversation);
  ChatEntry asked = user_entry(message, app.clock().wall_ms());

  const AppToolContext context(app, briefing_value(app), risk_value(app));
  const std::string system = system_message(settings.prompt.text);
  auto reply = openrouter::chat(std::move(history), *key, context, *settings.model, system, message);
  // The key is needed for the chat alone and is dropped before the slower work of saving.
  key.reset();

  ChatEntry answer;
  answer.role = "assistant";
  answer.at_ms = app.clock().wall_ms();
  if (reply) {
    answer.text = std::move(reply->text);
    answer.model = std::move(reply->model);
    answer.usage = reply->usage;
    answer.tools = std::move(reply->tools);
    answer.drafts = std::move(reply->drafts);
    answer.truncated = reply->truncated;
  } else {
    // A failed chat does not fail send: the error is stored in the answer with the model that was
    // chosen, and history_for_request later leaves the pair out.
    answer.model = settings.model;
    answer.error = std::move(reply.error());
  }

  append_exchange(*conversation, std::move(asked), std::move(answer));
  const Status saved = save_conversation(app, *conversation);
  // Released after the save, whether it worked or not, so the next turn reads a conversation with
  // this exchange already written.
  busy.release();
  if (!saved) return std::unexpected(saved.error());
  return status(app);
}

}  // namespace velmora::assistant::commands
