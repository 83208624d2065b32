#pragma once
// The TradingView link's commands: the link status and results, the webhook address, the preferences, the
// relay's offline notice, test alerts and the smallest Binance futures order of a symbol.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec_fwd.hpp"
#include "tvlink/api.hpp"
#include "tvlink/records.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib
namespace velmora::membership {
class MembershipManager;
}
namespace velmora::platform {
class Clock;
}

namespace velmora::tvlink {
class TvManager;
}

namespace velmora::tvlink::commands {

// A status no older than this counts as online without a stream.
inline constexpr std::uint64_t kOnlineWithinMs = 15'000;

struct TvLinkStatus {
  bool signed_in = false;
  std::optional<api::RelayInfo> server;
  std::optional<std::string> server_error;
  Prefs prefs;
  std::vector<AlertResult> results;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> last_poll_at;
  std::optional<std::string> transport;
  bool online = false;
  std::optional<api::RelaySettings> notice;
  bool notice_touched = false;
  std::uint64_t pending = 0;
  std::optional<std::string> stream_error;
};
json::Value to_json(const TvLinkStatus& s);

struct SymbolLimits {
  std::string symbol;
  std::string status;  // "ok", "unavailable" or "invalid"
  std::optional<double> price, min_qty, min_notional, min_usdt;
};
json::Value to_json(const SymbolLimits& l);

bool online(const std::optional<std::string>& transport, std::optional<std::uint64_t> last_poll_at,
            std::uint64_t now_ms);

// Never fails: a relay failure shows in the status.
TvLinkStatus load_status(TvManager& mgr, membership::MembershipManager& membership, const platform::Clock& clock);

json::Value tv_status(lib::App& app, TvManager& mgr, membership::MembershipManager& membership);
std::vector<AlertResult> tv_results(lib::App& app);
Result<json::Value> tv_create_url(TvManager& mgr, membership::MembershipManager& membership);
Result<json::Value> tv_revoke(lib::App& app, TvManager& mgr, membership::MembershipManager& membership);
Result<json::Value> tv_set_prefs(lib::App& app, TvManager& mgr, membership::MembershipManager& membership, Prefs prefs);
Result<json::Value> tv_set_notice(lib::App& app, TvManager& mgr, membership::MembershipManager& membership,
                                  std::optional<bool> notify_offline, std::optional<std::uint32_t> offline_after_s);
Result<json::Value> tv_send_test(lib::App& app, TvManager& mgr, membership::MembershipManager& membership);
SymbolLimits tv_symbol_minimum(lib::App& app, std::string_view symbol);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::tvlink::commands
