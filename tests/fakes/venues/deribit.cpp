#include "fakes/venues/deribit.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "fakes/binance.hpp"
#include "fakes/venues/wire.hpp"

namespace velmora::fakes::venues {
namespace {

using Json = nlohmann::ordered_json;
using wire::num;
using wire::query_params;
using wire::str;
using wire::wall_ms;

constexpr const char* kInstrument = "BTC_USDC-PERPETUAL";
constexpr const char* kIdPrefix = "USDC-";

FakeReply ok(Json result) {
  return FakeReply{200, Json{{"jsonrpc", "2.0"}, {"result", std::move(result)}, {"testnet", true}}.dump()};
}

FakeReply fail(int code, const std::string& message, const std::string& reason = {}, int status = 400) {
  Json error{{"message", message}, {"code", code}};
  if (!reason.empty()) error["data"] = Json{{"reason", reason}};
  return FakeReply{status, Json{{"jsonrpc", "2.0"}, {"error", std::move(error)}, {"testnet", true}}.dump()};
}

std::string venue_id(const std::string& id) { return kIdPrefix + id; }

std::string account_id(const std::string& id) {
  return id.starts_with(kIdPrefix) ? id.substr(std::string(kIdPrefix).size()) : id;
}

std::string state_of(const VenueAccount::Order& o) {
  if (o.status == "filled") return "filled";
  if (o.status == "canceled") return "cancelled";
  return o.trigger_order ? "untriggered" : "open";
}

Json order_json(const VenueAccount::Order& o) {
  return Json{{"order_id", venue_id(o.id)},
              {"instrument_name", o.symbol},
              {"order_state", state_of(o)},
              {"label", o.client_id},
              {"direction", o.side},
              {"amount", o.qty},
              {"filled_amount", o.filled},
              {"average_price", o.filled > 0 ? o.avg : 0.0},
              {"price", "market_price"},
              {"order_type", o.kind == "stop"   ? "stop_market"
                             : o.kind == "take" ? "take_market"
                                                : "market"},
              {"trigger_price", o.trigger_order ? Json(o.trigger) : Json(nullptr)},
              {"trigger", o.trigger_order ? Json("mark_price") : Json(nullptr)},
              {"reduce_only", o.reduce_only},
              {"creation_timestamp", o.time},
              {"last_update_timestamp", o.update_time}};
}

// Deribit's Authorization header, split into its named parts.
std::optional<std::map<std::string, std::string>> auth_parts(const std::string& header) {
  static const std::string kScheme = "deri-hmac-sha256 ";
  if (!header.starts_with(kScheme)) return std::nullopt;
  std::map<std::string, std::string> parts;
  std::size_t start = kScheme.size();
  while (start < header.size()) {
    const std::size_t comma = header.find(',', start);
    const std::string part = header.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t eq = part.find('=');
    if (eq == std::string::npos) return std::nullopt;
    parts[part.substr(0, eq)] = part.substr(eq + 1);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

}  // namespace

FakeDeribit::FakeDeribit(std::string api_key, std::string secret)
    : api_key_(std::move(api_key)),
      secret_(std::move(secret)),
      scope_("account:read trade:read_write wallet:read block_trade:read") {
  for (const char* method :
       {"public/get_instruments", "public/auth", "private/get_account_summary", "private/get_positions", "private/buy",
        "private/sell", "private/get_order_state", "private/get_order_state_by_label",
        "private/get_open_orders_by_instrument", "private/get_order_history_by_instrument", "private/cancel",
        "private/cancel_all_by_instrument", "private/get_user_trades_by_instrument_and_time"}) {
    const std::string name = method;
    server_.handle("GET", "/api/v2/" + name, [this, name](const RecordedRequest& r) { return route(name, r); });
    // JSON-RPC over HTTP is a GET with the parameters in the query (or a POST of the JSON-RPC request, which
    // this client does not send); any other method is refused.
    wire::refuse_other_methods(server_, "/api/v2/" + name, {"GET", "POST"}, [](const RecordedRequest& r) {
      return fail(11050, "bad_request", r.method + " is not a method of " + r.path, 405);
    });
  }
  account_.set_price(kInstrument, 50000.0);
  account_.set_commission_rate(0.0005);
}

std::string FakeDeribit::endpoint_pairs() const { return "https://test.deribit.com=" + server_.base_url(); }

void FakeDeribit::set_scope(std::string scope) {
  std::lock_guard lk(mu_);
  scope_ = std::move(scope);
}

void FakeDeribit::set_time_offset_ms(std::int64_t offset) {
  std::lock_guard lk(mu_);
  offset_ms_ = offset;
}

std::optional<FakeReply> FakeDeribit::check_signature(const RecordedRequest& r) const {
  const auto header = r.header("Authorization");
  const auto parts = header ? auth_parts(*header) : std::nullopt;
  if (!parts || !parts->contains("id") || !parts->contains("ts") || !parts->contains("sig") ||
      !parts->contains("nonce"))
    return fail(13009, "unauthorized", "no or malformed authorization", 401);
  if (parts->at("id") != api_key_) return fail(13004, "invalid_credentials", "unknown client id", 401);
  std::int64_t offset = 0;
  {
    std::lock_guard lk(mu_);
    offset = offset_ms_;
  }
  if (std::llabs(wall_ms() + offset - std::atoll(parts->at("ts").c_str())) > 60'000)
    return fail(13009, "unauthorized", "timestamp out of window", 401);
  const std::string uri = r.query.empty() ? r.path : r.path + "?" + r.query;
  const std::string data = r.method + "\n" + uri + "\n" + r.body + "\n";
  if (hmac_hex(secret_, parts->at("ts") + "\n" + parts->at("nonce") + "\n" + data) != parts->at("sig"))
    return fail(13009, "unauthorized", "invalid signature", 401);
  return std::nullopt;
}

FakeReply FakeDeribit::login(const RecordedRequest& r) const {
  const Json p = query_params(r.query);
  if (str(p, "grant_type") != "client_signature") return fail(11050, "bad_request", "grant_type");
  if (str(p, "client_id") != api_key_) return fail(13004, "invalid_credentials");
  std::int64_t offset = 0;
  std::string scope;
  {
    std::lock_guard lk(mu_);
    offset = offset_ms_;
    scope = scope_;
  }
  const std::string ts = str(p, "timestamp");
  if (std::llabs(wall_ms() + offset - std::atoll(ts.c_str())) > 60'000)
    return fail(13004, "invalid_credentials", "timestamp out of window");
  if (hmac_hex(secret_, ts + "\n" + str(p, "nonce") + "\n" + str(p, "data")) != str(p, "signature"))
    return fail(13004, "invalid_credentials", "invalid signature");
  return ok(Json{{"access_token", "fake-access-" + str(p, "nonce")},
                 {"expires_in", 900},
                 {"refresh_token", "fake-refresh-" + str(p, "nonce")},
                 {"scope", scope},
                 {"token_type", "bearer"}});
}

FakeReply FakeDeribit::route(const std::string& name, const RecordedRequest& r) {
  if (name == "public/auth") return login(r);
  if (name.starts_with("private/"))
    if (auto refused = check_signature(r)) return *refused;
  const std::string off = wire::misplaced(r, wire::ParamsIn::Query);
  if (!off.empty()) return fail(11029, "invalid_arguments", off);
  wire::FaultReplies replies;
  replies.rate_limit = [&] { return fail(10028, "too_many_requests", "", 429); };
  replies.not_found = [&] { return fail(10004, "order_not_found"); };
  replies.code = [&](const std::string& code, const std::string& text) { return fail(std::atoi(code.c_str()), text); };
  replies.maintenance = [&] { return fail(13028, "temporarily_unavailable", "maintenance", 503); };
  return wire::with_fault(account_, name, replies, [&] { return answer(name, r); });
}

FakeReply FakeDeribit::answer(const std::string& name, const RecordedRequest& r) {
  const Json p = query_params(r.query);
  const std::string instrument = str(p, "instrument_name");
  const std::uint64_t now = static_cast<std::uint64_t>(wall_ms());
  if (name == "public/get_instruments") {
    if (str(p, "currency") != "USDC") return ok(Json::array());
    return ok(Json::array({Json{{"instrument_name", kInstrument},
                                {"kind", "future"},
                                {"settlement_period", "perpetual"},
                                {"base_currency", "BTC"},
                                {"quote_currency", "USDC"},
                                {"settlement_currency", "USDC"},
                                {"counter_currency", "USDC"},
                                {"instrument_type", "linear"},
                                {"contract_size", 0.001},
                                {"min_trade_amount", 0.0001},
                                {"tick_size", 1},
                                {"is_active", true}},
                           Json{{"instrument_name", "BTC_USDC-27DEC26"},
                                {"kind", "future"},
                                {"settlement_period", "month"},
                                {"base_currency", "BTC"},
                                {"quote_currency", "USDC"},
                                {"settlement_currency", "USDC"},
                                {"instrument_type", "linear"},
                                {"min_trade_amount", 0.0001},
                                {"tick_size", 1},
                                {"is_active", true}}}));
  }
  if (name == "private/get_account_summary") {
    const double bal = account_.balance();
    return ok(Json{
        {"currency", "USDC"}, {"equity", bal}, {"balance", bal}, {"available_funds", bal}, {"margin_balance", bal}});
  }
  if (name == "private/get_positions") {
    Json list = Json::array();
    const VenueAccount::Position pos = account_.read_position(kInstrument);
    if (pos.size != 0)
      list.push_back(Json{{"instrument_name", kInstrument},
                          {"kind", "future"},
                          {"size", pos.size},
                          {"direction", pos.size > 0 ? "buy" : "sell"},
                          {"average_price", pos.entry},
                          {"floating_profit_loss", (account_.price(kInstrument) - pos.entry) * pos.size},
                          {"size_currency", pos.size}});
    return ok(list);
  }
  if (name == "private/buy" || name == "private/sell") {
    if (instrument != kInstrument) return fail(13020, "not_found", "instrument_name");
    const std::string type = str(p, "type");
    const double amount = num(str(p, "amount"));
    if (!(amount > 0)) return fail(11029, "invalid_arguments", "amount");
    std::optional<double> trigger;
    std::string kind;
    bool rises = false;
    const std::string side = name == "private/buy" ? "buy" : "sell";
    if (type == "stop_market" || type == "take_market") {
      trigger = num(str(p, "trigger_price"));
      if (!(*trigger > 0) || str(p, "trigger").empty()) return fail(11029, "invalid_arguments", "trigger_price");
      kind = type == "stop_market" ? "stop" : "take";
      rises = (kind == "stop") == (side == "buy");
    } else if (!wire::one_of(type, {"limit", "stop_limit", "take_limit", "market", "stop_market", "take_market",
                                    "market_limit", "trailing_stop"})) {
      return fail(11029, "invalid_arguments", "type");
    } else if (type != "market") {
      return fail(11029, "invalid_arguments", "this account takes market, stop_market and take_market orders only");
    }
    const bool reduce = str(p, "reduce_only") == "true";
    auto placed = account_.place(instrument, side, amount, reduce, str(p, "label"), trigger, rises, kind, now);
    if (!placed) return fail(11029, "invalid_arguments", "label in use");
    return ok(Json{{"order", order_json(*placed)}, {"trades", Json::array()}});
  }
  if (name == "private/get_order_state") {
    const auto found = account_.find(account_id(str(p, "order_id")), false);
    if (!found) return fail(10004, "order_not_found");
    return ok(order_json(*found));
  }
  if (name == "private/get_order_state_by_label") {
    Json list = Json::array();
    for (const auto& o : account_.orders())
      if (o.client_id == str(p, "label")) list.push_back(order_json(o));
    return ok(list);
  }
  if (name == "private/get_open_orders_by_instrument") {
    const std::string type = str(p, "type");
    Json list = Json::array();
    for (const auto& o : account_.open_orders(instrument))
      if (type != "trigger_all" || o.trigger_order) list.push_back(order_json(o));
    return ok(list);
  }
  if (name == "private/get_order_history_by_instrument") {
    const std::size_t count = p.contains("count") ? static_cast<std::size_t>(num(str(p, "count"))) : 20;
    Json list = Json::array();
    const auto all = account_.orders();
    for (auto it = all.rbegin(); it != all.rend() && list.size() < count; ++it)
      if (it->symbol == instrument && it->status != "open") list.push_back(order_json(*it));
    return ok(list);
  }
  if (name == "private/cancel") {
    const std::string id = account_id(str(p, "order_id"));
    const auto found = account_.find(id, false);
    if (!found || found->status != "open" || !account_.cancel(id, false, now)) return fail(10004, "order_not_found");
    return ok(order_json(*account_.find(id, false)));
  }
  if (name == "private/cancel_all_by_instrument") {
    std::optional<bool> triggers;
    if (str(p, "type") == "trigger_all") triggers = true;
    return ok(static_cast<std::int64_t>(account_.cancel_all(instrument, triggers, now).size()));
  }
  if (name == "private/get_user_trades_by_instrument_and_time") {
    const std::uint64_t from = static_cast<std::uint64_t>(num(str(p, "start_timestamp")));
    const std::uint64_t to = static_cast<std::uint64_t>(num(str(p, "end_timestamp")));
    const std::size_t count = p.contains("count") ? static_cast<std::size_t>(num(str(p, "count"))) : 10;
    Json list = Json::array();
    for (const auto& t : account_.trades(instrument, from)) {
      if (list.size() >= count || t.time > to) break;
      list.push_back(Json{{"trade_id", "USDC-T" + t.id},
                          {"order_id", venue_id(t.order_id)},
                          {"label", t.client_id},
                          {"instrument_name", t.symbol},
                          {"direction", t.side},
                          {"price", t.price},
                          {"amount", t.qty},
                          {"fee", t.fee},
                          {"fee_currency", "USDC"},
                          {"timestamp", t.time}});
    }
    return ok(Json{{"trades", std::move(list)}, {"has_more", false}});
  }
  return FakeReply{404, ""};
}

}  // namespace velmora::fakes::venues
