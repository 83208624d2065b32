#pragma once
// The Telegram commands of the front end: the status (with the official bot's live check), the mode, the
// preferences, the test message, the own bot's token, link code and removal, starting over after unreadable
// settings, and the official bot's link offer, its opening and the unlink. Each answers the whole status.
#include "platform/secret.hpp"
#include "telegram/manager.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib
namespace velmora::membership {
class MembershipManager;
}

namespace velmora::telegram::commands {

inline constexpr std::size_t kLinkCodeLength = 8;

TelegramStatus reply_status(lib::App& app, TelegramManager& tg);

// Never fails: in official mode the relay's answer, or its failure, goes into the state first.
TelegramStatus status(lib::App& app, TelegramManager& tg, membership::MembershipManager& account);
Result<TelegramStatus> set_mode(lib::App& app, TelegramManager& tg, Mode mode);
Result<TelegramStatus> set_prefs(lib::App& app, TelegramManager& tg, const Prefs& prefs);
Result<TelegramStatus> test(lib::App& app, TelegramManager& tg);
Result<TelegramStatus> set_token(lib::App& app, TelegramManager& tg, const platform::SecretString& token);
Result<TelegramStatus> link_code(lib::App& app, TelegramManager& tg);
Result<TelegramStatus> remove(lib::App& app, TelegramManager& tg);
Result<TelegramStatus> start_over(lib::App& app, TelegramManager& tg);

// Asks the relay whether a chat is linked; its answer or failure is kept in the state, never returned.
void official_live_check(lib::App& app, TelegramManager& tg, membership::MembershipManager& account);
Result<TelegramStatus> official_link(lib::App& app, TelegramManager& tg, membership::MembershipManager& account);
Result<TelegramStatus> official_open(lib::App& app, TelegramManager& tg);
Result<TelegramStatus> official_unlink(lib::App& app, TelegramManager& tg, membership::MembershipManager& account);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::telegram::commands
