#include "signal/manager.hpp"

#include <algorithm>
#include <limits>

#include "signal/time.hpp"

namespace velmora::signal {
namespace {

std::uint32_t secs_since(std::uint64_t now, std::uint64_t then) {
  const std::uint64_t ms = now > then ? now - then : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms / 1000, std::numeric_limits<std::uint32_t>::max()));
}

platform::HttpClientOptions with_timeout(std::optional<std::chrono::milliseconds> t) {
  platform::HttpClientOptions o;
  o.timeout = t;
  return o;
}

}  // namespace

std::string_view to_string(StreamPhase phase) {
  switch (phase) {
    case StreamPhase::Idle: return "idle";
    case StreamPhase::Connecting: return "connecting";
    case StreamPhase::Live: return "live";
    case StreamPhase::Retrying: return "retrying";
    case StreamPhase::Down: break;
  }
  return "down";
}

std::string_view reason_code(VetoNoticeKind kind) {
  switch (kind) {
    case VetoNoticeKind::Invalidated: return "ostrelVeto";
    case VetoNoticeKind::Superseded: return "superseded";
    case VetoNoticeKind::ParseError: return "signalParseError";
    case VetoNoticeKind::Regime: return "vetoedByRegime";
    case VetoNoticeKind::Resolved: break;
  }
  return "signalResolved";
}

SignalManager::SignalManager(Options options)
    : clock_(options.clock ? *options.clock : platform::SystemClock::instance()),
      timings_(options.timings),
      ticket_http_(with_timeout(timings_.ticket_timeout)),
      backfill_http_(with_timeout(timings_.backfill_timeout)),
      stream_http_(with_timeout(std::nullopt)) {}

// ---- status and phases ---------------------------------------------------------------------------------------

SignalStatus SignalManager::status() const {
  SignalStatus s;
  if (const auto last = last_message_ms_.load(std::memory_order_relaxed)) s.last_signal_secs = secs_since(now_ms(), last);
  if (const auto latency = latency_ms_.load(std::memory_order_relaxed))
    s.latency_ms = static_cast<std::uint32_t>(latency);
  std::uint64_t since = 0;
  {
    std::lock_guard lk(status_mu_);
    s.phase = phase_;
    since = phase_since_ms_;
    s.last_error = last_error_;
  }
  s.connected = s.phase == StreamPhase::Live;
  if (s.phase == StreamPhase::Connecting || s.phase == StreamPhase::Retrying || s.phase == StreamPhase::Down)
    s.not_live_secs = secs_since(now_ms(), since);
  return s;
}

void SignalManager::set_connecting() {
  std::lock_guard lk(status_mu_);
  switch (phase_) {
    case StreamPhase::Idle:
    case StreamPhase::Live:
      phase_ = StreamPhase::Connecting;
      phase_since_ms_ = now_ms();
      last_error_.reset();
      break;
    case StreamPhase::Down:
      phase_ = StreamPhase::Retrying;
      break;
    case StreamPhase::Connecting:
    case StreamPhase::Retrying:
      break;
  }
}

void SignalManager::set_live() {
  std::lock_guard lk(status_mu_);
  phase_ = StreamPhase::Live;
  phase_since_ms_ = now_ms();
  last_error_.reset();
}

void SignalManager::set_error(const client::StreamError& e) {
  std::lock_guard lk(status_mu_);
  if (phase_ == StreamPhase::Idle || phase_ == StreamPhase::Live) phase_since_ms_ = now_ms();
  phase_ = StreamPhase::Retrying;
  last_error_ = client::stream_error_text(e);
}

void SignalManager::set_closed() {
  std::lock_guard lk(status_mu_);
  if (phase_ != StreamPhase::Live) return;
  phase_ = StreamPhase::Retrying;
  phase_since_ms_ = now_ms();
  last_error_ = "streamClosed";
}

void SignalManager::set_no_token() {
  std::lock_guard lk(status_mu_);
  if (phase_ == StreamPhase::Idle || phase_ == StreamPhase::Live) phase_since_ms_ = now_ms();
  phase_ = StreamPhase::Down;
  last_error_ = "noAccessToken";
}

void SignalManager::set_idle() {
  std::lock_guard lk(status_mu_);
  phase_ = StreamPhase::Idle;
  phase_since_ms_ = 0;
  last_error_.reset();
}

// ---- the signal list -----------------------------------------------------------------------------------------

std::vector<Signal> SignalManager::recent() const { return *recent_shared(); }

std::shared_ptr<const std::vector<Signal>> SignalManager::recent_shared() const {
  std::lock_guard lk(list_mu_);
  if (!recent_cache_) recent_cache_ = std::make_shared<const std::vector<Signal>>(sorted_recent(list_));
  return recent_cache_;
}

std::optional<std::string> SignalManager::symbol_of_id(std::string_view id) const {
  std::lock_guard lk(list_mu_);
  return signal::symbol_of_id(list_, id);
}

SignalState SignalManager::signal_state(const Signal& s, std::uint64_t now) const {
  const std::uint64_t created = created_ms(s);
  std::lock_guard lk(pending_mu_);
  const auto& p = pending_;
  if (std::find(p.resolved_ids.begin(), p.resolved_ids.end(), s.id) != p.resolved_ids.end())
    return SignalState::Resolved;
  if (p.taken_ms == 0 || (now > p.taken_ms ? now - p.taken_ms : 0) > kSnapshotStaleMs) return SignalState::Unknown;
  if (p.page_ids.contains(s.id)) return SignalState::Open;
  if (created + kResolveGraceMs > p.taken_ms) return SignalState::Open;
  if (created < p.coverage_floor) return SignalState::Unknown;
  return SignalState::Resolved;
}

void SignalManager::upsert_signal(SignalItem item) {
  if (!item) {
    auto& r = item.error();
    push_notice({.id = std::move(r.id), .symbol = std::move(r.symbol), .detail = std::move(r.message),
                 .kind = VetoNoticeKind::ParseError});
    return;
  }
  const std::uint64_t now = now_ms();
  if (const auto expires = time::parse_ts_ms(item->expires_at); expires && now >= *expires) return;
  InsertResult result;
  {
    std::lock_guard lk(list_mu_);
    result = insert_signal(list_, std::move(*item), now);
    recent_cache_.reset();
  }
  for (auto& s : result.superseded)
    push_notice({.id = std::move(s.id), .symbol = std::move(s.symbol), .kind = VetoNoticeKind::Superseded});
  touch();
}

void SignalManager::apply_backfill(const backfill::BackfillPage& page, std::uint64_t taken_ms) {
  const auto summary = backfill::summarize_page(page);

  std::vector<const SignalItem*> order;
  for (const auto& item : page.signals) order.push_back(&item);
  std::stable_sort(order.begin(), order.end(), [](const SignalItem* a, const SignalItem* b) {
    if (!*a || !*b) return !*a && *b;  // rejections first
    return created_ms(**a) < created_ms(**b);
  });
  for (const auto* item : order) upsert_signal(*item);

  std::vector<std::pair<std::string, std::uint64_t>> held;
  {
    std::lock_guard lk(list_mu_);
    held = held_ids(list_);
  }
  std::vector<std::string> resolved;
  {
    std::lock_guard lk(pending_mu_);
    auto& p = pending_;
    p.page_ids = std::unordered_set<std::string>(summary.ids.begin(), summary.ids.end());
    p.taken_ms = taken_ms;
    p.coverage_floor = summary.complete ? 0 : summary.oldest_created_ms.value_or(std::numeric_limits<std::uint64_t>::max());
    for (auto& [id, created] : held) {
      if (created < p.coverage_floor || created + kResolveGraceMs > taken_ms || p.page_ids.contains(id)) continue;
      if (std::find(p.resolved_ids.begin(), p.resolved_ids.end(), id) == p.resolved_ids.end()) {
        while (p.resolved_ids.size() >= kMaxResolvedIds) p.resolved_ids.pop_front();
        p.resolved_ids.push_back(id);
      }
      resolved.push_back(std::move(id));
    }
  }
  if (resolved.empty()) return;
  std::vector<Signal> taken;
  {
    std::lock_guard lk(list_mu_);
    taken = take_by_ids(list_, resolved);
    recent_cache_.reset();
  }
  for (auto& s : taken)
    push_notice({.id = std::move(s.id), .symbol = std::move(s.symbol), .kind = VetoNoticeKind::Resolved});
}

// ---- notices and rings ---------------------------------------------------------------------------------------

void SignalManager::push_notice(VetoNotice notice) {
  std::lock_guard lk(notices_mu_);
  while (notices_.size() >= kMaxNotices) notices_.pop_front();
  notices_.push_back(std::move(notice));
}

std::vector<VetoNotice> SignalManager::take_notices() {
  std::lock_guard lk(notices_mu_);
  std::vector<VetoNotice> out(std::make_move_iterator(notices_.begin()), std::make_move_iterator(notices_.end()));
  notices_.clear();
  return out;
}

bool SignalManager::remember_vetoed(const std::string& id) {
  std::lock_guard lk(vetoed_mu_);
  if (std::find(vetoed_ids_.begin(), vetoed_ids_.end(), id) != vetoed_ids_.end()) return false;
  while (vetoed_ids_.size() >= veto::kMaxVetoedIds) vetoed_ids_.pop_front();
  vetoed_ids_.push_back(id);
  ++veto_version_;
  return true;
}

bool SignalManager::is_vetoed(std::string_view id) const {
  std::lock_guard lk(vetoed_mu_);
  return std::find(vetoed_ids_.begin(), vetoed_ids_.end(), id) != vetoed_ids_.end();
}

bool SignalManager::push_regime_event(RegimeVetoEvent event) {
  std::lock_guard lk(regime_mu_);
  for (const auto& e : regime_vetoes_)
    if (e.signal_id == event.signal_id) return false;
  while (regime_vetoes_.size() >= veto::kMaxRegimeVetoes) regime_vetoes_.pop_front();
  regime_vetoes_.push_back(std::move(event));
  ++veto_version_;
  return true;
}

std::optional<RegimeVetoEvent> SignalManager::regime_veto_for(std::string_view id) const {
  std::lock_guard lk(regime_mu_);
  for (const auto& e : regime_vetoes_)
    if (e.signal_id == id) return e;
  return std::nullopt;
}

void SignalManager::set_veto_close_task(VetoCloseTask task) {
  std::lock_guard lk(veto_task_mu_);
  veto_close_ = std::move(task);
}

}  // namespace velmora::signal
