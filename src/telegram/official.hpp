#pragma once
// The maker's Telegram relay, for the official bot: send, status, link offer and unlink with the user's session,
// the readers of its replies, and the official delivery pass over the bounded send queue.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"
#include "telegram/manager.hpp"
#include "tvlink/api.hpp"

namespace velmora::membership {
class MembershipManager;
}

namespace velmora::telegram::official {

using tvlink::api::RelayError;
template <class T>
using RelayResult = tvlink::api::RelayResult<T>;

inline constexpr std::string_view kRelayPath = "/api/velm/tg";
inline constexpr std::string_view kDeepLinkPrefix = "https://t.me/";

struct OfficialRelayStatus {
  bool available = false;
  std::string bot;
  bool linked = false;
  std::optional<std::string> chat_label;
  std::optional<std::uint64_t> linked_at;
};

// Telegram's short-link prefix and no white space anywhere.
bool is_deep_link(std::string_view link);

RelayError map_error_body(int status, std::string_view body);
// The reply body, or the failure of the request or of its status.
RelayResult<std::string> map_reply(const platform::HttpClient& client, const platform::HttpRequest& request);
Result<OfficialRelayStatus> status_reply(std::string_view body);
Result<OfficialLink> link_reply(std::string_view body, std::uint64_t requested_at_ms);
RelayError map_signed_out(RelayError error);

RelayResult<void> send_text(const platform::HttpClient& client, std::string_view base, std::string_view token,
                            std::string_view text);
RelayResult<OfficialRelayStatus> status(const platform::HttpClient& client, std::string_view base,
                                        std::string_view token);
RelayResult<OfficialLink> link_code(const platform::HttpClient& client, std::string_view base, std::string_view token,
                                    std::uint64_t now_ms);
RelayResult<bool> unlink(const platform::HttpClient& client, std::string_view base, std::string_view token);

}  // namespace velmora::telegram::official

namespace velmora::telegram::tasks {

// Paced like every send; one session renewal after a 401. "tvSignedOut" comes back as "tgSignedOut".
official::RelayResult<void> send_official_with_retry(TelegramManager& tg, membership::MembershipManager& account,
                                                     std::string_view text);

// Queues the texts, delivers the queue in order and records the outcome in the Telegram state.
void deliver_official(lib::App& app, const std::vector<std::string>& texts);

}  // namespace velmora::telegram::tasks
