#pragma once
// The two public pages that fill the gap the stream leaves: the signals still pending and the signals
// vetoed by the BTC regime.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"
#include "signal/client.hpp"
#include "signal/veto.hpp"

namespace velmora::signal {

// One signal of the stream or of a page, or what the reader made of a refused one.
using SignalItem = std::expected<Signal, client::SignalRejection>;

}  // namespace velmora::signal

namespace velmora::signal::backfill {

inline constexpr std::string_view kPendingPath = "/api/public/signals/pending?limit=300";
inline constexpr std::string_view kVetoedPath = "/api/public/signals/vetoed?limit=300";

struct BackfillPage {
  std::vector<SignalItem> signals;
  std::optional<std::uint64_t> total;
};

struct BackfillSummary {
  std::optional<std::uint64_t> oldest_created_ms;
  std::set<std::string> ids;
  bool complete = false;
};

// The client's own whole-request limit applies (10 s for the session's backfill client).
Result<BackfillPage> fetch(const platform::HttpClient& http, std::string_view base, std::stop_token stop = {});
Result<std::vector<RegimeVetoEvent>> fetch_vetoed(const platform::HttpClient& http, std::string_view base,
                                                  std::stop_token stop = {});

Result<BackfillPage> parse_page(std::string_view body);
Result<std::vector<RegimeVetoEvent>> parse_vetoed_page(std::string_view body);
BackfillSummary summarize_page(const BackfillPage& page);

}  // namespace velmora::signal::backfill
