#include "market/history_chunks.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "membership/manager.hpp"

namespace velmora::market::history {

std::expected<void, ChunkedFailure> fetch_chunked(membership::MembershipManager& membership,
                                                  const platform::HttpClient& http, const ChunkedRequest& request,
                                                  const PageSink& on_page, std::stop_token stop) {
  using Kind = ChunkedFailure::Kind;
  auto token = membership.valid_access_token();
  if (!token) return std::unexpected(ChunkedFailure{Kind::signed_out, {}});
  bool refreshed = false;
  for (std::uint64_t s = request.start_ms; s < request.end_ms;) {
    const std::uint64_t e =
        std::min(std::max(request.end_ms, s + request.min_chunk_ms), s + request.chunk_ms);
    auto page = fetch_candles(http, membership.api_base(), token->view(), request.symbol, request.market,
                              request.interval, utc_seconds_text(s), utc_seconds_text(e), stop);
    if (!page && page.error().kind == HistoryErrorKind::unauthorized && !refreshed) {
      refreshed = true;
      if (!membership.refresh_after_rejection(token->view())) return std::unexpected(ChunkedFailure{Kind::refused, {}});
      token = membership.access_token();
      if (!token) return std::unexpected(ChunkedFailure{Kind::signed_out, {}});
      continue;  // the same chunk with the new token
    }
    if (!page) return std::unexpected(ChunkedFailure{Kind::failed, page.error()});
    on_page(std::move(*page));
    s = e;
  }
  return {};
}

std::string utc_seconds_text(std::uint64_t ms) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{days{static_cast<std::int64_t>(ms / 86'400'000ULL)}}};
  const std::uint64_t in_day = ms % 86'400'000ULL;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), in_day / 3'600'000,
                     in_day / 60'000 % 60, in_day / 1000 % 60);
}

std::string failure_code(const ChunkedFailure& failure) {
  switch (failure.kind) {
    case ChunkedFailure::Kind::signed_out:
      return "historySignIn";
    case ChunkedFailure::Kind::refused:
      return "historyUnauthorized";
    case ChunkedFailure::Kind::failed:
      break;
  }
  return error_code(failure.error);
}

}  // namespace velmora::market::history
