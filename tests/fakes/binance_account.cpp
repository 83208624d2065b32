/*
 * Keeps one futures account in memory and answers order, account and history requests from it. A
 * request enters through handle, which may hold it, refuse it or alter its reply, and in between
 * passes it to apply, which reads or changes the state. Market orders, fired conditional orders
 * and fills made by a test all go through fill_market, and from there through trade, which moves
 * the position, the wallet and the trade list. A new price does the same by way of fire_crossed.
 * Public methods take mu_ to reach this state, while fill_market, trade, fill_rest_of,
 * fire_crossed and apply expect the caller to hold it. Orders, conditional orders and trades draw
 * their ids from one counter, next_id_, so an id is never shared between them.
 */
#include <utility>
#include "fakes/binance_account.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "fakes/exchange_prices.hpp"

namespace velmora::fakes {
namespace {

using Json = nlohmann::ordered_json;

// An error in the exchange's form: HTTP 400 with a negative code and a text in the body.
FakeReply refuse(int code, const std::string& msg) { return {400, Json{{"code", code}, {"msg", msg}}.dump()}; }

// Amounts go out as strings with eight decimals, so 0.1 becomes "0.10000000".
std::string dec(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8f", v);
  return buf;
}

// Keeps quantities on a grid of eight decimals. Without it 0.1 + 0.2 - 0.3 leaves about 5.6e-17,
// and a closed position would not compare equal to 0.0.
double round8(double v) { return std::round(v * 1e8) / 1e8; }

// The whole text has to be a finite number: "", "12x" and "inf" all give nullopt. That lets
// callers tell a missing parameter from a zero.
std::optional<double> number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The order type is derived from limit_price: above zero the order reads as LIMIT, otherwise as
// MARKET. cumQuote is likewise computed, as executed quantity times average price.
Json order_json(const FakeFuturesAccount::Order& o) {
  return Json{{"orderId", o.id},
              {"symbol", o.symbol},
              {"status", o.status},
              {"clientOrderId", o.client_id},
              {"price", dec(o.limit_price)},
              {"avgPrice", dec(o.avg)},
              {"origQty", dec(o.orig_qty)},
              {"executedQty", dec(o.executed)},
              {"cumQty", dec(o.executed)},
              {"cumQuote", dec(o.executed * o.avg)},
              {"timeInForce", "GTC"},
              {"type", o.limit_price > 0 ? "LIMIT" : "MARKET"},
              {"reduceOnly", o.reduce_only},
              {"closePosition", o.close_position},
              {"side", o.side},
              {"positionSide", "BOTH"},
              {"stopPrice", "0"},
              {"workingType", "CONTRACT_PRICE"},
              {"priceProtect", false},
              {"origType", o.limit_price > 0 ? "LIMIT" : "MARKET"},
              {"time", o.time},
              {"updateTime", o.time}};
}

// reduceOnly is reported as the opposite of closePosition, matching what apply accepts: an order
// has either a quantity with reduceOnly or closePosition. actualOrderId stays an empty string
// until the order has fired.
Json algo_json(const FakeFuturesAccount::Algo& a) {
  return Json{{"algoId", a.id},
              {"clientAlgoId", "fake" + std::to_string(a.id)},
              {"algoType", "CONDITIONAL"},
              {"orderType", a.type},
              {"symbol", a.symbol},
              {"side", a.side},
              {"positionSide", "BOTH"},
              {"quantity", dec(a.qty)},
              {"algoStatus", a.status},
              {"triggerPrice", dec(a.trigger)},
              {"price", "0"},
              {"closePosition", a.close_position},
              {"reduceOnly", !a.close_position},
              {"actualOrderId", a.actual_order_id ? std::to_string(*a.actual_order_id) : std::string()},
              {"createTime", a.created},
              {"updateTime", a.created}};
}

std::uint64_t wall_now() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Shared by both cancel-all routes, which send it even when nothing was there to cancel.
const FakeReply kDone{200, R"({"code":200,"msg":"The operation of cancel all open order is done."})"};

}  // namespace

void FakeFuturesAccount::set_skew_ms(std::int64_t skew) { skew_ms_ = skew; }

// Reads nothing guarded by mu_, so it can be called with the lock held, as set_price does. A
// negative skew works through unsigned wrap-around: -5 becomes 2^64 - 5, and the sum comes out as
// now - 5.
std::uint64_t FakeFuturesAccount::clock_ms() const { return wall_now() + static_cast<std::uint64_t>(skew_ms_.load()); }

// Turns on handle and sets the wallet. Positions, prices and plans set beforehand stay as they
// are.
void FakeFuturesAccount::enable(double wallet_balance) {
  std::lock_guard lk(mu_);
  enabled_ = true;
  wallet_ = wallet_balance;
}

bool FakeFuturesAccount::enabled() const {
  std::lock_guard lk(mu_);
  return enabled_;
}

// From now on a POST of a conditional order for this symbol blocks inside handle until
// release_held is called.
void FakeFuturesAccount::hold_protective(const std::string& symbol) {
  std::lock_guard lk(mu_);
  hold_symbol_ = symbol;
}

// Clearing the symbol lets later requests through, and the new generation number is what the
// waiting ones look for. With apply true they carry on as normal; with false they get a 503 and
// leave no order behind.
void FakeFuturesAccount::release_held(bool apply) {
  std::lock_guard lk(mu_);
  hold_symbol_.clear();
  release_apply_ = apply;
  ++release_generation_;
  released_.notify_all();
}

// Lets a test wait until a request is really parked before it goes on.
std::size_t FakeFuturesAccount::held_count() const {
  std::lock_guard lk(mu_);
  return held_;
}

void FakeFuturesAccount::reset() {
  // Must come before the lock below, since release_held takes mu_ itself. Requests still held are
  // let go with a 503 instead of blocking their server thread.
  release_held(false);
  std::lock_guard lk(mu_);
  skew_ms_ = 0;
  enabled_ = false;
  wallet_ = 0.0;
  positions_.clear();
  prices_.clear();
  fill_plan_.clear();
  orders_.clear();
  algos_.clear();
  trades_.clear();
  income_rows_.clear();
  next_id_ = 1000;
  dual_ = false;
  commission_asset_ = "USDT";
  commission_rate_ = 0.0004;
  margin_.clear();
  leverage_.clear();
  faults_.clear();
  refusals_.clear();
  armed_.clear();
  algo_not_found_ = 0;
  close_position_any_type_ = false;
}

// Overwrites the position without a trade, so wallet and history do not move. A positive amount is
// long, a negative one short.
void FakeFuturesAccount::set_position(const std::string& symbol, double amt, double entry) {
  std::lock_guard lk(mu_);
  positions_[symbol] = Position{amt, entry};
}

// A position that was closed is still found, with amount 0; nullopt means the symbol has no entry
// at all.
std::optional<FakeFuturesAccount::Position> FakeFuturesAccount::position(const std::string& symbol) const {
  std::lock_guard lk(mu_);
  const auto it = positions_.find(symbol);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

// The next `reads` account replies show the symbol as it was just before its latest fill. Replies
// sent before the symbol has had a fill do not use up the count.
void FakeFuturesAccount::lag_position_reads(const std::string& symbol, int reads) {
  std::lock_guard lk(mu_);
  lagging_reads_[symbol] = reads;
}

// Crossed conditional orders fire under the same lock, so their fills are already booked when this
// returns.
void FakeFuturesAccount::set_price(const std::string& symbol, double price) {
  std::lock_guard lk(mu_);
  prices_[symbol] = price;
  fire_crossed(symbol, clock_ms());
}

// One share is used up per call of fill_market, front first, and fired conditional orders take
// theirs too. With {0.5, 1.0} the first order fills half, the second fully, and later ones fully
// because the plan is empty.
void FakeFuturesAccount::plan_fills(std::vector<double> shares) {
  std::lock_guard lk(mu_);
  fill_plan_.assign(shares.begin(), shares.end());
}

void FakeFuturesAccount::set_dual_side(bool dual) {
  std::lock_guard lk(mu_);
  dual_ = dual;
}

// The rate is a fraction of the traded value: 0.0004 on a trade worth 1000 USDT is 0.4 USDT,
// converted in trade when the asset is another one.
void FakeFuturesAccount::set_commission_asset(std::string asset, double rate) {
  std::lock_guard lk(mu_);
  commission_asset_ = std::move(asset);
  commission_rate_ = rate;
}

// One refusal is kept per method and path, so a second call replaces the first. A refused request
// never reaches apply and changes nothing.
void FakeFuturesAccount::refuse_next(const std::string& method, const std::string& path, FakeReply reply,
                                     int times) {
  std::lock_guard lk(mu_);
  refusals_[method + " " + path] = {std::move(reply), times};
}

FakeReply FakeFuturesAccount::refusal(int code, const std::string& msg) { return refuse(code, msg); }

// Stays dormant until a request to the first route has gone through apply; handle then turns it
// into an ordinary refusal of the second route.
void FakeFuturesAccount::refuse_after(const std::string& after_method, const std::string& after_path,
                                      const std::string& method, const std::string& path, FakeReply reply, int times) {
  std::lock_guard lk(mu_);
  armed_[after_method + " " + after_path] = {method + " " + path, std::move(reply), times};
}

// Faults queue up per route and are spent one per request, after the request has taken effect.
void FakeFuturesAccount::fault_after_apply(const std::string& method, const std::string& path, FakeReply fault) {
  std::lock_guard lk(mu_);
  faults_[method + " " + path].push_back(std::move(fault));
}

// With true, a resting closePosition order blocks another on the same side whatever its type; with
// false, a stop and a take profit may rest side by side.
void FakeFuturesAccount::close_position_rule(bool any_type) {
  std::lock_guard lk(mu_);
  close_position_any_type_ = any_type;
}

// The next accepted conditional order will be missing from this many open-order listings, although
// it exists and can fire.
void FakeFuturesAccount::unlisted_next_algo(int listings) {
  std::lock_guard lk(mu_);
  unlisted_next_ = listings;
}

void FakeFuturesAccount::algo_not_found_reads(int n) {
  std::lock_guard lk(mu_);
  algo_not_found_ = n;
}

// Books a fill as if the user had traded outside the application. With more than one piece the
// single trade is split afterwards: 0.3 in 3 pieces becomes three trades of 0.1, with commission
// and profit divided the same way. Position and wallet were already moved by the whole trade, so
// the split leaves them alone.
std::int64_t FakeFuturesAccount::fill_by_hand(const std::string& symbol, const std::string& side, double qty,
                                              const std::string& client_id, int pieces) {
  std::lock_guard lk(mu_);
  const std::size_t before = trades_.size();
  const std::int64_t id = fill_market(symbol, side, qty, false, false, client_id, clock_ms()).id;
  // The count did not grow if the symbol has no price or the planned share was 0; then there is no
  // trade to split.
  if (pieces > 1 && trades_.size() == before + 1) {
    const Trade whole = trades_.back();
    trades_.pop_back();
    for (int i = 0; i < pieces; ++i) {
      Trade part = whole;
      // The first piece keeps the id of the whole trade, and the others take fresh, higher ids, so
      // the list stays in id order for fromId paging.
      part.id = i == 0 ? whole.id : next_id_++;
      part.qty = whole.qty / pieces;
      part.commission = whole.commission / pieces;
      part.realized = whole.realized / pieces;
      trades_.push_back(part);
    }
  }
  return id;
}

// The order rests as NEW; price moves do not fill it, because fire_crossed looks at conditional
// orders only.
std::int64_t FakeFuturesAccount::rest_limit_order(const std::string& symbol, const std::string& side, double qty,
                                                  double price) {
  std::lock_guard lk(mu_);
  Order o{next_id_++, {}, symbol, side, "NEW", qty, 0.0, 0.0, false, false, clock_ms(), price};
  o.client_id = "web_" + std::to_string(o.id);
  orders_.push_back(o);
  return o.id;
}

// Closes the whole position with a reduce-only market order on the opposite side, under a client
// id the test chooses. A long of 0.5 gives a SELL of 0.5.
std::int64_t FakeFuturesAccount::exchange_close(const std::string& symbol, const std::string& client_id) {
  std::lock_guard lk(mu_);
  const double amt = positions_[symbol].amt;
  return fill_market(symbol, amt > 0 ? "SELL" : "BUY", std::fabs(amt), true, false, client_id, clock_ms()).id;
}

// The text has to be valid JSON: it is parsed on every income request, and a bad row would throw
// there rather than here.
void FakeFuturesAccount::add_income_row(std::string row_json) {
  std::lock_guard lk(mu_);
  income_rows_.push_back(std::move(row_json));
}

// Returns a copy, so a test can inspect it while requests go on changing the account.
std::vector<FakeFuturesAccount::Order> FakeFuturesAccount::orders() const {
  std::lock_guard lk(mu_);
  return orders_;
}

std::vector<FakeFuturesAccount::Algo> FakeFuturesAccount::algos() const {
  std::lock_guard lk(mu_);
  return algos_;
}

std::vector<FakeFuturesAccount::Algo> FakeFuturesAccount::resting() const {
  std::lock_guard lk(mu_);
  std::vector<Algo> out;
  for (const Algo& a : algos_)
    if (a.status == "NEW") out.push_back(a);
  return out;
}

std::map<std::string, std::string> FakeFuturesAccount::margin_types() const {
  std::lock_guard lk(mu_);
  return margin_;
}

std::map<std::string, int> FakeFuturesAccount::leverages() const {
  std::lock_guard lk(mu_);
  return leverage_;
}

// Creates a market order and fills it at once at the current price, as far as the fill plan says.
// The returned reference points into orders_, so it holds only until the next order is added;
// callers read or serialise it right away.
FakeFuturesAccount::Order& FakeFuturesAccount::fill_market(const std::string& symbol, const std::string& side,
                                                           double qty, bool reduce_only, bool close_position,
                                                           std::string client_id, std::uint64_t now) {
  Position& pos = positions_[symbol];
  // A closing order is cut to the size of the position so that it cannot open one the other way:
  // selling 2 against a long of 0.5 sells 0.5.
  if (reduce_only || close_position) qty = std::min(qty, std::fabs(pos.amt));
  double share = 1.0;
  if (!fill_plan_.empty()) {
    share = fill_plan_.front();
    fill_plan_.pop_front();
  }
  const double price = prices_.count(symbol) ? prices_[symbol] : 0.0;
  Order o{next_id_++, std::move(client_id), symbol, side, "NEW", qty, round8(qty * share), 0.0, reduce_only,
          close_position, now};
  if (o.client_id.empty()) o.client_id = "fake" + std::to_string(o.id);
  // With no price for the symbol, or a share of 0, the order is still recorded but stays NEW with
  // nothing executed. A share of 0.5 on 0.2 executes 0.1 and gives PARTIALLY_FILLED.
  if (o.executed > 0.0 && price > 0.0) {
    o.avg = price;
    o.status = o.executed >= qty ? "FILLED" : "PARTIALLY_FILLED";
    trade(o, o.executed, price, now);
  } else {
    o.executed = 0.0;
  }
  orders_.push_back(std::move(o));
  return orders_.back();
}

// Books one fill into the single net position per symbol. Selling 0.4 at 110 from a long of 1 at
// 100 realizes 4, leaves 0.6 and keeps the entry at 100.
void FakeFuturesAccount::trade(const Order& o, double qty, double price, std::uint64_t now) {
  Position& pos = positions_[o.symbol];
  // Has to be saved before the position changes, since lagging account reads answer from this
  // copy.
  before_fill_[o.symbol] = pos;
  const double delta = (o.side == "BUY" ? 1.0 : -1.0) * qty;
  double realized = 0.0;
  if (pos.amt == 0.0 || (pos.amt > 0) == (delta > 0)) {
    // Adding to a position averages the entry by size: 1 at 100 plus 1 at 110 gives 105. From
    // flat, the entry is simply the price.
    pos.entry = (pos.entry * std::fabs(pos.amt) + price * qty) / (std::fabs(pos.amt) + qty);
  } else {
    // Profit counts only the part that closes, and the sign turns for a short: buying back 1 at 90
    // from a short at 100 realizes +10.
    realized = (price - pos.entry) * std::min(qty, std::fabs(pos.amt)) * (pos.amt > 0 ? 1.0 : -1.0);
  }
  pos.amt = round8(pos.amt + delta);
  if (pos.amt == 0.0) pos.entry = 0.0;
  double commission = price * qty * commission_rate_;
  // The fee is worked out in USDT and then converted at the asset's own price: 0.4 USDT with the
  // asset at 500 becomes 0.0008.
  if (commission_asset_ != "USDT")
    if (const auto it = prices_.find(commission_asset_ + "USDT"); it != prices_.end() && it->second > 0)
      commission /= it->second;
  // A fee in another asset does not touch the USDT wallet; realized profit always does.
  wallet_ += realized - (commission_asset_ == "USDT" ? commission : 0.0);
  trades_.push_back(Trade{next_id_++, o.id, o.symbol, o.side, price, qty, realized, commission, commission_asset_,
                          now});
}

// Completes a partly filled order at the current price. Orders in another state, and symbols
// without a price, are left untouched.
void FakeFuturesAccount::fill_rest_of(Order& o, std::uint64_t now) {
  const double price = prices_.count(o.symbol) ? prices_[o.symbol] : 0.0;
  const double rest = round8(o.orig_qty - o.executed);
  if (o.status != "PARTIALLY_FILLED" || !(rest > 0.0) || !(price > 0.0)) return;
  trade(o, rest, price, now);
  // The average needs the old executed quantity, so it comes before that field is overwritten.
  // Half at 100 and half at 110 averages 105.
  o.avg = (o.avg * o.executed + price * rest) / o.orig_qty;
  o.executed = o.orig_qty;
  o.status = "FILLED";
}

void FakeFuturesAccount::fill_rest(const std::string& symbol) {
  std::lock_guard lk(mu_);
  for (Order& o : orders_)
    if (o.symbol == symbol) fill_rest_of(o, clock_ms());
}

// The rest fills on the n-th single-order read that finds a partial fill. With 2, the first read
// shows PARTIALLY_FILLED and the second FILLED.
void FakeFuturesAccount::fill_rest_on_read(int n) {
  std::lock_guard lk(mu_);
  rest_on_read_ = n;
}

// Fires the resting conditional orders that the current price has reached, in the order they were
// placed.
void FakeFuturesAccount::fire_crossed(const std::string& symbol, std::uint64_t now) {
  const auto price = prices_.find(symbol);
  if (price == prices_.end()) return;
  for (std::size_t i = 0; i < algos_.size(); ++i) {
    Algo a = algos_[i];
    if (a.symbol != symbol || a.status != "NEW") continue;
    const bool sell = a.side == "SELL";
    const bool stop = a.type == "STOP_MARKET";
    // A stop sell and a take-profit buy fire when the price falls to the trigger; a stop buy and a
    // take-profit sell when it rises to it. Touching the trigger exactly counts.
    const bool crossed = (stop == sell) ? price->second <= a.trigger : price->second >= a.trigger;
    if (!crossed) continue;
    // Read anew for each order, because one fired just before may have shrunk or closed the
    // position.
    const double amt = std::fabs(positions_[symbol].amt);
    const Order& o = fill_market(symbol, a.side, a.close_position ? amt : a.qty, !a.close_position,
                                 a.close_position, {}, now);
    algos_[i].status = "FINISHED";
    algos_[i].actual_order_id = o.id;
  }
}

// Gives nullopt while the account is off or when the path is not one of its own, leaving the
// answer to the caller. Otherwise the order is fixed: hold, refusal, apply, arming of a later
// refusal, then fault.
std::optional<FakeReply> FakeFuturesAccount::handle(const RecordedRequest& r, std::uint64_t now) {
  std::unique_lock lk(mu_);
  if (!enabled_) return std::nullopt;
  if (r.method == "POST" && r.path == "/fapi/v1/algoOrder" && !hold_symbol_.empty() &&
      query_value(r.query, "symbol") == hold_symbol_) {
    ++held_;
    const std::uint64_t generation = release_generation_;
    // The wait gives up mu_, so tests can still read the account and release the request.
    // Comparing generations keeps a spurious wake-up from letting it through early.
    released_.wait(lk, [&] { return release_generation_ != generation; });
    --held_;
    if (!release_apply_) return FakeReply{503, R"({"code":-1001,"msg":"Internal error."})"};
  }
  static const char* kPaths[] = {"/fapi/v1/order",         "/fapi/v1/allOrders",     "/fapi/v1/openOrders",
                                 "/fapi/v1/allOpenOrders", "/fapi/v1/algoOrder",     "/fapi/v1/openAlgoOrders",
                                 "/fapi/v1/algoOpenOrders", "/fapi/v1/positionSide/dual", "/fapi/v1/marginType",
                                 "/fapi/v1/leverage",      "/fapi/v1/userTrades",    "/fapi/v2/account",
                                 "/fapi/v1/income"};
  bool ours = false;
  for (const char* p : kPaths) ours = ours || r.path == p;
  if (!ours) return std::nullopt;
  if (const auto it = refusals_.find(r.method + " " + r.path); it != refusals_.end()) {
    FakeReply refused = it->second.first;
    if (--it->second.second <= 0) refusals_.erase(it);
    return refused;
  }
  FakeReply reply = apply(r, now);
  // Done after apply, so the new refusal hits a later request and not the one that triggered it,
  // even when both are the same route. A trigger that was itself refused above does not arm
  // anything.
  if (const auto it = armed_.find(r.method + " " + r.path); it != armed_.end()) {
    refusals_[it->second.route] = {std::move(it->second.reply), it->second.times};
    armed_.erase(it);
  }
  if (const auto it = faults_.find(r.method + " " + r.path); it != faults_.end() && !it->second.empty()) {
    FakeReply fault = std::move(it->second.front());
    it->second.pop_front();
    // The fault carries the genuine status and body of the applied request; its other settings
    // stay as the test gave them.
    fault.body = reply.body;
    fault.status = reply.status;
    return fault;
  }
  return reply;
}

// Dispatches on method and path together, so a known path with an unsupported method ends in the
// 404 at the bottom.
FakeReply FakeFuturesAccount::apply(const RecordedRequest& r, std::uint64_t now) {
  const auto q = [&](const char* name) { return query_value(r.query, name); };
  const std::string symbol = q("symbol");
  const std::string key = r.method + " " + r.path;
  if (key == "GET /fapi/v2/account") {
    Json positions = Json::array();
    double unrealized = 0.0;
    for (const auto& [s, held] : positions_) {
      Position p = held;
      // Counts down per symbol, and just when an earlier state exists to show. Unrealized profit
      // below is then worked out from the old position as well.
      if (int& lagging = lagging_reads_[s]; lagging > 0 && before_fill_.count(s)) {
        --lagging;
        p = before_fill_.at(s);
      }
      // Without a price the entry serves as the mark, which makes the unrealized profit 0.
      const double mark = prices_.count(s) ? prices_.at(s) : p.entry;
      const double u = p.amt * (mark - p.entry);
      unrealized += u;
      positions.push_back(Json{{"symbol", s}, {"positionAmt", dec(p.amt)}, {"entryPrice", dec(p.entry)},
                               {"unrealizedProfit", dec(u)}, {"positionSide", "BOTH"},
                               {"leverage", std::to_string(leverage_.count(s) ? leverage_.at(s) : 20)},
                               {"isolated", margin_.count(s) && margin_.at(s) == "ISOLATED"}});
    }
    return {200, Json{{"totalWalletBalance", dec(wallet_)}, {"availableBalance", dec(wallet_)},
                      {"totalUnrealizedProfit", dec(unrealized)}, {"assets", Json::array()},
                      {"positions", positions}}
                     .dump()};
  }
  if (key == "POST /fapi/v1/order") {
    const auto qty = number(q("quantity"));
    if (q("type") != "MARKET") return refuse(-1116, "Invalid orderType.");
    if (!qty || *qty <= 0) return refuse(-1102, "Mandatory parameter 'quantity' was not sent, was empty/null, or malformed.");
    const std::string side = q("side");
    if (side != "BUY" && side != "SELL") return refuse(-1117, "Invalid side.");
    const bool reduce = q("reduceOnly") == "true";
    const Position& pos = positions_[symbol];
    // Reduce-only has to go against the position: it is refused when flat, for a BUY on a long and
    // for a SELL on a short.
    if (reduce && (pos.amt == 0.0 || (pos.amt > 0) == (side == "BUY"))) return refuse(-2022, "ReduceOnly Order is rejected.");
    const std::string client = q("newClientOrderId");
    // A client id stays taken for its symbol even after the order has filled or been cancelled.
    // Orders sent without one are not compared.
    for (const Order& o : orders_)
      if (!client.empty() && o.client_id == client && o.symbol == symbol)
        return refuse(-4116, "ClientOrderId is duplicated.");
    return {200, order_json(fill_market(symbol, side, *qty, reduce, false, client, now)).dump()};
  }
  if (key == "GET /fapi/v1/order") {
    const std::string id = q("orderId");
    const std::string client = q("origClientOrderId");
    for (Order& o : orders_)
      if (o.symbol == symbol && ((!id.empty() && std::to_string(o.id) == id) || (!client.empty() && o.client_id == client))) {
        // Runs before the reply is built, so the read that uses up the count already shows the
        // order as FILLED.
        if (o.status == "PARTIALLY_FILLED" && rest_on_read_ > 0 && --rest_on_read_ == 0) fill_rest_of(o, now);
        return {200, order_json(o).dump()};
      }
    return refuse(-2013, "Order does not exist.");
  }
  if (key == "GET /fapi/v1/allOrders") {
    Json list = Json::array();
    for (const Order& o : orders_)
      if (o.symbol == symbol) list.push_back(order_json(o));
    return {200, list.dump()};
  }
  if (key == "GET /fapi/v1/openOrders") {
    Json list = Json::array();
    for (const Order& o : orders_)
      if (o.symbol == symbol && o.status == "NEW") list.push_back(order_json(o));
    return {200, list.dump()};
  }
  if (key == "DELETE /fapi/v1/allOpenOrders") {
    for (Order& o : orders_)
      if (o.symbol == symbol && o.status == "NEW") o.status = "CANCELED";
    return kDone;
  }
  if (key == "POST /fapi/v1/algoOrder") {
    const auto trigger = number(q("triggerPrice"));
    const std::string type = q("type");
    if (q("algoType") != "CONDITIONAL" || (type != "STOP_MARKET" && type != "TAKE_PROFIT_MARKET") || !trigger)
      return refuse(-1102, "Mandatory parameter was not sent, was empty/null, or malformed.");
    Algo a{next_id_++, symbol, q("side"), type, *trigger, q("closePosition") == "true",
           number(q("quantity")).value_or(0.0)};
    a.created = now;
    // An order that does not close the whole position must be reduce-only and name a quantity
    // above zero.
    if (!a.close_position && (q("reduceOnly") != "true" || a.qty <= 0))
      return refuse(-1102, "Mandatory parameter 'quantity' was not sent, was empty/null, or malformed.");
    // Orders that fired or were cancelled do not count here, so a replacement is accepted once the
    // old one is gone.
    if (a.close_position)
      for (const Algo& b : algos_)
        if (b.symbol == symbol && b.status == "NEW" && b.close_position && b.side == a.side &&
            (close_position_any_type_ || b.type == a.type))
          return refuse(-4130, "An open stop or take profit order with GTE and closePosition in the direction is existing.");
    algos_.push_back(a);
    if (unlisted_next_ > 0) {
      unlisted_id_ = a.id;
      // The exchange resets the request to 0, so just this one order is hidden and later ones are
      // listed at once.
      unlisted_listings_ = std::exchange(unlisted_next_, 0);
    }
    // The order is already in the list, so a trigger the price has passed fires immediately. The
    // reply is built from the local copy and still says NEW; a later read shows FINISHED.
    fire_crossed(symbol, now);
    return {200, algo_json(a).dump()};
  }
  if (key == "GET /fapi/v1/algoOrder" || key == "DELETE /fapi/v1/algoOrder") {
    if (r.method == "GET" && algo_not_found_ > 0) {
      --algo_not_found_;
      return refuse(-2013, "Order does not exist.");
    }
    const std::string id = q("algoId");
    for (Algo& a : algos_)
      if (std::to_string(a.id) == id) {
        if (r.method == "GET") return {200, algo_json(a).dump()};
        // An order that fired or was already cancelled cannot be cancelled again, which is how a
        // client learns it came too late.
        if (a.status != "NEW") return refuse(-2011, "Unknown order sent.");
        a.status = "CANCELED";
        return {200, Json{{"algoId", a.id}, {"code", "200"}, {"msg", "success"}}.dump()};
      }
    return refuse(r.method == "GET" ? -2013 : -2011, r.method == "GET" ? "Order does not exist." : "Unknown order sent.");
  }
  if (key == "GET /fapi/v1/openAlgoOrders") {
    Json list = Json::array();
    // One listing is used up per request, whichever symbol it asks for. The first test keeps the
    // counter from dropping below zero.
    const bool lagging = unlisted_listings_ > 0 && unlisted_listings_-- > 0;
    for (const Algo& a : algos_)
      if (a.symbol == symbol && a.status == "NEW" && !(lagging && a.id == unlisted_id_)) list.push_back(algo_json(a));
    return {200, list.dump()};
  }
  if (key == "DELETE /fapi/v1/algoOpenOrders") {
    for (Algo& a : algos_)
      if (a.symbol == symbol && a.status == "NEW") a.status = "CANCELED";
    return kDone;
  }
  if (key == "GET /fapi/v1/positionSide/dual") return {200, Json{{"dualSidePosition", dual_}}.dump()};
  if (key == "POST /fapi/v1/marginType") {
    // Setting the type a symbol already has is an error, not a silent success, so callers must be
    // ready for -4046.
    if (margin_[symbol] == q("marginType")) return refuse(-4046, "No need to change margin type.");
    margin_[symbol] = q("marginType");
    return {200, R"({"code":200,"msg":"success"})"};
  }
  if (key == "POST /fapi/v1/leverage") {
    const auto lev = number(q("leverage"));
    // Accepts 1 to 125; a fraction is cut off when stored, so 5.7 becomes 5.
    if (!lev || *lev < 1 || *lev > 125) return refuse(-4028, "Leverage is not valid");
    leverage_[symbol] = static_cast<int>(*lev);
    return {200, Json{{"leverage", leverage_[symbol]}, {"maxNotionalValue", "1000000"}, {"symbol", symbol}}.dump()};
  }
  if (key == "GET /fapi/v1/income") {
    // Binance's paging: rows from startTime to endTime, both inclusive, oldest first, the first `limit` of them.
    const auto start = number(q("startTime"));
    const auto end = number(q("endTime"));
    const double limit = std::clamp(number(q("limit")).value_or(100.0), 1.0, 1000.0);
    const std::string type = q("incomeType");
    std::vector<Json> rows;
    // Income rows for fees are made from the trades on each request, with the fee as a negative
    // amount. Realized profit gets no row here; a test adds such rows through add_income_row.
    for (const Trade& t : trades_)
      rows.push_back(Json{{"symbol", t.symbol}, {"incomeType", "COMMISSION"}, {"income", dec(-t.commission)},
                          {"asset", t.asset}, {"info", "COMMISSION"}, {"time", t.time}, {"tranId", t.id * 10 + 7},
                          {"tradeId", std::to_string(t.id)}});
    for (const std::string& row : income_rows_) rows.push_back(Json::parse(row));
    // A stable sort keeps rows of the same millisecond in a fixed order, trades before added rows,
    // so repeated requests page alike.
    std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
      return a.value("time", std::uint64_t{0}) < b.value("time", std::uint64_t{0});
    });
    Json list = Json::array();
    for (const Json& row : rows) {
      const auto time = static_cast<double>(row.value("time", std::uint64_t{0}));
      if ((start && time < *start) || (end && time > *end)) continue;
      if (!type.empty() && row.value("incomeType", std::string()) != type) continue;
      // Checked after the filters, so the limit counts matching rows and not those skipped.
      if (static_cast<double>(list.size()) >= limit) break;
      list.push_back(row);
    }
    return {200, list.dump()};
  }
  if (key == "GET /fapi/v1/userTrades") {
    const auto start = number(q("startTime"));
    const auto end = number(q("endTime"));
    // fromId: the trades from that id on, oldest first, at most `limit` (default 500).
    const auto from_id = number(q("fromId"));
    const double limit = std::clamp(number(q("limit")).value_or(500.0), 1.0, 1000.0);
    Json list = Json::array();
    for (const Trade& t : trades_) {
      if (t.symbol != symbol) continue;
      // The limit applies only together with fromId; a query by time alone returns every trade of
      // the symbol in the window.
      if (from_id && (static_cast<double>(t.id) < *from_id || static_cast<double>(list.size()) >= limit)) continue;
      if ((start && static_cast<double>(t.time) < *start) || (end && static_cast<double>(t.time) > *end)) continue;
      list.push_back(Json{{"buyer", t.side == "BUY"}, {"commission", dec(t.commission)},
                          {"commissionAsset", t.asset}, {"id", t.id}, {"maker", false}, {"orderId", t.order_id},
                          {"price", dec(t.price)}, {"qty", dec(t.qty)}, {"quoteQty", dec(t.price * t.qty)},
                          {"realizedPnl", dec(t.realized)}, {"side", t.side}, {"positionSide", "BOTH"},
                          {"symbol", t.symbol}, {"time", t.time}});
    }
    return {200, list.dump()};
  }
  return {404, "{}"};
}

}  // namespace velmora::fakes
