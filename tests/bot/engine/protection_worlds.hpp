#pragma once
// The venues the protection table runs over: one interface, and a world for each adapter venue driven through the
// real client against its fake. Each way the application knows its own protective orders has a venue here:
// client ids in the listing (Bitget, Gate), numeric client ids tried against the stored requests (WOO X), and a
// listing without client ids matched by kind, trigger and time (BingX, also where its stops rest sized).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bot/engine/account_world.hpp"
#include "exchange/manager.hpp"
#include "exchange/market_orders.hpp"
#include "exchange/own_orders.hpp"
#include "exchange/protective.hpp"
#include "exchange/venue/adapter.hpp"
#include "exchange/venue/bingx.hpp"
#include "exchange/venue/bitget.hpp"
#include "exchange/venue/bybit.hpp"
#include "exchange/venue/deribit.hpp"
#include "exchange/venue/gate.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/okx.hpp"
#include "exchange/venue/operations.hpp"
#include "exchange/venue/rest.hpp"
#include "exchange/venue/woo.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/venues/bingx.hpp"
#include "fakes/venues/bitget.hpp"
#include "fakes/venues/bybit.hpp"
#include "fakes/venues/deribit.hpp"
#include "fakes/venues/gate.hpp"
#include "fakes/venues/okx.hpp"
#include "fakes/venues/woo.hpp"
#include "lib/app.hpp"
#include "platform/endpoint_override.hpp"
#include "platform/http.hpp"

namespace velmora::bot::engine::testing {

// A stop resting on the venue: its trigger in the long's terms, its size in the venue's units (0: it closes the
// whole position) and its order id.
struct RestingStop {
  double trigger = 0.0;
  double size = 0.0;
  std::string order;
  auto operator<=>(const RestingStop&) const = default;
};
inline void PrintTo(const RestingStop& s, std::ostream* os) { *os << s.order << "@" << s.trigger << "x" << s.size; }

// One venue behind the engine world: a live long of 1 BTC at 100 held on it, its stop at 95 and take-profit at
// 110 placed by the application; or the short mirrored about 100 (stop at 105, take-profit at 90). Every price a
// world takes or gives is in the long's terms: `at` turns it into the price on the venue.
class ProtectionWorld {
 public:
  virtual ~ProtectionWorld() = default;
  bool short_side = false;
  double at(double long_price) const { return short_side ? 200 - long_price : long_price; }
  bool is_long() const { return !short_side; }
  virtual std::string venue() const = 0;
  virtual fakes::EngineWorld& engine() = 0;
  // The position opened on the venue with its protective orders; not yet in the book.
  virtual OpenPosition open() = 0;
  // A stop or take-profit placed through the application; none when refused.
  virtual std::optional<std::int64_t> place(double trigger, bool take_profit) = 0;
  // A stop the user placed on the venue by hand, for the whole position (close-position where the venue takes
  // it beside what rests, else reduce-only of the position's size).
  virtual void user_stop(double trigger) = 0;
  // A stop the user placed by hand in the venue's own whole-position form (close-position, a close order, a
  // position stop), listed with no size of its own; `user_stop` where the venue has no such form.
  virtual void user_whole_stop(double trigger) { user_stop(trigger); }
  // The user's own stops beside the position, one at each trigger, in the forms the venue lists them
  // (`VenueSetup::user_client_ids`); false where the world has none.
  virtual bool user_stops_beside(const std::vector<double>& /*triggers*/) { return false; }
  // Every stop resting on the venue, by trigger; and the position's size in the venue's units.
  virtual std::vector<RestingStop> stops() { return {}; }
  virtual double held() { return 0.0; }
  // The next entry fills `share` of itself at once and the rest only when `fill_entry_rest` says, as an entry the
  // book finds filled later.
  virtual void fill_next_entry_in_part(double /*share*/) {}
  virtual void fill_entry_rest() {}
  // An order of the user's that no close touches, a limit order far off adding to the position; false where the
  // venue's fake rests none.
  virtual bool user_limit_order() { return false; }
  virtual std::size_t user_limit_orders() { return 0; }
  // The next protective placement rests, but its reply never comes back.
  virtual void lose_next_placement_reply() = 0;
  virtual void refuse_next_placements(int n) = 0;
  virtual void refuse_next_cancels(int n) = 0;
  // The order behind a protective id cancelled on the venue by hand.
  virtual void cancel_by_hand(std::int64_t id) = 0;
  virtual void set_price(double price) = 0;
  // The price falls through the stop, which fires and closes the position.
  virtual void fire_stop() = 0;
  // The user closes the whole position at market on the venue's site.
  virtual void close_by_hand() = 0;
  // The next `reads` position reads lag the last fill, as a read side that has not caught up yet.
  virtual void lag_position_reads(int reads) = 0;
  // The next `n` status reads of a protective order fail, rate-limited or with a 5xx; where the client backs off
  // after a rate limit, `rate_limit_passed` ends that.
  virtual void fail_status_reads(int n, bool rate_limited) {
    ADD_FAILURE() << "no status read faults on " << venue() << " " << n << rate_limited;
  }
  virtual void rate_limit_passed() {}
  virtual std::vector<double> resting(bool take_profit) = 0;
  virtual std::size_t placements() = 0;
  virtual bool holds_position() = 0;
  // Whether an order of the venue counts as the application's own for the foreign-fill watch.
  virtual bool own_for_fills(std::int64_t id) = 0;
  // A fresh exchange manager, loading what the first one stored.
  virtual void restart() = 0;
  // A fresh exchange manager that loads nothing: its registries hold none of the orders resting, as when they
  // have let them go.
  virtual void restart_forgetting() = 0;
};

// A restart of the back end as the exchange side sees it: the registered manager built anew in its place (the
// application keeps one manager of a type for its life), then its stored registries loaded.
inline void restart_exchange_manager(lib::App& app, const platform::Clock& clock, bool load = true) {
  exchange::ExchangeManager* m = app.state<exchange::ExchangeManager>().get();
  std::destroy_at(m);
  std::construct_at(m, clock);
  if (load) exchange::own_orders::load_at_setup(app);
}

// The position every world opens, as the book takes it.
inline OpenPosition protected_position(std::string venue, const ProtectionWorld& w) {
  OpenPosition p;
  p.signal_id = "s1";
  p.symbol = "BTCUSDT";
  p.direction = w.is_long() ? Direction::Long : Direction::Short;
  p.exchange_id = std::move(venue);
  p.live = true;
  p.entry = 100;
  p.sl = w.at(95);
  p.tp = w.at(110);
  p.qty = 1;
  p.capital = 100;
  p.leverage = 5;
  p.opened_at = bh::now_ms() - 1000;
  return p;
}

// What differs between the adapter venues' worlds.
struct VenueSetup {
  std::string id;
  std::string host;    // the test host the sandbox switch reaches
  std::string symbol;  // BTCUSDT as the fake's account names it
  const exchange::venue::rest::VenueDescriptor* descriptor = nullptr;
  std::string placement_path;  // POSTed for a trigger order
  // Of the requests on that path, those that place a trigger order; unset: all.
  std::function<bool(const fakes::RecordedRequest&)> is_trigger;
  std::string placement_faults;  // the fault routes of trigger placements and cancels
  std::string short_placement_faults;  // a short's, where its closing side has a route of its own
  std::string cancel_faults;
  std::string listing_faults;  // the route of the open orders' first read, which a placement's lookup makes
  std::string status_faults;   // the route of a protective order's status read, where a test fails it
  fakes::venues::Fault refusal;  // the venue's refusal of a trigger placement
  int tries = 1;                  // the requests a placement that rests takes, the last one resting
  std::string key = "key-1";
  std::string secret = "secret-1";
  std::string passphrase;
  bool whole_stops = true;  // the venue has a whole-position form of a stop
  // The client ids the user's own stops carry as the venue lists them, each a stop of the position's size;
  // empty: one made on the venue's site with no client id, in its whole-position form where it has one (no size).
  std::vector<std::string> user_client_ids;
};

// A venue world whose placements answer as the adapter does and whose open-order reads can be made to fail.
class ListingFaults {
 public:
  virtual ~ListingFaults() = default;
  virtual void fail_next_listings(fakes::venues::FaultKind kind, int n) = 0;
  virtual exchange::providers::binance_http::BinanceResult<std::int64_t> placement(double trigger,
                                                                                   bool take_profit) = 0;
};

template <class Fake>
class VenueProtection : public ProtectionWorld, public EngineAccountWorld, public ListingFaults {
 public:
  VenueProtection(VenueSetup setup, std::unique_ptr<Fake> fake)
      : setup_(std::move(setup)), fake_(std::move(fake)), table_{{setup_.host, fake_->server().base_url()}} {
    exchange::venue::install_venue_adapter(exchange::venue::adapter::make_multi_venue_adapter());
    exchange::own_orders::load_at_setup(e.w.app);
    route();
    vault::ExchangeCredential c;
    c.exchange_id = setup_.id;
    c.label = "main";
    c.api_key = platform::SecretString(setup_.key);
    c.api_secret = platform::SecretString(setup_.secret);
    if (!setup_.passphrase.empty()) c.passphrase = platform::SecretString(setup_.passphrase);
    c.permission = vault::KeyPermission::TradeOnly;
    c.added_at = 1;
    EXPECT_TRUE(e.w.vault().add_credential(*e.w.app.data_dir() / "vault.velm", std::move(c)));
    account().set_price(setup_.symbol, 100);
  }
  ~VenueProtection() override { exchange::venue::install_venue_adapter(previous_); }
  void TestBody() override {}

  std::string venue() const override { return setup_.id; }
  fakes::EngineWorld& engine() override { return e; }
  OpenPosition open() override {
    run_live_futures();
    EXPECT_TRUE(exchange::orders::market_order(ex(), credential(), "BTCUSDT", is_long(), 1, "vqs1"));
    OpenPosition p = protected_position(setup_.id, *this);
    p.stop_algo_id = place(95, false);
    p.tp_algo_id = place(110, true);
    return p;
  }
  std::optional<std::int64_t> place(double trigger, bool take_profit) override {
    auto id = placement(trigger, take_profit);
    if (!id) return std::nullopt;
    return *id;
  }
  exchange::providers::binance_http::BinanceResult<std::int64_t> placement(double trigger,
                                                                           bool take_profit) override {
    return exchange::orders::place_protective(ex(), credential(), "BTCUSDT", at(trigger), is_long(), take_profit);
  }
  void fail_next_listings(fakes::venues::FaultKind kind, int n) override {
    for (int i = 0; i < n; ++i) account().add_fault(setup_.listing_faults, {kind});
  }
  void user_stop(double trigger) override {
    // Placed on the venue's own site: no client id of this application, unknown to its registries.
    ASSERT_TRUE(account().place(setup_.symbol, is_long() ? "sell" : "buy",
                                std::fabs(account().position(setup_.symbol).size), true, "", at(trigger), !is_long(),
                                "stop", now()));
  }

  void user_whole_stop(double trigger) override {
    if (!setup_.whole_stops) return user_stop(trigger);
    ASSERT_TRUE(account().place_whole(setup_.symbol, at(trigger), false, now()));
  }
  bool user_stops_beside(const std::vector<double>& triggers) override {
    if (triggers.size() != setup_.user_client_ids.size()) return false;
    for (std::size_t i = 0; i < triggers.size(); ++i) {
      const std::string& client_id = setup_.user_client_ids[i];
      const auto placed = client_id.empty() && setup_.whole_stops
                              ? account().place_whole(setup_.symbol, at(triggers[i]), false, now())
                              : account().place(setup_.symbol, is_long() ? "sell" : "buy", held(), true, client_id,
                                                at(triggers[i]), !is_long(), "", now());
      if (!placed) return false;
    }
    return true;
  }
  std::vector<RestingStop> stops() override {
    std::vector<RestingStop> out;
    for (const auto& o : account().open_orders(setup_.symbol))
      if (o.trigger_order && o.rises != is_long())
        out.push_back({at(o.trigger), o.closes_position ? 0.0 : o.qty, o.id});
    std::ranges::sort(out);
    return out;
  }
  double held() override { return std::fabs(account().position(setup_.symbol).size); }
  void fill_next_entry_in_part(double share) override {
    account().leave_rest_open();
    account().plan_fills({share});
  }
  void fill_entry_rest() override { account().fill_rest(setup_.symbol, now()); }

  void lose_next_placement_reply() override {
    for (int i = 1; i < setup_.tries; ++i)
      account().add_fault(setup_.placement_faults, {fakes::venues::FaultKind::None});
    account().add_fault(setup_.placement_faults, {fakes::venues::FaultKind::DropAfterApply});
  }
  void refuse_next_placements(int n) override {
    const std::string& route =
        short_side && !setup_.short_placement_faults.empty() ? setup_.short_placement_faults : setup_.placement_faults;
    for (int i = 0; i < n; ++i) account().add_fault(route, setup_.refusal);
  }
  void refuse_next_cancels(int n) override {
    for (int i = 0; i < n; ++i) account().add_fault(setup_.cancel_faults, {fakes::venues::FaultKind::ServerError});
  }
  void cancel_by_hand(std::int64_t id) override {
    const std::string client_id =
        exchange::venue::adapter::protective_client_id(*exchange::venue::adapter::venue_spec(setup_.id), id, 0);
    const auto orders = account().open_orders(setup_.symbol);
    const auto it = std::ranges::find(orders, client_id, &fakes::venues::VenueAccount::Order::client_id);
    ASSERT_NE(it, orders.end()) << "no order rests under " << id;
    ASSERT_TRUE(account().cancel(it->id, false, now()));
  }
  void set_price(double price) override { account().set_price(setup_.symbol, at(price)); }
  void fire_stop() override { account().set_price(setup_.symbol, at(94)); }
  void close_by_hand() override {
    const double size = account().position(setup_.symbol).size;
    ASSERT_TRUE(account().place(setup_.symbol, size > 0 ? "sell" : "buy", std::fabs(size), true, "", std::nullopt,
                                false, "market", now()));
  }
  void lag_position_reads(int reads) override { account().lag_position_reads(setup_.symbol, reads); }
  void fail_status_reads(int n, bool rate_limited) override {
    if (setup_.status_faults.empty()) return ProtectionWorld::fail_status_reads(n, rate_limited);
    for (int i = 0; i < n; ++i)
      account().add_fault(setup_.status_faults,
                          {rate_limited ? fakes::venues::FaultKind::RateLimit : fakes::venues::FaultKind::ServerError});
  }
  std::vector<double> resting(bool take_profit) override {
    // A long's take-profit fires on a rise, its stop on a fall; a short's the other way.
    std::vector<double> out;
    for (const auto& o : account().open_orders(setup_.symbol))
      if (o.trigger_order && o.rises == (take_profit == is_long())) out.push_back(at(o.trigger));
    std::ranges::sort(out);
    return out;
  }
  std::size_t placements() override {
    const auto sent = fake_->server().requests("POST", setup_.placement_path);
    if (!setup_.is_trigger) return sent.size();
    return static_cast<std::size_t>(std::ranges::count_if(sent, setup_.is_trigger));
  }
  bool holds_position() override { return account().position(setup_.symbol).size != 0.0; }
  bool own_for_fills(std::int64_t id) override {
    // The venues have no foreign-fill watch: an order is known as own once its request has learnt its id.
    const auto requests = ex().protective_requests().of(setup_.id);
    return std::ranges::any_of(requests, [&](const exchange::ProtectiveRequest& r) {
      return r.protective_id == id && r.order_id.has_value();
    });
  }
  void restart() override {
    restart_exchange_manager(e.w.app, e.w.clock);
    route();
  }
  void restart_forgetting() override {
    restart_exchange_manager(e.w.app, e.w.clock, false);
    route();
  }

  Fake& fake() { return *fake_; }

 protected:
  fakes::venues::VenueAccount& account() { return fake_->account(); }
  vault::ExchangeCredential credential() { return *e.w.vault().credential(setup_.id); }
  static std::uint64_t now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  }
  std::size_t posted(const std::string& path) { return fake_->server().requests("POST", path).size(); }

 private:
  // The manager's venue pool reaches the fake.
  void route() {
    ex().venue_pool().set_factory(
        [this](const exchange::venue::adapter::VenueSpec&, exchange::venue::rest::Credentials creds) {
          return std::make_unique<exchange::venue::rest::RestClient>(*setup_.descriptor, std::move(creds), http_,
                                                                     table_);
        });
    ex().venue_pool().set_sleeper([](std::chrono::milliseconds, std::stop_token) {});
  }

  fakes::ScopedEnv sandbox_{"VELMORA_VENUE_SANDBOX", "1"};  // the adapter venues trade on their test accounts only
  VenueSetup setup_;
  std::unique_ptr<Fake> fake_;
  platform::EndpointTable table_;
  platform::HttpClient http_{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  std::shared_ptr<exchange::venue::VenueAdapter> previous_ = exchange::venue::venue_adapter();
};

inline std::unique_ptr<ProtectionWorld> bitget_protection() {
  VenueSetup s{.id = "bitget",
               .host = "https://api.bitget.com",
               .symbol = "BTCUSDT",
               .descriptor = &exchange::venue::bitget::descriptor(),
               .placement_path = "/api/v2/mix/order/place-tpsl-order",
               .placement_faults = "/api/v2/mix/order/place-tpsl-order",
               .cancel_faults = "/api/v2/mix/order/cancel-plan-order",
               .listing_faults = "/api/v2/mix/order/orders-pending",
               .refusal = {fakes::venues::FaultKind::Code, "40915", "trigger price would trigger immediately"},
               .passphrase = "pass-1"};
  return std::make_unique<VenueProtection<fakes::venues::FakeBitget>>(
      std::move(s), std::make_unique<fakes::venues::FakeBitget>("key-1", "secret-1", "pass-1"));
}

inline std::unique_ptr<ProtectionWorld> gate_protection() {
  VenueSetup s{.id = "gate",
               .host = "https://fx-api-testnet.gateio.ws",
               .symbol = "BTC_USDT",
               .descriptor = &exchange::venue::gate::descriptor(),
               .placement_path = "/api/v4/futures/usdt/price_orders",
               .placement_faults = "createTrigger",
               .cancel_faults = "cancelTrigger",
               .listing_faults = "GET /futures/usdt/orders",
               .refusal = {fakes::venues::FaultKind::Code, "INVALID_PARAM_VALUE", "trigger price would fire at once"},
               // One made on Gate's site, whose text names where it came from, and one the user's program placed
               // with its own text.
               .user_client_ids = {"web", "t-7301"}};
  return std::make_unique<VenueProtection<fakes::venues::FakeGate>>(
      std::move(s), std::make_unique<fakes::venues::FakeGate>("key-1", "secret-1"));
}

// `whole_refused`: the account refuses the whole-position form of a stop, as a public report reads BingX.
inline std::unique_ptr<ProtectionWorld> bingx_protection(bool whole_refused = false) {
  VenueSetup s{.id = "bingx",
               .host = "https://open-api-vst.bingx.com",
               .symbol = "BTC-USDT",
               .descriptor = &exchange::venue::bingx::descriptor(),
               .placement_path = "/openApi/swap/v2/trade/order",
               .is_trigger =
                   [](const fakes::RecordedRequest& r) {
                     return r.query.find("type=STOP_MARKET") != std::string::npos ||
                            r.query.find("type=TAKE_PROFIT_MARKET") != std::string::npos;
                   },
               .placement_faults = fakes::venues::FakeBingx::kTriggerOrders,
               .cancel_faults = "DELETE /openApi/swap/v2/trade/order",
               .listing_faults = "GET /openApi/swap/v2/trade/openOrders",
               .refusal = {fakes::venues::FaultKind::Code, "80014", "stopPrice would trigger immediately"},
               .tries = whole_refused ? 2 : 1};
  auto fake = std::make_unique<fakes::venues::FakeBingx>("key-1", "secret-1");
  fake->list_without_client_ids();
  if (whole_refused) fake->refuse_close_position_without_quantity();
  return std::make_unique<VenueProtection<fakes::venues::FakeBingx>>(std::move(s), std::move(fake));
}

inline std::unique_ptr<ProtectionWorld> woo_protection() {
  VenueSetup s{.id = "woo",
               .host = "https://api.staging.woox.io",
               .symbol = "BTCUSDT",
               .descriptor = &exchange::venue::woo::descriptor(),
               .placement_path = "/v3/trade/algoOrder",
               .placement_faults = "POST /v3/trade/algoOrder",
               .cancel_faults = "/v3/trade/algoOrder",
               .listing_faults = "GET /v3/trade/orders",
               .refusal = {fakes::venues::FaultKind::Code, "-1103", "trigger price would trigger immediately"},
               // The stop leg of a TP/SL made on WOO X's site, and a STOP under a numeric client id of the user's.
               .user_client_ids = {"", "7301"}};
  return std::make_unique<VenueProtection<fakes::venues::FakeWoo>>(
      std::move(s), std::make_unique<fakes::venues::FakeWoo>("key-1", "secret-1"));
}

// OKX keeps one close-the-position order per position: the book's stop and take-profit rest as one "oco", as the
// open places them; the user's stop beside it is reduce-only for the position's size.
class OkxProtection final : public VenueProtection<fakes::venues::FakeOkx> {
 public:
  using VenueProtection::VenueProtection;
  static constexpr const char* kInstrument = "BTC-USDT-SWAP";
  OpenPosition open() override {
    run_live_futures();
    EXPECT_TRUE(exchange::orders::market_order(ex(), credential(), "BTCUSDT", is_long(), 1, "vqs1"));
    OpenPosition p = protected_position("okx", *this);
    const auto both = exchange::venue::venue_adapter()->place_stop_and_take(ex(), credential(), "BTCUSDT", at(95),
                                                                            at(110), is_long(), {});
    EXPECT_TRUE(both && both->take_id);
    if (both) {
      p.stop_algo_id = both->stop_id;
      p.tp_algo_id = both->take_id;
    }
    return p;
  }
  void user_stop(double trigger) override { fake().add_user_algo(kInstrument, at(trigger), 0, false); }
  // A close-the-position order of the user's (a trigger of 0 leaves that leg out).
  void user_close_order(double stop, double take) {
    fake().add_user_algo(kInstrument, stop > 0 ? at(stop) : 0, take > 0 ? at(take) : 0, true);
  }
  void cancel_by_hand(std::int64_t id) override {
    const std::string client_id = exchange::venue::adapter::okx_algo_client_id(id);
    bool found = false;
    for (const auto& a : fake().algos())
      if (a.client_id == client_id)
        for (const std::string& leg : {a.sl_order, a.tp_order})
          if (!leg.empty() && account().cancel(leg, false, now())) found = true;
    ASSERT_TRUE(found) << "no order rests under " << id;
  }
  std::vector<double> resting(bool take_profit) override {
    std::vector<double> out;
    for (const auto& a : fake().algos()) {
      const std::string& leg = take_profit ? a.tp_order : a.sl_order;
      const auto o = leg.empty() ? std::nullopt : account().find(leg, false);
      if (o && o->status == "open") out.push_back(at(take_profit ? a.tp_trigger : a.sl_trigger));
    }
    std::ranges::sort(out);
    return out;
  }
  std::size_t placements() override { return posted("/api/v5/trade/order-algo"); }
};

// Bybit keeps the protection in the position's two slots: the user's level and a clearing both change the slot.
class BybitProtection final : public VenueProtection<fakes::venues::FakeBybit> {
 public:
  using VenueProtection::VenueProtection;
  void user_stop(double trigger) override { account().set_position_stops("BTCUSDT", at(trigger), std::nullopt); }
  void cancel_by_hand(std::int64_t id) override {
    const bool take = exchange::venue::adapter::kind_of_id(id) == exchange::venue::adapter::ProtectiveKind::TakeProfit;
    account().set_position_stops("BTCUSDT", take ? std::nullopt : std::optional(0.0),
                                 take ? std::optional(0.0) : std::nullopt);
  }
  std::vector<double> resting(bool take_profit) override {
    const auto pos = account().position("BTCUSDT");
    const double level = take_profit ? pos.take_profit : pos.stop_loss;
    if (pos.size == 0 || !(level > 0)) return {};
    return {at(level)};
  }
  std::size_t placements() override { return posted("/v5/position/trading-stop"); }
  // The user's own trades on the symbol: `qty` added to the position and taken off again.
  void user_round_trip(double qty) {
    for (const bool adds : {true, false})
      ASSERT_TRUE(account().place("BTCUSDT", adds == is_long() ? "buy" : "sell", qty, !adds, "", std::nullopt, false,
                                  "", now()));
  }
};

inline std::unique_ptr<ProtectionWorld> okx_protection() {
  VenueSetup s{.id = "okx",
               .host = "https://www.okx.com",
               .symbol = "BTCUSDT",
               .descriptor = &exchange::venue::okx::descriptor(),
               .placement_path = "/api/v5/trade/order-algo",
               .placement_faults = "POST /api/v5/trade/order-algo",
               .cancel_faults = "/api/v5/trade/cancel-algos",
               .status_faults = "GET /api/v5/trade/order-algo",
               .refusal = {fakes::venues::FaultKind::Code, "51280", "SL trigger price cannot be higher than the last price"},
               .key = "okx-key-1",
               .secret = "okx-secret-1",
               .passphrase = "okx-pass-1"};
  return std::make_unique<OkxProtection>(
      std::move(s), std::make_unique<fakes::venues::FakeOkx>("okx-key-1", "okx-secret-1", "okx-pass-1"));
}

// `strict`: the fake refuses the parameters Bybit's reference does not list.
inline std::unique_ptr<ProtectionWorld> bybit_protection(bool strict = false) {
  VenueSetup s{.id = "bybit",
               .host = "https://api-testnet.bybit.com",
               .symbol = "BTCUSDT",
               .descriptor = &exchange::venue::bybit::descriptor(),
               .placement_path = "/v5/position/trading-stop",
               .placement_faults = "/v5/position/trading-stop",
               .cancel_faults = "/v5/position/trading-stop",
               .refusal = {fakes::venues::FaultKind::Code, "10001", "StopLoss set for Buy position should lower than base_price"}};
  auto fake = std::make_unique<fakes::venues::FakeBybit>("key-1", "secret-1");
  if (strict) fake->refuse_unlisted_params(true);
  return std::make_unique<BybitProtection>(std::move(s), std::move(fake));
}

// Deribit takes reduce-only stops only: a long's are sells, a short's buys, each on a route of its own. Not in the
// protection table: its calls are GETs, so `placements` counts none.
inline std::unique_ptr<ProtectionWorld> deribit_protection() {
  VenueSetup s{.id = "deribit",
               .host = "https://test.deribit.com",
               .symbol = "BTC_USDC-PERPETUAL",
               .descriptor = &exchange::venue::deribit::descriptor(),
               .placement_path = "/api/v2/private/sell",
               .placement_faults = "private/sell",
               .short_placement_faults = "private/buy",
               .cancel_faults = "private/cancel",
               .refusal = {fakes::venues::FaultKind::Code, "11029", "trigger_price"},
               .whole_stops = false,
               // One made on Deribit's site, with no label, and one under a label of the user's.
               .user_client_ids = {"", "7301"}};
  return std::make_unique<VenueProtection<fakes::venues::FakeDeribit>>(
      std::move(s), std::make_unique<fakes::venues::FakeDeribit>("key-1", "secret-1"));
}

}  // namespace velmora::bot::engine::testing
