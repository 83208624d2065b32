#pragma once
// The closed candles a Pine run needs: the public futures klines of the bot's timeframe, fetched in pages back
// in time until the warm-up is filled, the still-forming candle dropped. Failures are the Pine codes the
// symbol's note shows: "pineBarsUnavailable", or "pineBarsFailed|" and the parse's detail.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bot/records.hpp"
#include "json/codec_fwd.hpp"
#include "pine/records.hpp"
#include "platform/http.hpp"
#include "util/result.hpp"

namespace velmora::bot::pinebot::bars {

inline constexpr std::uint32_t kMaxPage = 1500;

// GET <futures base>/fapi/v1/klines?symbol&interval&limit[&endTime], values form-encoded, the limit held to
// 1..1500. No headers, no signature.
platform::HttpRequest request_klines(const platform::HttpClient& client, std::string_view symbol, PineTimeframe tf,
                                     std::optional<std::uint64_t> end_time, std::uint32_t limit);

// The rows closed before `closed_before`, in reply order, or the first fault's text; a forming row is dropped
// before anything else of it is looked at.
Result<std::vector<pine::PineBar>> parse_klines(const json::Value& reply, std::uint64_t closed_before);

// One page. The HTTP status is not looked at: an error reply with a JSON body is parsed like any other.
Result<std::vector<pine::PineBar>> fetch_bars(const platform::HttpClient& client, std::string_view symbol,
                                              PineTimeframe tf, std::optional<std::uint64_t> end_time,
                                              std::uint32_t limit, std::uint64_t closed_before);

// The older page's bars that come before the current list's first, then the current list.
std::vector<pine::PineBar> prepend_older(std::vector<pine::PineBar> older, std::vector<pine::PineBar> current);

// The last `warmup` closed bars, ascending (fewer when the exchange has fewer); pages are fetched one after
// another and a failing page fails the whole call.
Result<std::vector<pine::PineBar>> closed_bars(const platform::HttpClient& client, std::string_view symbol,
                                               PineTimeframe tf, std::uint32_t warmup, std::uint64_t now);

}  // namespace velmora::bot::pinebot::bars
