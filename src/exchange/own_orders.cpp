/*
 * Keeps two mutex-guarded lists, orders placed and protective requests sent, and writes each out
 * as one JSON document. A change is made under the list lock, then write_back prunes, makes the
 * text, takes the delivery lock, frees the list and calls the hook. Until load has installed a
 * hook, changes stay in memory. A failed hand-over sets a flag that flush reads to try again. The
 * free functions at the end tie both hooks to the application's meta store.
 */
#include "exchange/own_orders.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "json/text.hpp"
#include "lib/app.hpp"
#include "exchange/manager.hpp"
#include "exchange/protective_ids.hpp"
#include "store/meta.hpp"

namespace velmora::exchange {
namespace {

// Hands the text to the hook installed now, called outside the hook's lock: whether it was stored, none when no
// hook is installed.
std::optional<bool> hand_over(std::mutex& hook_mu, const std::shared_ptr<const OwnOrders::Hook>& installed,
                              const std::string& text) {
  // The shared pointer is copied under the lock, so the hook stays alive through the call even if
  // another load replaces it meanwhile. The caller's member comes in by reference so that it is
  // read only under that lock.
  std::shared_ptr<const OwnOrders::Hook> hook;
  {
    std::lock_guard hk(hook_mu);
    hook = installed;
  }
  if (!hook || !*hook) return std::nullopt;
  return (*hook)(text);
}

// An order's identity: kind, id and symbol together. The same number as an order and as an algo,
// or on two symbols, counts as two entries.
bool same(const OwnOrder& o, OwnOrderKind kind, std::int64_t id, std::string_view symbol) {
  return o.kind == kind && o.id == id && o.symbol == symbol;
}

// The longest 64-bit values take 20 characters, so 24 are enough and the conversion cannot run out
// of room. No terminator is needed because the end pointer sets the length.
void append_int(std::string& out, auto v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The OwnBook's JSON form, written straight into one string: the whole book goes out on every new order, so
// this runs under the list lock with tens of thousands of entries.
std::string book_text(const std::vector<OwnOrder>& orders) {
  // The names must match the OwnOrder codec, since load reads this text back through it. One entry
  // comes out as {"kind":"order","id":42,"symbol":"BTCUSDT","atMs":1000,"done":false};
  // actualOrderId appears only when it is known.
  std::string out;
  out.reserve(orders.size() * 96 + 16);
  out += R"({"orders":[)";
  for (const OwnOrder& o : orders) {
    // Only before the first entry does the text end in '[', so this puts commas between entries
    // without an index.
    if (out.back() != '[') out += ',';
    out += o.kind == OwnOrderKind::Order ? R"({"kind":"order","id":)" : R"({"kind":"algo","id":)";
    append_int(out, o.id);
    out += R"(,"symbol":)";
    // Plain letters and digits need no escaping and take the quick path; any other symbol goes
    // through the JSON writer. The cast matters because isalnum is undefined for negative char
    // values.
    if (std::ranges::all_of(o.symbol, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      out.append("\"").append(o.symbol).append("\"");
    else
      out += json::to_text(json::Value(o.symbol));
    out += R"(,"atMs":)";
    append_int(out, o.at_ms);
    if (o.actual_order_id) {
      out += R"(,"actualOrderId":)";
      append_int(out, *o.actual_order_id);
    }
    out += o.done ? R"(,"done":true})" : R"(,"done":false})";
  }
  out += "]}";
  return out;
}

}  // namespace

// A repeat of a known order returns early: its first time stays and nothing is written. The linear
// search runs under the list lock.
void OwnOrders::record(OwnOrderKind kind, std::string_view symbol, std::int64_t id, std::uint64_t at_ms) {
  std::unique_lock lk(mu_);
  if (std::ranges::any_of(orders_, [&](const OwnOrder& o) { return same(o, kind, id, symbol); })) return;
  orders_.push_back(OwnOrder{kind, id, std::string(symbol), at_ms, std::nullopt, false});
  write_back(std::move(lk), at_ms);
}

void OwnOrders::mark_algo_done(std::string_view symbol, std::int64_t algo_id,
                               std::optional<std::int64_t> actual_order_id, std::uint64_t now_ms) {
  std::unique_lock lk(mu_);
  const auto it = std::ranges::find_if(
      orders_, [&](const OwnOrder& o) { return same(o, OwnOrderKind::Algo, algo_id, symbol); });
  // A known algo keeps its recorded time, so finishing it does not extend how long it is kept. An
  // unknown one is added as already done, dated with the caller's time.
  if (it != orders_.end()) {
    it->actual_order_id = actual_order_id;
    it->done = true;
  } else {
    orders_.push_back(OwnOrder{OwnOrderKind::Algo, algo_id, std::string(symbol), now_ms, actual_order_id, true});
  }
  write_back(std::move(lk), now_ms);
}

// Takes over the caller's held list lock and frees it before the hook runs, so slow storage does
// not hold that lock during the call. The hook must not call a writing method of the same
// registry, because deliver_mu_ is still held and is not recursive.
void OwnOrders::write_back(std::unique_lock<std::mutex> list_lock, std::uint64_t now_ms) {
  // The cut-off comes from the caller's time so a test clock, or a clock set back, prunes predictably.
  const std::uint64_t cutoff = now_ms > keep_ms_ ? now_ms - keep_ms_ : 0;
  // An entry exactly at the cut-off stays. With a keep time of 1000 and now at 5000, time 4000 is
  // kept and 3999 goes; with now at 800 the cut-off is 0 and nothing goes.
  std::erase_if(orders_, [&](const OwnOrder& o) { return o.at_ms < cutoff; });
  // Before the load nothing is stored, so the book is not written either.
  if (!hooked_.load()) return;
  std::string text = book_text(orders_);
  // Taken before the list is let go, so documents reach the hook in the order they were made and the stored
  // book is always the latest one.
  std::lock_guard order(deliver_mu_);
  list_lock.unlock();
  // With no hook to call, the flag keeps its earlier value; otherwise success clears it and
  // failure sets it for flush.
  if (const auto stored = hand_over(hook_mu_, hook_, text)) unsaved_.store(!*stored);
}

void OwnOrders::flush(std::uint64_t now_ms) {
  std::unique_lock lk(mu_);
  if (!unsaved_.load()) return;
  write_back(std::move(lk), now_ms);
}

// Stored entries come first, and orders recorded before the load follow unless the same identity
// is stored, in which case the stored copy wins. Missing or unreadable text leaves just the early
// ones. They reach the store with the next write.
void OwnOrders::load(const std::optional<std::string>& stored, Hook hook) {
  std::vector<OwnOrder> merged;
  if (stored)
    if (auto book = json::read_text<OwnBook>(*stored)) merged = std::move(book->orders);
  {
    std::lock_guard lk(mu_);
    for (OwnOrder& o : orders_)
      if (std::ranges::none_of(merged, [&](const OwnOrder& m) { return same(m, o.kind, o.id, o.symbol); }))
        merged.push_back(std::move(o));
    orders_ = std::move(merged);
  }
  auto installed = std::make_shared<const Hook>(std::move(hook));
  std::lock_guard hk(hook_mu_);
  hook_ = std::move(installed);
  // Set after the hook is in place, so a writer that sees the flag finds a hook to call.
  hooked_.store(true);
}

void OwnOrders::set_keep_ms(std::uint64_t keep_ms) {
  std::lock_guard lk(mu_);
  keep_ms_ = keep_ms;
}

std::vector<OwnOrder> OwnOrders::snapshot() const {
  std::lock_guard lk(mu_);
  return orders_;
}

namespace {

bool answers(const ProtectiveRequest& r, std::string_view venue, std::string_view symbol, bool take_profit,
             double trigger, double tolerance, std::uint64_t t, std::optional<std::int64_t> order_id) {
  if (r.venue != venue || r.symbol != symbol || r.take_profit != take_profit) return false;
  // Written as a negated comparison so that a NaN trigger or tolerance fails to match.
  if (!(std::fabs(r.trigger - trigger) <= tolerance)) return false;
  // An open request accepts any order id. One already answered by order 7 accepts only 7, and a
  // call without an id does not match it.
  if (r.order_id && order_id != r.order_id) return false;
  // The slack is added on the left because subtracting it from a small unsigned time would wrap. A
  // request made at 100000 accepts order times from 98000 to 115000, both ends included.
  return t + kRequestClockSlackMs >= r.at_ms && t <= r.at_ms + kRequestWindowMs;
}

// An id that is not set compares unequal to every number, so an unanswered request can match by
// its protective id alone.
bool of_any(const ProtectiveRequest& r, std::span<const std::int64_t> ids) {
  return std::ranges::any_of(ids, [&](std::int64_t id) { return r.order_id == id || r.protective_id == id; });
}

}  // namespace

void ProtectiveRequests::record(ProtectiveRequest request) {
  std::unique_lock lk(mu_);
  // The time is read out first, because the request is moved from on the next line. No duplicate
  // check is made: each request is an entry of its own.
  const std::uint64_t now = request.at_ms;
  requests_.push_back(std::move(request));
  write_back(std::move(lk), now);
}

void ProtectiveRequests::answer(std::string_view venue, std::int64_t protective_id, std::int64_t order_id) {
  std::lock_guard lk(mu_);
  // Searched from the newest back, so if a protective id occurs twice the latest request takes the
  // answer. The same answer again leaves pending_ alone and causes no extra write.
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
    if (it->venue == venue && it->protective_id == protective_id) {
      if (it->order_id == order_id) return;
      it->order_id = order_id;
      pending_ = true;
      return;
    }
}

std::optional<ProtectiveRequest> ProtectiveRequests::match(std::string_view venue, std::string_view symbol,
                                                           bool take_profit, double trigger, double tolerance,
                                                           std::uint64_t order_time_ms,
                                                           std::optional<std::int64_t> order_id) const {
  if (order_time_ms == 0) return std::nullopt;
  std::lock_guard lk(mu_);
  // Newest first decides between requests with the same trigger: made at 100000 and 105000, an
  // order timed 106000 fits both and gets the later one. The result is a copy, so it stays valid
  // after the lock is gone.
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
    if (answers(*it, venue, symbol, take_profit, trigger, tolerance, order_time_ms, order_id)) return *it;
  return std::nullopt;
}

std::vector<ProtectiveRequest> ProtectiveRequests::of(std::string_view venue) const {
  std::lock_guard lk(mu_);
  std::vector<ProtectiveRequest> out;
  for (const ProtectiveRequest& r : requests_)
    if (r.venue == venue) out.push_back(r);
  return out;
}

std::size_t ProtectiveRequests::size() const {
  std::lock_guard lk(mu_);
  return requests_.size();
}

void ProtectiveRequests::set_limits(ProtectiveRequestLimits limits) {
  std::lock_guard lk(mu_);
  limits_ = limits;
}

void ProtectiveRequests::prune_symbol(std::string_view venue, std::string_view symbol,
                                      std::span<const std::int64_t> listed_ids,
                                      std::span<const std::int64_t> named_ids, std::uint64_t now_ms) {
  std::unique_lock lk(mu_);
  // Starting from pending_ makes an answer that is not yet written enough reason to write, even if
  // this listing changes nothing.
  bool changed = pending_;
  // Written so that no sum can overflow, whatever time a stored request carries.
  const auto expired = [&](const ProtectiveRequest& r) {
    if (now_ms <= r.at_ms || now_ms - r.at_ms <= kRequestWindowMs) return false;
    // With the default limits a request made at 100000 expires once now is past 715000: 15000 of
    // window plus 600000 of grace.
    return now_ms - r.at_ms - kRequestWindowMs > limits_.unanswered_grace_ms;
  };
  std::erase_if(requests_, [&](ProtectiveRequest& r) {
    if (r.venue != venue || r.symbol != symbol) return false;
    const bool named = of_any(r, named_ids);
    // Only a mark that flips counts as a change, so repeated listings of the same state do not
    // write the list again.
    if (r.named != named) {
      r.named = named;
      changed = true;
    }
    // An answered request that is neither named nor listed goes at once, since its order has left
    // the listing. An unanswered one must also have expired, because its order may not be listed
    // yet.
    const bool drop = !named && !of_any(r, listed_ids) && (r.order_id || expired(r));
    changed = changed || drop;
    return drop;
  });
  // The limits cover all venues and symbols, so a write can be due although this symbol's requests
  // did not change.
  if (!changed && !past_limits(now_ms)) return;
  write_back(std::move(lk), now_ms);
}

// Must agree with the pruning in write_back, or a listing would miss due removals or write for
// nothing. The count rises only for unnamed requests within the age limit: 4096 of them pass, the
// next one returns true.
bool ProtectiveRequests::past_limits(std::uint64_t now_ms) const {
  const std::uint64_t cutoff = now_ms > limits_.keep_ms ? now_ms - limits_.keep_ms : 0;
  std::size_t unnamed = 0;
  for (const ProtectiveRequest& r : requests_)
    if (!r.named && (r.at_ms < cutoff || ++unnamed > limits_.unnamed_kept)) return true;
  return false;
}

void ProtectiveRequests::write_back(std::unique_lock<std::mutex> list_lock, std::uint64_t now_ms) {
  // The cut-off comes from the caller's time so a test clock, or a clock set back, prunes predictably.
  const std::uint64_t cutoff = now_ms > limits_.keep_ms ? now_ms - limits_.keep_ms : 0;
  std::erase_if(requests_, [&](const ProtectiveRequest& r) { return !r.named && r.at_ms < cutoff; });
  // The list keeps the order the requests were made in: the first unnamed ones are the oldest.
  const auto unnamed = static_cast<std::size_t>(std::ranges::count(requests_, false, &ProtectiveRequest::named));
  std::size_t excess = unnamed > limits_.unnamed_kept ? unnamed - limits_.unnamed_kept : 0;
  // With 4099 unnamed requests and a limit of 4096 the excess is 3, so the first three unnamed
  // ones go. Testing for zero before the decrement keeps the unsigned count from wrapping.
  std::erase_if(requests_, [&](const ProtectiveRequest& r) { return !r.named && excess > 0 && excess-- > 0; });
  // Before the load nothing is stored, so the list is not written either.
  if (!hooked_.load()) return;
  std::string text = json::write_text(ProtectiveRequestBook{requests_});
  // The text just made carries the answers. If storing it fails, unsaved_ takes over the duty to
  // write again.
  pending_ = false;
  // Taken before the list is let go, so the stored list is always the latest one.
  std::lock_guard order(deliver_mu_);
  list_lock.unlock();
  if (const auto stored = hand_over(hook_mu_, hook_, text)) unsaved_.store(!*stored);
}

void ProtectiveRequests::flush(std::uint64_t now_ms) {
  std::unique_lock lk(mu_);
  // Two reasons to write: the last text was not stored, or an answer has changed the list since
  // the last text was made.
  if (!unsaved_.load() && !pending_) return;
  write_back(std::move(lk), now_ms);
}

void ProtectiveRequests::load(const std::optional<std::string>& stored, Hook hook) {
  // Unlike the own orders, duplicates here are dropped only when every field is equal, so two
  // requests that differ just in time both stay.
  std::vector<ProtectiveRequest> merged;
  if (stored)
    if (auto book = json::read_text<ProtectiveRequestBook>(*stored)) merged = std::move(book->requests);
  for (const ProtectiveRequest& r : merged)
    if (r.protective_id) protective_ids::seen(*r.protective_id);
  {
    std::lock_guard lk(mu_);
    // Requests made before the load (none in the application) come after the stored ones.
    for (ProtectiveRequest& r : requests_)
      if (std::ranges::find(merged, r) == merged.end()) merged.push_back(std::move(r));
    requests_ = std::move(merged);
  }
  auto installed = std::make_shared<const Hook>(std::move(hook));
  std::lock_guard hk(hook_mu_);
  hook_ = std::move(installed);
  hooked_.store(true);
}

}  // namespace velmora::exchange

namespace velmora::exchange::own_orders {

void record(OwnOrders& registry, OwnOrderKind kind, std::string_view symbol, std::int64_t id, std::uint64_t at_ms) {
  registry.record(kind, symbol, id, at_ms);
}

void mark_algo_done(OwnOrders& registry, std::string_view symbol, std::int64_t algo_id,
                    std::optional<std::int64_t> actual_order_id, std::uint64_t now_ms) {
  registry.mark_algo_done(symbol, algo_id, actual_order_id, now_ms);
}

void load(OwnOrders& registry, const std::optional<std::string>& stored, OwnOrders::Hook hook) {
  registry.load(stored, std::move(hook));
}

std::vector<OwnOrder> snapshot(const OwnOrders& registry) { return registry.snapshot(); }

// Without a data folder or a store this reports success, so the registry does not keep the book
// marked as unsaved and flush has nothing to repeat.
Status persist(lib::App& app, const std::string& json) {
  if (!app.data_dir()) return {};
  const auto store = app.state<store::StoreManager>();
  return store ? store::meta::set(*store, kOwnOrdersKey, json) : Status{};
}

void load_at_setup(lib::App& app, std::function<void(std::string_view key, const Status&)> outcome) {
  const auto manager = app.state<ExchangeManager>();
  const auto store = app.state<store::StoreManager>();
  // Returning here installs neither hook, so both lists go on working in memory and write nothing.
  if (!manager || !store || !app.data_dir()) return;
  std::optional<std::string> stored;
  if (auto value = store::meta::get(*store, kOwnOrdersKey)) stored = std::move(*value);
  // The hook holds the application by reference, so the application must outlive every write of
  // the registry. Its return value decides whether flush tries again.
  manager->own_orders().load(stored, [&app, outcome](const std::string& text) {
    const Status written = persist(app, text);
    if (outcome) outcome(kOwnOrdersKey, written);
    return written.has_value();
  });
  std::optional<std::string> requests;
  if (auto value = store::meta::get(*store, kProtectiveRequestsKey)) requests = std::move(*value);
  // The outcome callback is moved here as its last use; the first hook took a copy. The store is
  // looked up at each write, so the hook itself keeps no handle to it.
  manager->protective_requests().load(requests, [&app, outcome = std::move(outcome)](const std::string& text) {
    const auto s = app.state<store::StoreManager>();
    const Status written = s ? store::meta::set(*s, kProtectiveRequestsKey, text) : Status{};
    if (outcome) outcome(kProtectiveRequestsKey, written);
    return written.has_value();
  });
}

}  // namespace velmora::exchange::own_orders
