#pragma once
// One futures account for every venue fake: positions in contracts per symbol, market orders that fill at the
// test's price in full, in part or not at all, trigger orders that fire when the price crosses them, stops
// attached to the position, order history, fills with commission, client ids. Faults are queued per route and
// taken by the venue's wire skin, which knows how its venue shows each of them.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::fakes::venues {

enum class FaultKind : std::uint8_t {
  None,            // answered as usual: lets the fault after it reach a later request of the route
  Hold,            // answer only after the client's time-out
  DropAfterApply,  // act on the request, then end the connection without a reply
  ServerError,     // 5xx
  Maintenance,
  RateLimit,  // 429 or the venue's rate-limit code
  NotFound,   // the venue's order-not-found answer
  Code,       // any venue code and text
};

struct Fault {
  FaultKind kind = FaultKind::ServerError;
  std::string code;
  std::string text;
};

class VenueAccount {
 public:
  struct Order {
    std::string id;
    std::string client_id;
    std::string symbol;
    std::string side;  // "buy" or "sell"
    bool trigger_order = false;
    std::string status = "open";  // "open", "filled", "canceled"
    double qty = 0.0;             // contracts
    double filled = 0.0;
    double avg = 0.0;
    bool reduce_only = false;
    double trigger = 0.0;
    bool rises = false;  // fires when the price reaches the trigger from below
    std::string kind;    // "stop", "take" or empty
    bool closes_position = false;  // closes whatever the position holds when it fires; each venue shows its form
    std::uint64_t time = 0;
    std::uint64_t update_time = 0;
  };
  struct Position {
    double size = 0.0;  // signed contracts
    double entry = 0.0;
    double stop_loss = 0.0;
    double take_profit = 0.0;
    // When each was last set: the venue makes the order that fires them then.
    std::uint64_t stop_loss_at = 0;
    std::uint64_t take_profit_at = 0;
  };
  struct Trade {
    std::string id;
    std::string order_id;
    std::string client_id;
    std::string symbol;
    std::string side;
    double price = 0.0;
    double qty = 0.0;
    double fee = 0.0;
    std::uint64_t time = 0;
  };

  // Orders placed, changed or fired from now on are dated `now_ms` where the venue's fake asks the account (the
  // system clock when unset).
  void set_clock(std::optional<std::uint64_t> now_ms);
  std::uint64_t now() const;
  void set_price(const std::string& symbol, double price);
  double price(const std::string& symbol) const;
  void set_position(const std::string& symbol, double size, double entry);
  Position position(const std::string& symbol) const;
  // The position as the venue's position read shows it: while reads lag, the position as it stood before its last
  // fill (each such read uses up one of the lagging reads).
  Position read_position(const std::string& symbol);
  // The next `reads` position reads of the symbol lag its last fill, as a read side that has not caught up yet.
  void lag_position_reads(const std::string& symbol, int reads);
  // The share (0 to 1) of each next market order that fills, in turn; afterwards orders fill whole.
  void plan_fills(std::vector<double> shares);
  // From now on a market order that fills in part stays open for its rest (by default the rest is cancelled);
  // `fill_rest` fills the rest of every such order of the symbol at its price.
  void leave_rest_open();
  void fill_rest(const std::string& symbol, std::uint64_t now);
  void set_commission_rate(double rate);
  void set_balance(double wallet);
  double balance() const;

  // A market order (no trigger) fills now by the plan; a trigger order rests. None when the client id is taken.
  std::optional<Order> place(const std::string& symbol, const std::string& side, double qty, bool reduce_only,
                             const std::string& client_id, std::optional<double> trigger, bool rises, std::string kind,
                             std::uint64_t now);
  // A trigger order for the whole position, as a user places one on the venue's site: no client id, the side that
  // closes the position, the position's size as it stands.
  std::optional<Order> place_whole(const std::string& symbol, double trigger, bool take_profit, std::uint64_t now);
  // False when no open order has the id (or, with `by_client`, the client id).
  bool cancel(const std::string& id, bool by_client, std::uint64_t now);
  // The orders cancelled: all open ones of the symbol, of one side of the trigger split.
  std::vector<Order> cancel_all(const std::string& symbol, std::optional<bool> trigger_orders, std::uint64_t now);
  // The position's own stops, dated by the account's clock; false when both are unchanged.
  bool set_position_stops(const std::string& symbol, std::optional<double> stop_loss,
                          std::optional<double> take_profit);
  void set_leverage(const std::string& symbol, int leverage);
  std::optional<int> leverage(const std::string& symbol) const;
  void set_isolated(bool isolated);
  bool isolated() const;

  std::vector<Order> orders() const;
  std::vector<Order> open_orders(const std::string& symbol) const;
  std::optional<Order> find(const std::string& id, bool by_client) const;
  std::vector<Trade> trades(const std::string& symbol, std::uint64_t since) const;

  void add_fault(const std::string& route, Fault fault);
  std::optional<Fault> take_fault(const std::string& route);
  bool has_fault(const std::string& route) const;

 private:
  Order fill(Order order, double share, std::uint64_t now);
  void apply_fill(const std::string& symbol, const std::string& side, double qty, double price);
  void fire_crossed(const std::string& symbol, std::uint64_t now);

  std::uint64_t now_locked() const;

  mutable std::mutex mu_;
  std::optional<std::uint64_t> clock_;
  bool rest_open_ = false;
  std::map<std::string, double> prices_;
  std::map<std::string, Position> positions_;
  std::map<std::string, Position> before_fill_;
  std::map<std::string, int> lagging_reads_;
  std::map<std::string, int> leverage_;
  std::deque<double> fill_plan_;
  std::vector<Order> orders_;
  std::vector<Trade> trades_;
  std::map<std::string, std::deque<Fault>> faults_;
  double commission_rate_ = 0.00055;
  double balance_ = 1000.0;
  bool isolated_ = false;
  std::uint64_t next_id_ = 1000;
};

}  // namespace velmora::fakes::venues
