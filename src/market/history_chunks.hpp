#pragma once
// A window of candle history asked for in bounded chunks with the signed-in user's token, refreshed
// once per call after a rejection. The paper catch-up, the backtest and the risk view drive it.
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "market/history.hpp"
#include "platform/http.hpp"

namespace velmora::membership {
class MembershipManager;
}

namespace velmora::market::history {

struct ChunkedRequest {
  std::string_view symbol;
  std::string_view market;    // "futures" or "spot"
  std::string_view interval;  // "1m", "1h", …
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;    // half-open window [start, end)
  std::uint64_t chunk_ms = 0;  // above 0
  std::uint64_t min_chunk_ms = 0;  // a chunk reaches at least this far past its start, even beyond the end
};

struct ChunkedFailure {
  enum class Kind : std::uint8_t {
    signed_out,  // no token, or none after a granted refresh
    refused,     // the refresh after the first rejection was not granted
    failed,      // the request's own failure, a second rejection included
  };
  Kind kind = Kind::failed;
  HistoryError error;  // failed only
};

using PageSink = std::function<void(CandlePage&&)>;

// Each chunk's page, in window order, reaches on_page; nothing more is asked after a failure. A window
// with end ≤ start asks nothing (after the token check).
std::expected<void, ChunkedFailure> fetch_chunked(membership::MembershipManager& membership,
                                                  const platform::HttpClient& http, const ChunkedRequest& request,
                                                  const PageSink& on_page, std::stop_token stop = {});

// The request's time form: "YYYY-MM-DDTHH:MM:SSZ", milliseconds dropped.
std::string utc_seconds_text(std::uint64_t ms);

// "historySignIn", "historyUnauthorized" or the failed request's own code.
std::string failure_code(const ChunkedFailure& failure);

}  // namespace velmora::market::history
