#pragma once
// The TradingView link's commands: the link status and results, the webhook address, the preferences, the
// relay's offline notice, test alerts and the smallest Binance futures order of a symbol.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"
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

struct SymbolLimits {
  std::string symbol;
  std::string status;  // "ok", "unavailable" or "invalid"
  std::optional<double> price, min_qty, min_notional, min_usdt;
};

bool online(const std::optional<std::string>& transport, std::optional<std::uint64_t> last_poll_at,
            std::uint64_t now_ms);

// Never fails: a relay failure shows in the status.
TvLinkStatus load_status(TvManager& mgr, membership::MembershipManager& membership, const platform::Clock& clock);

TvLinkStatus tv_status(lib::App& app, TvManager& mgr, membership::MembershipManager& membership);
std::vector<AlertResult> tv_results(lib::App& app);
Result<api::WebhookInfo> tv_create_url(TvManager& mgr, membership::MembershipManager& membership);
Result<TvLinkStatus> tv_revoke(lib::App& app, TvManager& mgr, membership::MembershipManager& membership);
Result<TvLinkStatus> tv_set_prefs(lib::App& app, TvManager& mgr, membership::MembershipManager& membership, Prefs prefs);
Result<TvLinkStatus> tv_set_notice(lib::App& app, TvManager& mgr, membership::MembershipManager& membership,
                                   std::optional<bool> notify_offline, std::optional<std::uint32_t> offline_after_s);
Result<TvLinkStatus> tv_send_test(lib::App& app, TvManager& mgr, membership::MembershipManager& membership);
SymbolLimits tv_symbol_minimum(lib::App& app, std::string_view symbol);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::tvlink::commands

template <>
struct velmora::json::Codec<velmora::tvlink::commands::TvLinkStatus>
    : WriteOnlyRecord<velmora::tvlink::commands::TvLinkStatus> {
  using T = tvlink::commands::TvLinkStatus;
  static constexpr auto kFields = std::tuple{
      required("signedIn", &T::signed_in),
      required("server", &T::server),
      required("serverError", &T::server_error),
      required("prefs", &T::prefs),
      required("results", &T::results),
      required("lastError", &T::last_error),
      required("lastPollAt", &T::last_poll_at),
      required("transport", &T::transport),
      required("online", &T::online),
      required("notice", &T::notice),
      required("noticeTouched", &T::notice_touched),
      required("pending", &T::pending),
      required("streamError", &T::stream_error),
  };
};

template <>
struct velmora::json::Codec<velmora::tvlink::commands::SymbolLimits>
    : WriteOnlyRecord<velmora::tvlink::commands::SymbolLimits> {
  using T = tvlink::commands::SymbolLimits;
  static constexpr auto kFields = std::tuple{
      required("symbol", &T::symbol),
      required("status", &T::status),
      required<FiniteOrNull>("price", &T::price),
      required<FiniteOrNull>("minQty", &T::min_qty),
      required<FiniteOrNull>("minNotional", &T::min_notional),
      required<FiniteOrNull>("minUsdt", &T::min_usdt),
  };
};
