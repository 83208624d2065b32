#pragma once
// The one-way USD-M futures account behind the fake Binance: positions per symbol, market orders that fill at
// the fake's price in full, in part or not at all as scripted, conditional orders that rest and fire when the
// price crosses them, open and algo order lists with their cancels, position mode, margin type, leverage and
// the user trades with their commission, and the commission rows of the income history. Faults on demand: apply a request, then drop the connection or hold
// the reply; -2013 for the first reads of an algo order.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"

namespace velmora::fakes {

class FakeFuturesAccount {
 public:
  struct Position {
    double amt = 0.0;  // signed: above 0 long
    double entry = 0.0;
  };
  struct Order {
    std::int64_t id = 0;
    std::string client_id;
    std::string symbol;
    std::string side;
    std::string status;
    double orig_qty = 0.0;
    double executed = 0.0;
    double avg = 0.0;
    bool reduce_only = false;
    bool close_position = false;
    std::uint64_t time = 0;
    double limit_price = 0.0;  // above 0: a limit order
  };
  struct Algo {
    std::int64_t id = 0;
    std::string symbol;
    std::string side;
    std::string type;  // STOP_MARKET or TAKE_PROFIT_MARKET
    double trigger = 0.0;
    bool close_position = false;
    double qty = 0.0;
    std::string status = "NEW";
    std::optional<std::int64_t> actual_order_id;
    std::uint64_t created = 0;  // exchange clock
  };

  // Starts keeping state: the account reply and every order path answer from here from now on.
  void enable(double wallet_balance = 1000.0);
  bool enabled() const;
  void reset();

  void set_position(const std::string& symbol, double amt, double entry);
  std::optional<Position> position(const std::string& symbol) const;
  // The next `reads` account reads show the symbol's position as it stood before its last fill, as a read side that
  // has not caught up yet.
  void lag_position_reads(const std::string& symbol, int reads);
  // The exchange's clock runs this many ms ahead of the local one, as the fake Binance's: the times of what
  // happens on the account outside a request (a stop fired by a price, an order by hand) are on that clock.
  void set_skew_ms(std::int64_t skew);
  // The price of a symbol; resting conditional orders it crosses fire.
  void set_price(const std::string& symbol, double price);
  // The share (0 to 1) of each next market order that fills, in turn; afterwards orders fill whole.
  void plan_fills(std::vector<double> shares);
  // The rest of every partly filled order of the symbol fills now, at the symbol's price.
  void fill_rest(const std::string& symbol);
  // The `n`-th read from now of a partly filled order fills its rest first.
  void fill_rest_on_read(int n);
  void set_dual_side(bool dual);
  void set_commission_asset(std::string asset, double rate = 0.0004);
  // The next request of the method and path is applied, then answered with this reply's fault (drop, delay).
  // Called again before that request came, the fault after it goes to the request after it, and so on.
  void fault_after_apply(const std::string& method, const std::string& path, FakeReply fault);
  // Every protective placement of the symbol from now on is held unanswered and unapplied until released: then
  // dropped (as if never received) or applied (it rests, though its sender never heard back).
  void hold_protective(const std::string& symbol);
  void release_held(bool apply);
  std::size_t held_count() const;
  // A close-position algo order is refused (-4130) while one of the same symbol, direction and type rests, as
  // Binance answers; `any_type` refuses it beside one of either type (stop or take-profit), as some reports read it.
  void close_position_rule(bool any_type);
  // The first `n` reads of any algo order answer -2013.
  void algo_not_found_reads(int n);
  // The next algo order placed is left out of the `listings` open-algo listings after it (a lagging read side).
  void unlisted_next_algo(int listings);
  // The next `times` requests of the method and path get this reply and change nothing (a refusal with
  // Binance's code, or a fault such as a 503 whose outcome the client cannot know).
  void refuse_next(const std::string& method, const std::string& path, FakeReply reply, int times = 1);
  static FakeReply refusal(int code, const std::string& msg);
  // Once the next request of `after_method` and `after_path` has been applied, the `times` requests of the method
  // and path that follow it get this reply (a read that fails just after a placement went through).
  void refuse_after(const std::string& after_method, const std::string& after_path, const std::string& method,
                    const std::string& path, FakeReply reply, int times = 1);

  // A market order placed outside the application ("by hand", another program) with any client id, filled in
  // `pieces` equal trades (a large order meets several resting ones); its id.
  std::int64_t fill_by_hand(const std::string& symbol, const std::string& side, double qty,
                            const std::string& client_id, int pieces = 1);
  // A limit order placed outside the application that rests unfilled, listed by the open orders until cancelled;
  // its id.
  std::int64_t rest_limit_order(const std::string& symbol, const std::string& side, double qty, double price);
  // The exchange closing the whole position itself: a liquidation ("autoclose-…"), auto-deleveraging
  // ("adl_autoclose…") or a settlement ("settlement_autoclose…"), told by the client id; its order id.
  std::int64_t exchange_close(const std::string& symbol, const std::string& client_id);
  // Further rows of the income history (JSON objects with at least "time"), served with the commission rows of
  // the fills: ids as text or null, other income types, anything a test needs.
  void add_income_row(std::string row_json);

  std::vector<Order> orders() const;
  std::vector<Algo> algos() const;
  // The conditional orders still resting ("NEW").
  std::vector<Algo> resting() const;
  std::map<std::string, std::string> margin_types() const;
  std::map<std::string, int> leverages() const;

  std::optional<FakeReply> handle(const RecordedRequest& r, std::uint64_t now_ms);

 private:
  FakeReply apply(const RecordedRequest& r, std::uint64_t now);
  std::uint64_t clock_ms() const;
  Order& fill_market(const std::string& symbol, const std::string& side, double qty, bool reduce_only,
                     bool close_position, std::string client_id, std::uint64_t now);
  void fire_crossed(const std::string& symbol, std::uint64_t now);
  // One trade of `qty` of the order at `price`: the position, the wallet and the user trades follow.
  void trade(const Order& o, double qty, double price, std::uint64_t now);
  void fill_rest_of(Order& o, std::uint64_t now);

  mutable std::mutex mu_;
  std::atomic<std::int64_t> skew_ms_ = 0;
  bool enabled_ = false;
  double wallet_ = 0.0;
  std::map<std::string, Position> positions_;
  std::map<std::string, Position> before_fill_;
  std::map<std::string, int> lagging_reads_;
  std::map<std::string, double> prices_;
  std::deque<double> fill_plan_;
  int rest_on_read_ = 0;
  std::vector<Order> orders_;
  std::vector<Algo> algos_;
  struct Trade {
    std::int64_t id = 0;
    std::int64_t order_id = 0;
    std::string symbol;
    std::string side;
    double price = 0.0;
    double qty = 0.0;
    double realized = 0.0;
    double commission = 0.0;
    std::string asset;
    std::uint64_t time = 0;
  };
  std::vector<Trade> trades_;
  std::vector<std::string> income_rows_;
  std::int64_t next_id_ = 1000;
  bool dual_ = false;
  std::string commission_asset_ = "USDT";
  double commission_rate_ = 0.0004;
  std::map<std::string, std::string> margin_;
  std::map<std::string, int> leverage_;
  std::map<std::string, std::deque<FakeReply>> faults_;  // "<method> <path>", in turn
  struct ArmedRefusal {
    std::string route;
    FakeReply reply;
    int times = 1;
  };
  std::map<std::string, ArmedRefusal> armed_;  // by the route whose next request arms it
  int algo_not_found_ = 0;
  int unlisted_next_ = 0;           // listings the next algo order placed is left out of
  std::int64_t unlisted_id_ = 0;
  int unlisted_listings_ = 0;
  bool close_position_any_type_ = false;
  std::map<std::string, std::pair<FakeReply, int>> refusals_;  // "<method> <path>"
  std::string hold_symbol_;
  std::size_t held_ = 0;
  std::uint64_t release_generation_ = 0;
  bool release_apply_ = false;
  std::condition_variable released_;
};

}  // namespace velmora::fakes
