// The stream task and one stream session of the SignalManager.
#include <thread>

#include "json/outside.hpp"
#include "lib/app.hpp"
#include "membership/manager.hpp"
#include "platform/secret.hpp"
#include "signal/manager.hpp"

namespace velmora::signal {
namespace {

using client::StreamError;
using client::StreamErrorKind;

constexpr std::size_t kMaxTicketBody = 64u << 10;

VetoNotice rejection_notice(std::string reason) {
  return {.symbol = std::string(client::kNoText), .detail = std::move(reason), .kind = VetoNoticeKind::ParseError};
}

}  // namespace

// ---- the switch and the task ---------------------------------------------------------------------------------

void SignalManager::start_stream(lib::App& app) {
  lib::App* none = nullptr;
  app_.compare_exchange_strong(none, &app);
  {
    std::lock_guard lk(flag_mu_);
    run_flag_ = true;
    ++flag_version_;
  }
  flag_cv_.notify_all();
  if (stream_started_.exchange(true)) return;
  app.runtime().spawn_loop("signal-stream",
                           [self = shared_from_this(), &app](std::stop_token st) { self->stream_task(app, st); });
}

void SignalManager::stop() {
  {
    std::lock_guard lk(flag_mu_);
    run_flag_ = false;
    ++flag_version_;
    session_stop_.request_stop();
  }
  flag_cv_.notify_all();
  set_idle();
}

bool SignalManager::stream_wanted() const { return read_flag().first; }

std::pair<bool, std::uint64_t> SignalManager::read_flag() const {
  std::lock_guard lk(flag_mu_);
  return {run_flag_, flag_version_};
}

void SignalManager::wait_flag_change(std::uint64_t seen, std::optional<std::chrono::milliseconds> wait,
                                     std::stop_token st) {
  std::unique_lock lk(flag_mu_);
  const auto changed = [&] { return flag_version_ != seen; };
  if (wait) flag_cv_.wait_for(lk, st, *wait, changed);
  else flag_cv_.wait(lk, st, changed);
}

void SignalManager::stream_task(lib::App& app, std::stop_token st) {
  while (!st.stop_requested()) {
    const auto [run, version] = read_flag();
    if (!run) {
      set_idle();
      ++switch_off_waits_;
      wait_flag_change(version, std::nullopt, st);
      continue;
    }
    const auto membership = app.state<membership::MembershipManager>();
    const auto token = membership ? membership->valid_access_token() : std::nullopt;
    if (!token) {
      set_no_token();
      wait_flag_change(version, timings_.retry, st);
      continue;
    }
    set_connecting();

    std::stop_source session;
    {
      std::lock_guard lk(flag_mu_);
      session_stop_ = session;
      if (!run_flag_) session.request_stop();
    }
    std::optional<StreamError> ended;
    {
      std::stop_callback on_shutdown(st, [session]() mutable { session.request_stop(); });
      ended = run_session(membership->api_base(), token->view(), session.get_token());
    }
    set_closed();
    if (ended && ended->unauthorized() && !session.stop_requested()) membership->refresh_after_rejection(token->view());

    const auto [still_on, seen] = read_flag();
    if (still_on) wait_flag_change(seen, timings_.retry, st);
  }
}

// ---- one session ---------------------------------------------------------------------------------------------

std::optional<StreamError> SignalManager::run_session(std::string_view base, std::string_view token,
                                                      std::stop_token stop) {
  const auto ended = [&](StreamError e) -> std::optional<StreamError> {
    if (stop.stop_requested()) return std::nullopt;  // dropped by a disconnect: nothing is recorded
    set_error(e);
    return e;
  };

  // The ticket, its round trip measured at the reply head.
  platform::WipedRequest ticket_request(
      platform::HttpRequest::json("POST", std::string(base) + std::string(client::kTicketPath), json::Value::object()));
  ticket_request.headers.emplace_back("Authorization", platform::bearer(token));
  const auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point head_at;
  int ticket_status = 0;
  std::string ticket_body;
  platform::StreamHandlers ticket_handlers{
      .on_head =
          [&](const platform::HttpResponse& head) {
            head_at = std::chrono::steady_clock::now();
            ticket_status = head.status;
            return head.ok();
          },
      .on_chunk =
          [&](std::string_view chunk) {
            if (ticket_body.size() + chunk.size() > kMaxTicketBody) return false;
            ticket_body.append(chunk);
            return true;
          },
  };
  const auto ticket_reply = ticket_http_.stream(ticket_request, ticket_handlers, stop);
  if (ticket_status == 0) return ended({StreamErrorKind::TicketNetwork});
  if (ticket_status < 200 || ticket_status > 299) return ended({StreamErrorKind::TicketRefused, ticket_status});
  if (!ticket_reply) return ended({StreamErrorKind::TicketMalformed});
  const auto ticket = client::parse_ticket(ticket_body);
  if (!ticket) return ended({StreamErrorKind::TicketMalformed});
  if (stop.stop_requested()) return std::nullopt;

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(head_at - started).count();
  latency_ms_.store(static_cast<std::uint32_t>(elapsed), std::memory_order_relaxed);
  set_live();

  // The backfills, pending before vetoed; a failure becomes a notice and the session goes on.
  const std::uint64_t t0 = now_ms();
  if (auto page = backfill::fetch(backfill_http_, base, stop)) apply_backfill(*page, t0);
  else if (!stop.stop_requested()) push_notice(rejection_notice(page.error()));
  if (auto vetoed = backfill::fetch_vetoed(backfill_http_, base, stop)) veto::apply_vetoed_page(*this, *vetoed);
  else if (!stop.stop_requested()) push_notice(rejection_notice(vetoed.error()));
  if (stop.stop_requested()) return std::nullopt;

  auto url = client::stream_url(base, *ticket);
  if (!url) return ended(url.error());

  std::optional<StreamError> result;
  {
    // The periodic backfill beside the stream, ended with it wherever it stands.
    std::jthread periodic([this, base = std::string(base)](std::stop_token pst) { periodic_backfill(base, pst); });
    std::stop_callback drop(stop, [&periodic] { periodic.request_stop(); });
    result = read_stream(*url, stop);
  }
  if (result) return ended(*result);
  return std::nullopt;
}

void SignalManager::periodic_backfill(std::string base, std::stop_token stop) {
  ++periodic_running_;
  struct Leave {
    std::atomic<int>& n;
    ~Leave() { --n; }
  } leave{periodic_running_};
  while (platform::Runtime::sleep_for(stop, timings_.backfill_every)) {
    const std::uint64_t taken = now_ms();
    auto page = backfill::fetch(backfill_http_, base, stop);
    if (stop.stop_requested()) return;  // a page whose merge has not begun is dropped
    if (page) apply_backfill(*page, taken);
  }
}

std::optional<StreamError> SignalManager::read_stream(const std::string& url, std::stop_token stop) {
  auto parser = client::make_parser();
  int status = 0;
  bool oversized = false;
  platform::StreamHandlers handlers{
      .on_head =
          [&](const platform::HttpResponse& head) {
            status = head.status;
            return head.ok();
          },
      .on_chunk =
          [&](std::string_view chunk) {
            auto events = client::next_event(parser, chunk);
            if (!events) {
              oversized = true;
              return false;
            }
            for (const auto& e : *events) handle_event(e);
            return true;
          },
      // Also bounds the wait for the reply head, so a server that accepts and never answers cannot keep a
      // session that already shows live.
      .idle_timeout = timings_.idle,
  };
  platform::HttpRequest request;
  request.url = url;
  const auto reply = stream_http_.stream(request, handlers, stop);
  if (oversized) return StreamError{StreamErrorKind::StreamOversized};
  if (status == 0) return StreamError{StreamErrorKind::StreamNetwork};
  if (status < 200 || status > 299) return StreamError{StreamErrorKind::StreamRefused, status};
  if (reply) return std::nullopt;
  if (reply.error().kind == platform::HttpErrorKind::timeout) return StreamError{StreamErrorKind::StreamIdle};
  return StreamError{StreamErrorKind::StreamRead};
}

void SignalManager::handle_event(const client::StreamEvent& event) {
  switch (event.kind) {
    case client::SseEventKind::Signal: {
      auto v = json::read_lenient(event.data);
      if (!v) {
        upsert_signal(std::unexpected(client::SignalRejection{"", std::string(client::kNoText), v.error()}));
        break;
      }
      upsert_signal(client::parse_signal(*v));
      break;
    }
    case client::SseEventKind::Heartbeat:
      touch();
      break;
    case client::SseEventKind::Invalidation:
      veto::record_veto(*this, event.data);
      break;
    case client::SseEventKind::Veto:
      veto::apply_regime_veto(*this, event.data);
      break;
    case client::SseEventKind::Other:
      break;
  }
}

void SignalManager::start_veto_close(const RegimeVetoEvent& event) {
  lib::App* app = app_.load();
  VetoCloseTask task;
  {
    std::lock_guard lk(veto_task_mu_);
    task = veto_close_;
  }
  if (!app || !task) return;
  app->runtime().spawn([app, task = std::move(task), event] { task(*app, event); });
}

}  // namespace velmora::signal
