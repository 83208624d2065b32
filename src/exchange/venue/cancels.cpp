#include <nlohmann/json.hpp>

#include "exchange/venue/operations.hpp"
#include "exchange/venue/values.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using client::ErrorClass;
using client::is_a;
using client::Value;

}  // namespace

Value trigger_params(const VenueClient& c) {
  Value params{{"trigger", true}};
  if (c.venue == "bitget") params["planType"] = "profit_loss";
  return params;
}

BinanceResult<std::vector<VenueOrder>> open_orders(VenueClient& c, const VenueMarket& market) {
  const auto plain = client::contained(
      [&] { return c.client->fetch_open_orders(market.symbol, std::nullopt, std::nullopt, Value()); });
  if (!plain) return bh::failure(map_error(plain.error()));
  if (!plain->is_array()) return bh::failure(BinanceError::unknown());
  std::vector<VenueOrder> out;
  append_orders(*plain, out);
  const auto triggers = client::contained(
      [&] { return c.client->fetch_open_orders(market.symbol, std::nullopt, std::nullopt, trigger_params(c)); });
  if (!triggers) {
    if (is_form_refusal(triggers.error().cls)) return out;
    return bh::failure(map_error(triggers.error()));
  }
  append_orders(*triggers, out);
  return out;
}

BinanceResult<void> cancel_order(VenueClient& c, const VenueMarket& market, std::string_view id) {
  const auto first = client::contained([&] { return c.client->cancel_order(id, market.symbol, trigger_params(c)); });
  if (first) return {};
  if (!is_form_refusal(first.error().cls) && !is_a(first.error().cls, ErrorClass::OrderNotFound))
    return bh::failure(map_error(first.error()));
  // Not a trigger order after all: the plain cancel. Not found there either is answered as -2013, for the
  // caller to tell a gone order from one the venue failed to find.
  const auto second = client::contained([&] { return c.client->cancel_order(id, market.symbol, Value()); });
  if (second) return {};
  return bh::failure(map_error(second.error()));
}

BinanceResult<void> cancel_all(VenuePool& pool, const vault::ExchangeCredential& credential, std::string_view symbol) {
  auto session = Session::open(pool, credential, symbol);
  if (!session) return bh::failure(session.error());
  VenueClient& c = session->client();
  const VenueMarket* market = &session->market();
  std::optional<BinanceError> stored;
  const auto keep = [&](BinanceError e) {
    if (!stored) stored = std::move(e);
  };
  if (c.venue == "bybit") {
    for (const Value& params : {Value::object(), Value{{"trigger", true}}}) {
      const auto done = client::contained([&] { return c.client->cancel_all_orders(market->symbol, params); });
      if (!done && !is_a(done.error().cls, ErrorClass::OrderNotFound)) keep(map_error(done.error()));
    }
  } else if (c.venue == "okx") {
    const auto listed = client::contained(
        [&] { return c.client->fetch_open_orders(market->symbol, std::nullopt, std::nullopt, Value()); });
    if (!listed) return bh::failure(map_error(listed.error()));
    std::vector<VenueOrder> regular;
    append_orders(*listed, regular);
    for (const VenueOrder& o : regular) {
      if (!o.id) continue;
      const auto done = client::contained([&] { return c.client->cancel_order(*o.id, market->symbol, Value()); });
      if (!done && !is_a(done.error().cls, ErrorClass::OrderNotFound)) keep(map_error(done.error()));
    }
    std::vector<std::string> ids;
    for (const std::string_view type : {"conditional,oco", "trigger"}) {
      // A failed query answers at once: no algo order is cancelled on a partial list.
      auto pending = okx_pending_algos(c, market->market_id, type);
      if (!pending) return bh::failure(pending.error());
      for (std::string& id : algo_ids(value_get(*pending, "data"))) ids.push_back(std::move(id));
    }
    constexpr std::size_t kChunk = 10;
    for (std::size_t at = 0; at < ids.size(); at += kChunk) {
      const std::vector<std::string> chunk(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                           ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kChunk)));
      const auto done = client::contained([&] {
        return c.client->request("private", "POST", "trade/cancel-algos", algo_cancel_items(market->market_id, chunk));
      });
      if (!done && !is_a(done.error().cls, ErrorClass::OrderNotFound)) keep(map_error(done.error()));
    }
  } else {
    auto orders = open_orders(c, *market);
    if (!orders) return bh::failure(orders.error());
    std::vector<std::string> handled;
    for (const VenueOrder& o : *orders) {
      if (!o.id || o.id->empty() || std::find(handled.begin(), handled.end(), *o.id) != handled.end()) continue;
      handled.push_back(*o.id);
      auto done = cancel_order(c, *market, *o.id);
      if (!done && !(done.error().kind == BinanceError::Kind::Rejected && done.error().code == -2013))
        keep(done.error());
    }
  }
  if (stored) return bh::failure(*stored);
  return {};
}

}  // namespace velmora::exchange::venue::adapter
