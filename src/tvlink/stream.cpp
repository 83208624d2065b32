// The relay's alerts coming in: the stream supervisor, one stream session and the polling fallback.
#include <algorithm>

#include "bot/manager.hpp"
#include "lib/app.hpp"
#include "membership/manager.hpp"
#include "platform/secret.hpp"
#include "platform/tasks.hpp"
#include "tvlink/manager.hpp"
#include "util/url.hpp"

namespace velmora::tvlink {
namespace {

constexpr std::string_view kSignedOut = "tvSignedOut";

bool has_control(std::string_view s) {
  return std::ranges::any_of(s, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

bool signed_out(const SessionResult& r) { return !r && api::error_code(r.error()) == kSignedOut; }

}  // namespace

std::optional<std::string> session_message(const SessionResult& r) {
  if (!r) return api::error_code(r.error());
  switch (r->kind) {
    case StreamEnd::Kind::Idle: return "tvStreamIdle";
    case StreamEnd::Kind::Failed: return r->code;
    case StreamEnd::Kind::Closed:
    case StreamEnd::Kind::Stopped: break;
  }
  return std::nullopt;
}

NextStep next_step(const SessionResult& r, std::uint32_t& failures, const LinkTimings& t) {
  if (r && (r->kind == StreamEnd::Kind::Closed || r->kind == StreamEnd::Kind::Stopped)) {
    failures = 0;
    return {};
  }
  ++failures;
  const bool rate_limited = !r && api::error_code(r.error()) == "tvRateLimited";
  if (!rate_limited && failures <= 1) return {t.retry_wait, false};
  failures = 0;
  return {std::chrono::milliseconds(0), true};
}

std::chrono::milliseconds TvManager::polling_interval(lib::App& app) const {
  const auto bots = app.state<bot::BotManager>();
  const auto running = bots ? bots->running_config(bot::BotKind::TradingView) : std::nullopt;
  return running && trades_live(*running) ? timings_.poll_live : timings_.poll_paper;
}

void TvManager::record_stream_contact(lib::App& app, std::optional<std::uint64_t> relay_ms) {
  const std::uint64_t wall = app.clock().wall_ms(), mono = app.clock().mono_ms();
  std::lock_guard lk(mu_);
  state_.transport = "stream";
  state_.last_error.reset();
  state_.stream_error.reset();
  state_.last_poll_at = wall;
  if (relay_ms) state_.server_clock = std::pair{*relay_ms, mono};
}

SessionResult TvManager::stream_session(lib::App& app, std::string_view base, std::string_view token,
                                        std::stop_token stop) {
  const auto cursor = with_state([](const TvLinkState& s) { return s.cursor; });
  platform::WipedRequest request;
  request.url = api::relay_url(base, "/events/stream");
  request.headers.emplace_back("Authorization", platform::bearer(token));
  request.headers.emplace_back("Accept", "text/event-stream");
  if (cursor) {
    request.url += "?" + url::form_query({{"after", *cursor}});
    // The cursor is the relay's text: a header cannot carry a line break, the query still carries it.
    if (!has_control(*cursor)) request.headers.emplace_back("Last-Event-ID", *cursor);
  }

  auto parser = api::make_stream_parser();
  int status = 0;
  std::optional<StreamEnd> end;
  const auto fail_with = [&end](std::string code) {
    end = StreamEnd{StreamEnd::Kind::Failed, std::move(code)};
    return false;
  };
  const platform::StreamHandlers handlers{
      .on_head = api::keep_status(status),
      .on_chunk =
          [&](std::string_view chunk) {
            auto events = api::line_splitter(parser, chunk);
            if (!events) return fail_with(std::move(events.error()));
            for (const auto& event : *events) {
              auto frame = api::parse_stream_frame(event);
              if (!frame) return fail_with(std::move(frame.error()));
              const bool has_page = frame->kind == api::StreamFrame::Kind::Events;
              record_stream_contact(app, has_page ? frame->page.now : frame->now);
              if (has_page && !frame->page.events.empty()) {
                std::lock_guard handling(handle_lock_);
                for (const auto& e : frame->page.events) handle_event(app, e);
              }
              if (!link_wanted()) {
                end = StreamEnd{StreamEnd::Kind::Stopped, {}};
                return false;
              }
            }
            return true;
          },
      .idle_timeout = timings_.stream_quiet,
  };
  const auto reply = stream_client_.stream(request, handlers, stop);
  if (end) return *end;
  if (status != 0 && (status < 200 || status > 299)) return std::unexpected(api::status_error(status));
  if (reply) return StreamEnd{StreamEnd::Kind::Closed, {}};
  if (stop.stop_requested()) return StreamEnd{StreamEnd::Kind::Stopped, {}};
  const platform::HttpError& e = reply.error();
  if (status == 0) {
    // A connect attempt that timed out never reached the relay; a head that never came did.
    const bool no_head = e.kind == platform::HttpErrorKind::timeout && e.connected;
    return api::relay_fail(no_head ? "tvTimeout" : "ostrelUnreachable");
  }
  if (e.kind == platform::HttpErrorKind::timeout) return StreamEnd{StreamEnd::Kind::Idle, {}};
  return StreamEnd{StreamEnd::Kind::Failed, "tvStreamRead"};
}

std::chrono::milliseconds TvManager::poll_once(lib::App& app) {
  std::lock_guard handling(handle_lock_);
  const auto interval = polling_interval(app);
  if (!link_wanted()) return interval;
  const auto account = app.state<membership::MembershipManager>();
  if (!account) return interval;
  const auto cursor = with_state([](const TvLinkState& s) { return s.cursor; });
  const std::string base = account->api_base();
  auto page = api::with_session(
      *account, [&](std::string_view token) { return api::fetch_events(client_, base, token, cursor); });
  if (!page) {
    std::string code = api::error_code(page.error());
    if (code != kSignedOut) {
      std::lock_guard lk(mu_);
      state_.last_error = std::move(code);
    }
    return interval;
  }
  {
    const std::uint64_t wall = app.clock().wall_ms(), mono = app.clock().mono_ms();
    std::lock_guard lk(mu_);
    state_.last_error.reset();
    state_.last_poll_at = wall;
    if (!state_.transport) state_.transport = "poll";
    if (page->now) state_.server_clock = std::pair{*page->now, mono};
  }
  for (const auto& e : page->events) handle_event(app, e);
  return page->events.size() >= api::kPageLimit ? std::chrono::milliseconds(0) : interval;
}

void TvManager::stream_supervisor(lib::App& app, std::stop_token stop) {
  using platform::Runtime;
  std::uint32_t failures = 0;
  std::optional<std::uint64_t> poll_until;  // on the monotonic clock
  while (!stop.stop_requested()) {
    if (!link_wanted()) {
      with_state([](TvLinkState& s) { s.transport.reset(); });
      if (!Runtime::sleep_for(stop, timings_.idle_wait)) return;
      continue;
    }
    if (poll_until && app.clock().mono_ms() < *poll_until) {
      if (!Runtime::sleep_for(stop, poll_once(app))) return;
      continue;
    }
    const auto account = app.state<membership::MembershipManager>();
    SessionResult result = api::relay_fail(std::string(kSignedOut));
    if (account) {
      const std::string base = account->api_base();
      result = api::with_session(
          *account, [&](std::string_view token) { return stream_session(app, base, token, stop); });
    }
    if (stop.stop_requested()) return;
    if (signed_out(result)) {
      if (!Runtime::sleep_for(stop, timings_.idle_wait)) return;
      continue;
    }
    {
      const auto message = session_message(result);
      std::lock_guard lk(mu_);
      state_.transport.reset();
      if (message) state_.last_error = state_.stream_error = *message;
    }
    const NextStep next = next_step(result, failures, timings_);
    if (next.poll_window)
      poll_until = app.clock().mono_ms() + static_cast<std::uint64_t>(timings_.poll_window.count());
    if (next.wait.count() > 0 && !Runtime::sleep_for(stop, next.wait)) return;
  }
}

}  // namespace velmora::tvlink
