#include "exchange/market_orders.hpp"

#include <charconv>
#include <cmath>

#include "exchange/manager.hpp"
#include "exchange/providers/rest.hpp"
#include "exchange/orders.hpp"
#include "exchange/venue/adapter.hpp"
#include "exchange/venue/spec.hpp"
#include "json/outside.hpp"
#include "json/text.hpp"
#include "platform/tasks.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::live_orders {
namespace {

struct Fill {
  double executed = 0.0;
  double average = 0.0;
  bool shows_fill() const { return executed > 0.0 && average > 0.0; }
};

// The fill rule; none when a decimal is not a number. The order's status plays no part.
std::optional<Fill> fill_rule(const std::string& executed_qty, const std::optional<std::string>& avg_price,
                              const std::optional<std::string>& cum_quote) {
  Fill f;
  const auto executed = providers::rest::parse_decimal(executed_qty);
  if (!executed) return std::nullopt;
  f.executed = *executed;
  if (avg_price) {
    const auto avg = providers::rest::parse_decimal(*avg_price);
    if (!avg) return std::nullopt;
    if (*avg > 0.0) {
      f.average = *avg;
      return f;
    }
  }
  double cumulative = 0.0;
  if (cum_quote) {
    const auto c = providers::rest::parse_decimal(*cum_quote);
    if (!c) return std::nullopt;
    cumulative = *c;
  }
  f.average = cumulative > 0.0 && f.executed > 0.0 ? cumulative / f.executed : 0.0;
  return f;
}

// The fill a reply shows, whatever the order's status.
std::optional<MarketFill> shown_fill(const RawOrder& raw) {
  const auto f = fill_rule(raw.executed_qty, raw.avg_price, raw.cum_quote);
  if (!f || !f->shows_fill()) return std::nullopt;
  return MarketFill{raw.order_id, f->average, f->executed};
}

double round8(double x) { return std::round(x * 1e8) / 1e8; }

bh::BinanceResult<MarketFill> place(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                    std::string_view symbol, const std::string& query, std::stop_token stop) {
  if (auto ok = bh::check_symbol(symbol); !ok) return bh::failure(std::move(ok.error()));
  auto reply = bh::signed_request(manager.client(), "POST", "/fapi/v1/order", query, credential, stop);
  if (!reply) return bh::failure(std::move(reply.error()));
  if (const auto id = reply_order_id(*reply); id && *id > 0)
    manager.own_orders().record(OwnOrderKind::Order, symbol, *id, time_value());
  return poll_order(manager, credential, symbol, *reply, std::move(stop));
}

}  // namespace

std::string format_decimal(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, 8);
  std::string s(buf, r.ptr);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

std::uint64_t time_value() { return bh::server_now_ms(); }

std::string market_order_query(std::string_view symbol, bool buy, double quantity, std::string_view client_order_id,
                               std::uint64_t time) {
  return "symbol=" + std::string(symbol) + "&side=" + (buy ? "BUY" : "SELL") +
         "&type=MARKET&quantity=" + format_decimal(quantity) + "&newClientOrderId=" + std::string(client_order_id) +
         "&newOrderRespType=RESULT&timestamp=" + std::to_string(time);
}

std::string reduce_order_query(std::string_view symbol, bool long_side, double quantity, std::uint64_t time) {
  return "symbol=" + std::string(symbol) + "&side=" + (long_side ? "SELL" : "BUY") +
         "&type=MARKET&quantity=" + format_decimal(quantity) +
         "&reduceOnly=true&newOrderRespType=RESULT&timestamp=" + std::to_string(time);
}

std::optional<MarketFill> fill_from_reply(std::string_view reply) {
  const auto raw = json::read_text<RawOrder>(reply);
  return raw ? shown_fill(*raw) : std::nullopt;
}

bool order_final(std::string_view status) {
  return status == "FILLED" || status == "CANCELED" || status == "EXPIRED" || status == "EXPIRED_IN_MATCH" ||
         status == "REJECTED";
}

std::optional<OrderProgress> progress_from_reply(std::string_view reply) {
  const auto raw = json::read_text<RawOrderState>(reply);
  if (!raw) return std::nullopt;
  const auto f = fill_rule(raw->executed_qty, raw->avg_price, raw->cum_quote);
  if (!f) return std::nullopt;
  return OrderProgress{f->shows_fill(), MarketFill{raw->order_id, f->average, f->executed}, raw->status};
}

std::optional<std::int64_t> reply_order_id(std::string_view reply) {
  const auto v = json::parse_strict(reply);
  if (!v || !v->is_object()) return std::nullopt;
  const auto it = v->find("orderId");
  if (it == v->end()) return std::nullopt;
  return json::signed_integer(*it);
}

std::optional<std::size_t> open_order_count(std::string_view reply) {
  const auto v = json::parse_strict(reply);
  if (!v) return std::nullopt;
  if (v->is_array()) return v->size();
  if (!v->is_object()) return std::nullopt;
  const auto it = v->find("orders");
  if (it == v->end() || !it->is_array()) return std::nullopt;
  return it->size();
}

std::optional<std::vector<std::int64_t>> open_order_ids(std::string_view reply, std::string_view member) {
  const auto v = json::parse_strict(reply);
  if (!v) return std::nullopt;
  const auto* list = &*v;
  if (v->is_object()) {
    const auto it = v->find("orders");
    if (it == v->end()) return std::nullopt;
    list = &*it;
  }
  if (!list->is_array()) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& order : *list) {
    if (!order.is_object()) return std::nullopt;
    const auto it = order.find(member);
    if (it == order.end()) continue;
    if (const auto id = json::signed_integer(*it)) ids.push_back(*id);
  }
  return ids;
}

bh::BinanceResult<MarketFill> poll_order(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                         std::string_view symbol, std::string_view reply, std::stop_token stop) {
  // What has filled so far of an order that may fill further.
  std::optional<MarketFill> partial;
  const auto final_fill = [&](std::string_view text) -> std::optional<MarketFill> {
    const auto raw = json::read_text<RawOrder>(text);
    const auto fill = raw ? shown_fill(*raw) : std::nullopt;
    // A reply without a status shows its fill as it stands.
    if (!fill || !raw->status || order_final(*raw->status)) return fill;
    partial = fill;
    return std::nullopt;
  };
  if (auto fill = final_fill(reply)) return *fill;
  const auto id = reply_order_id(reply);
  if (!id) return partial ? bh::BinanceResult<MarketFill>(*partial) : bh::failure(bh::BinanceError::unknown());
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && !platform::Runtime::sleep_for(stop, std::chrono::milliseconds(250 * i))) break;
    const std::string query = "symbol=" + std::string(symbol) + "&orderId=" + std::to_string(*id) +
                              "&timestamp=" + std::to_string(time_value());
    const auto read = bh::signed_request(manager.client(), "GET", "/fapi/v1/order", query, credential, stop);
    if (!read) continue;
    if (auto fill = final_fill(*read)) return *fill;
  }
  if (partial) return *partial;
  return bh::failure(bh::BinanceError::unknown());
}

bh::BinanceResult<MarketFill> reduce_market_order(ExchangeManager& manager,
                                                  const vault::ExchangeCredential& credential, std::string_view symbol,
                                                  bool long_side, double quantity, std::stop_token stop) {
  return place(manager, credential, symbol, reduce_order_query(symbol, long_side, quantity, time_value()),
               std::move(stop));
}

OrderFate order_outcome(const bh::BinanceResult<OrderProgress>& status) {
  if (!status) return OrderUnsettled{};
  if (status->filled) return OrderFilled{status->fill};
  if (status->status == "EXPIRED" || status->status == "CANCELED" || status->status == "REJECTED")
    return OrderFailed{};
  return OrderUnsettled{};
}

std::vector<double> split_close_qty(double quantity, const std::optional<SymbolRules>& rules) {
  double m = 0.0;
  if (rules && rules->market_max_qty && *rules->market_max_qty > 0.0 && rules->step_size > 0.0) {
    m = round8(std::floor(*rules->market_max_qty / rules->step_size + 1e-9) * rules->step_size);
    if (rules->min_qty > m) m = 0.0;
  }
  if (!(m > 0.0)) return {quantity};
  std::vector<double> plan;
  double remaining = quantity;
  while (remaining > m && plan.size() < 50) {
    plan.push_back(m);
    remaining = round8(remaining - m);
  }
  if (remaining > 0.0) plan.push_back(remaining);
  return plan;
}

}  // namespace velmora::exchange::live_orders

namespace velmora::exchange::orders {

bh::BinanceResult<MarketFill> market_order(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                           std::string_view symbol, bool buy, double quantity,
                                           std::string_view client_order_id, std::stop_token stop,
                                           ProtectiveFit* fit) {
  if (credential.exchange_id == "binance")
    return live_orders::place(manager, credential, symbol,
                              live_orders::market_order_query(symbol, buy, quantity, client_order_id,
                                                              live_orders::time_value()),
                              std::move(stop));
  if (venue::adapter::is_supported(credential.exchange_id))
    return venue::venue_adapter()->market_order(manager, credential, symbol, quantity, buy, false,
                                                std::string(client_order_id), std::move(stop), fit);
  return bh::failure(no_order_path());
}

bh::BinanceResult<OrderProgress> order_status(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                              std::string_view symbol, std::string_view client_order_id,
                                              std::stop_token stop) {
  if (credential.exchange_id == "binance") {
    if (auto ok = bh::check_symbol(symbol); !ok) return bh::failure(std::move(ok.error()));
    const std::string query = "symbol=" + std::string(symbol) + "&origClientOrderId=" + std::string(client_order_id) +
                              "&timestamp=" + std::to_string(live_orders::time_value());
    auto reply = bh::signed_request(manager.client(), "GET", "/fapi/v1/order", query, credential, std::move(stop));
    if (!reply) return bh::failure(std::move(reply.error()));
    if (auto progress = live_orders::progress_from_reply(*reply)) return *progress;
    return bh::failure(bh::BinanceError::unknown());
  }
  if (venue::adapter::is_supported(credential.exchange_id))
    return venue::venue_adapter()->order_status(manager, credential, symbol, client_order_id, std::move(stop));
  return bh::failure(no_order_path());
}

bh::BinanceResult<MarketFill> close_position(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                                             std::string_view symbol, double quantity, bool long_side,
                                             std::stop_token stop, ProtectiveFit* fit) {
  const bool binance = credential.exchange_id == "binance";
  if (!binance && !venue::adapter::is_supported(credential.exchange_id)) return bh::failure(no_order_path());
  std::optional<SymbolRules> rules;
  if (auto r = symbol_rules(manager, credential, symbol, stop)) rules = *r;
  double executed = 0.0;
  double quote = 0.0;
  std::int64_t last_id = 0;
  for (const double chunk : live_orders::split_close_qty(quantity, rules)) {
    auto fill = binance ? live_orders::reduce_market_order(manager, credential, symbol, long_side, chunk, stop)
                        : venue::venue_adapter()->market_order(manager, credential, symbol, chunk, !long_side, true,
                                                               std::string(), stop, fit);
    if (!fill) return bh::failure(std::move(fill.error()));
    executed += fill->executed_qty;
    quote += fill->avg_price * fill->executed_qty;
    last_id = fill->order_id;
  }
  if (!(executed > 0.0)) return bh::failure(bh::BinanceError::unknown());
  return MarketFill{last_id, quote / executed, executed};
}

}  // namespace velmora::exchange::orders
