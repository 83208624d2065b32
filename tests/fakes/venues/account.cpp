#include "fakes/venues/account.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmora::fakes::venues {

void VenueAccount::set_clock(std::optional<std::uint64_t> now_ms) {
  std::lock_guard lk(mu_);
  clock_ = now_ms;
}

std::uint64_t VenueAccount::now() const {
  std::lock_guard lk(mu_);
  return now_locked();
}

std::uint64_t VenueAccount::now_locked() const {
  if (clock_) return *clock_;
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(now.count());
}

void VenueAccount::set_price(const std::string& symbol, double price) {
  std::lock_guard lk(mu_);
  prices_[symbol] = price;
  fire_crossed(symbol, now_locked());
}

double VenueAccount::price(const std::string& symbol) const {
  std::lock_guard lk(mu_);
  const auto it = prices_.find(symbol);
  return it == prices_.end() ? 0.0 : it->second;
}

void VenueAccount::set_position(const std::string& symbol, double size, double entry) {
  std::lock_guard lk(mu_);
  positions_[symbol] = Position{size, entry, 0.0, 0.0};
}

VenueAccount::Position VenueAccount::position(const std::string& symbol) const {
  std::lock_guard lk(mu_);
  const auto it = positions_.find(symbol);
  return it == positions_.end() ? Position{} : it->second;
}

VenueAccount::Position VenueAccount::read_position(const std::string& symbol) {
  std::lock_guard lk(mu_);
  if (int& lagging = lagging_reads_[symbol]; lagging > 0)
    if (const auto was = before_fill_.find(symbol); was != before_fill_.end()) {
      --lagging;
      return was->second;
    }
  const auto it = positions_.find(symbol);
  return it == positions_.end() ? Position{} : it->second;
}

void VenueAccount::lag_position_reads(const std::string& symbol, int reads) {
  std::lock_guard lk(mu_);
  lagging_reads_[symbol] = reads;
}

void VenueAccount::plan_fills(std::vector<double> shares) {
  std::lock_guard lk(mu_);
  fill_plan_.assign(shares.begin(), shares.end());
}

void VenueAccount::leave_rest_open() {
  std::lock_guard lk(mu_);
  rest_open_ = true;
}

void VenueAccount::fill_rest(const std::string& symbol, std::uint64_t now) {
  std::lock_guard lk(mu_);
  const double px = prices_[symbol];
  for (Order& o : orders_) {
    const double rest = o.qty - o.filled;
    if (o.symbol != symbol || o.status != "open" || o.trigger_order || !(rest > 0) || !(px > 0)) continue;
    apply_fill(o.symbol, o.side, rest, px);
    trades_.push_back(Trade{std::to_string(++next_id_), o.id, o.client_id, o.symbol, o.side, px, rest,
                            rest * px * commission_rate_, now});
    o.avg = (o.avg * o.filled + px * rest) / o.qty;
    o.filled = o.qty;
    o.status = "filled";
    o.update_time = now;
  }
}

void VenueAccount::set_commission_rate(double rate) {
  std::lock_guard lk(mu_);
  commission_rate_ = rate;
}

void VenueAccount::set_balance(double wallet) {
  std::lock_guard lk(mu_);
  balance_ = wallet;
}

double VenueAccount::balance() const {
  std::lock_guard lk(mu_);
  return balance_;
}

std::optional<VenueAccount::Order> VenueAccount::place(const std::string& symbol, const std::string& side, double qty,
                                                       bool reduce_only, const std::string& client_id,
                                                       std::optional<double> trigger, bool rises, std::string kind,
                                                       std::uint64_t now) {
  std::lock_guard lk(mu_);
  if (!client_id.empty())
    for (const Order& o : orders_)
      if (o.client_id == client_id) return std::nullopt;
  Order o;
  o.id = std::to_string(++next_id_);
  o.client_id = client_id;
  o.symbol = symbol;
  o.side = side;
  o.qty = qty;
  o.reduce_only = reduce_only;
  o.time = o.update_time = now;
  o.kind = std::move(kind);
  if (trigger) {
    o.trigger_order = true;
    o.trigger = *trigger;
    o.rises = rises;
    orders_.push_back(o);
    return o;
  }
  double share = 1.0;
  if (!fill_plan_.empty()) {
    share = fill_plan_.front();
    fill_plan_.pop_front();
  }
  orders_.push_back(fill(std::move(o), share, now));
  return orders_.back();
}

std::optional<VenueAccount::Order> VenueAccount::place_whole(const std::string& symbol, double trigger,
                                                             bool take_profit, std::uint64_t now) {
  const Position pos = position(symbol);
  if (pos.size == 0) return std::nullopt;
  const bool is_long = pos.size > 0;
  // A long's stop fires on a fall, its take-profit on a rise; a short's the other way round.
  auto placed = place(symbol, is_long ? "sell" : "buy", std::fabs(pos.size), true, "", trigger,
                      take_profit == is_long, take_profit ? "take" : "stop", now);
  if (!placed) return std::nullopt;
  std::lock_guard lk(mu_);
  for (Order& o : orders_)
    if (o.id == placed->id) o.closes_position = true;
  placed->closes_position = true;
  return placed;
}

VenueAccount::Order VenueAccount::fill(Order o, double share, std::uint64_t now) {
  const double px = prices_[o.symbol];
  const Position pos = positions_[o.symbol];
  double qty = o.qty * share;
  // A reduce-only order never turns the position.
  if (o.reduce_only) qty = std::min(qty, std::fabs(pos.size));
  if (qty > 0 && px > 0) {
    o.filled = qty;
    o.avg = px;
    apply_fill(o.symbol, o.side, qty, px);
    trades_.push_back(Trade{std::to_string(++next_id_), o.id, o.client_id, o.symbol, o.side, px, qty,
                            qty * px * commission_rate_, now});
  }
  o.status = o.filled >= o.qty ? "filled" : (o.filled > 0 ? "open" : "canceled");
  // A market order that filled in part leaves no rest on the book, unless the test keeps it working.
  if (o.status == "open" && !(rest_open_ && !o.trigger_order)) o.status = "canceled";
  o.update_time = now;
  return o;
}

void VenueAccount::apply_fill(const std::string& symbol, const std::string& side, double qty, double price) {
  Position& p = positions_[symbol];
  before_fill_[symbol] = p;
  const double delta = side == "buy" ? qty : -qty;
  const double next = p.size + delta;
  if (p.size == 0 || (p.size > 0) == (delta > 0)) {
    p.entry = (std::fabs(p.size) * p.entry + qty * price) / std::fabs(next);
  } else if ((next > 0) != (p.size > 0) && next != 0) {
    p.entry = price;
  }
  p.size = std::fabs(next) < 1e-12 ? 0.0 : next;
  if (p.size == 0) p = Position{};
}

void VenueAccount::fire_crossed(const std::string& symbol, std::uint64_t now) {
  const double px = prices_[symbol];
  for (Order& o : orders_) {
    if (o.symbol != symbol || o.status != "open" || !o.trigger_order) continue;
    if (o.rises ? px >= o.trigger : px <= o.trigger) {
      if (o.closes_position) o.qty = std::fabs(positions_[symbol].size);
      Order done = fill(o, 1.0, now);
      done.trigger_order = true;
      o = done;
    }
  }
  Position& p = positions_[symbol];
  if (p.size == 0) return;
  const bool hit_stop = p.stop_loss > 0 && (p.size > 0 ? px <= p.stop_loss : px >= p.stop_loss);
  const bool hit_take = p.take_profit > 0 && (p.size > 0 ? px >= p.take_profit : px <= p.take_profit);
  if (!hit_stop && !hit_take) return;
  Order o;
  o.id = std::to_string(++next_id_);
  o.symbol = symbol;
  o.side = p.size > 0 ? "sell" : "buy";
  o.qty = std::fabs(p.size);
  o.reduce_only = true;
  o.trigger_order = true;
  o.kind = hit_stop ? "stop" : "take";
  o.trigger = hit_stop ? p.stop_loss : p.take_profit;
  // Made when the level was set, it ends now.
  o.time = hit_stop ? p.stop_loss_at : p.take_profit_at;
  orders_.push_back(fill(std::move(o), 1.0, now));
}

bool VenueAccount::cancel(const std::string& id, bool by_client, std::uint64_t now) {
  std::lock_guard lk(mu_);
  for (Order& o : orders_)
    if ((by_client ? o.client_id : o.id) == id && o.status == "open") {
      o.status = "canceled";
      o.update_time = now;
      return true;
    }
  return false;
}

std::vector<VenueAccount::Order> VenueAccount::cancel_all(const std::string& symbol, std::optional<bool> trigger_orders,
                                                          std::uint64_t now) {
  std::lock_guard lk(mu_);
  std::vector<Order> out;
  for (Order& o : orders_)
    if (o.symbol == symbol && o.status == "open" && (!trigger_orders || *trigger_orders == o.trigger_order)) {
      o.status = "canceled";
      o.update_time = now;
      out.push_back(o);
    }
  return out;
}

bool VenueAccount::set_position_stops(const std::string& symbol, std::optional<double> stop_loss,
                                      std::optional<double> take_profit) {
  std::lock_guard lk(mu_);
  Position& p = positions_[symbol];
  const bool same = (!stop_loss || *stop_loss == p.stop_loss) && (!take_profit || *take_profit == p.take_profit);
  const std::uint64_t now = now_locked();
  if (stop_loss && *stop_loss != p.stop_loss) {
    p.stop_loss = *stop_loss;
    p.stop_loss_at = now;
  }
  if (take_profit && *take_profit != p.take_profit) {
    p.take_profit = *take_profit;
    p.take_profit_at = now;
  }
  return !same;
}

void VenueAccount::set_leverage(const std::string& symbol, int leverage) {
  std::lock_guard lk(mu_);
  leverage_[symbol] = leverage;
}

std::optional<int> VenueAccount::leverage(const std::string& symbol) const {
  std::lock_guard lk(mu_);
  const auto it = leverage_.find(symbol);
  if (it == leverage_.end()) return std::nullopt;
  return it->second;
}

void VenueAccount::set_isolated(bool isolated) {
  std::lock_guard lk(mu_);
  isolated_ = isolated;
}

bool VenueAccount::isolated() const {
  std::lock_guard lk(mu_);
  return isolated_;
}

std::vector<VenueAccount::Order> VenueAccount::orders() const {
  std::lock_guard lk(mu_);
  return orders_;
}

std::vector<VenueAccount::Order> VenueAccount::open_orders(const std::string& symbol) const {
  std::lock_guard lk(mu_);
  std::vector<Order> out;
  for (const Order& o : orders_)
    if (o.symbol == symbol && o.status == "open") out.push_back(o);
  return out;
}

std::optional<VenueAccount::Order> VenueAccount::find(const std::string& id, bool by_client) const {
  std::lock_guard lk(mu_);
  for (const Order& o : orders_)
    if ((by_client ? o.client_id : o.id) == id) return o;
  return std::nullopt;
}

std::vector<VenueAccount::Trade> VenueAccount::trades(const std::string& symbol, std::uint64_t since) const {
  std::lock_guard lk(mu_);
  std::vector<Trade> out;
  for (const Trade& t : trades_)
    if (t.symbol == symbol && t.time >= since) out.push_back(t);
  return out;
}

void VenueAccount::add_fault(const std::string& route, Fault fault) {
  std::lock_guard lk(mu_);
  faults_[route].push_back(std::move(fault));
}

std::optional<Fault> VenueAccount::take_fault(const std::string& route) {
  std::lock_guard lk(mu_);
  auto it = faults_.find(route);
  if (it == faults_.end() || it->second.empty()) return std::nullopt;
  Fault f = std::move(it->second.front());
  it->second.pop_front();
  return f;
}

bool VenueAccount::has_fault(const std::string& route) const {
  std::lock_guard lk(mu_);
  const auto it = faults_.find(route);
  return it != faults_.end() && !it->second.empty();
}

}  // namespace velmora::fakes::venues
