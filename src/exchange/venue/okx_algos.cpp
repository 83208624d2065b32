#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "exchange/protective_ids.hpp"
#include "exchange/venue/operations.hpp"
#include "exchange/venue/values.hpp"
#include "util/text.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using client::Value;

const Value& first_entry(const Value& reply) {
  const Value& data = value_get(reply, "data");
  return data.is_array() && !data.empty() ? data.front() : value_get(data, "");
}

bool has_text(const std::vector<std::string>& texts, std::string_view wanted) {
  return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

}  // namespace

std::string okx_own_client_id(std::int64_t protective_id) { return "vk" + std::to_string(protective_id); }

std::string okx_algo_client_id(std::int64_t protective_id) {
  // Both legs of a position's one order carry the stop's id; the take-profit's differs in its kind digit only.
  const bool take = kind_of_id(protective_id) == ProtectiveKind::TakeProfit;
  return okx_own_client_id(take ? protective_id - 1 : protective_id);
}

std::optional<double> okx_algo_state(const Value& reply) {
  const Value& entry = first_entry(reply);
  const auto state = text_of(value_get(entry, "state"));
  if (state != "live" && state != "pause" && state != "partially_effective") return std::nullopt;
  const auto trigger = numeric_of(value_get(entry, "slTriggerPx"));
  if (!trigger || !(*trigger > 0)) return std::nullopt;
  return trigger;
}

std::optional<std::string> okx_algo_status(const Value& reply, ProtectiveKind kind) {
  const Value& entry = first_entry(reply);
  const auto state = text_of(value_get(entry, "state"));
  if (!state || state->empty()) return std::nullopt;
  const bool take = kind == ProtectiveKind::TakeProfit;
  const auto level = [&](const char* name) {
    const auto v = numeric_of(value_get(entry, name));
    return v && *v > 0;
  };
  if (*state == "live" || *state == "pause" || *state == "partially_effective")
    // A take-profit taken off its order no longer rests beside the stop.
    return std::string(!take || level("tpTriggerPx") ? "NEW" : "CANCELED");
  if (*state != "effective") return "CANCELED";
  // The leg that fired; an order that carries one leg fired that one, an "oco" that does not say cannot be told.
  std::string side = text_of(value_get(entry, "actualSide")).value_or("");
  if (side.empty() && text_of(value_get(entry, "ordType")) != "oco")
    side = !level("slTriggerPx") && level("tpTriggerPx") ? "tp" : "sl";
  return std::string(side == (take ? "tp" : "sl") ? "FINISHED" : "CANCELED");
}

bool okx_take_refused(std::string_view message) {
  // The trigger already past the last price (51277, 51279), the mark price (51300 to 51304) or the index price
  // (51305 to 51308).
  for (std::size_t at = message.find("51"); at != std::string_view::npos; at = message.find("51", at + 1)) {
    int code = 0;
    if (std::from_chars(message.data() + at, message.data() + std::min(message.size(), at + 5), code).ec != std::errc{})
      continue;
    if (code == 51277 || code == 51279 || (code >= 51300 && code <= 51308)) return true;
  }
  return false;
}

BinanceResult<Value> okx_pending_algos(VenueClient& c, std::string_view market_id, std::string_view ord_type) {
  const auto reply = client::contained([&] {
    return c.client->request("private", "GET", "trade/orders-algo-pending",
                             Value{{"instType", "SWAP"}, {"instId", market_id}, {"ordType", ord_type}});
  });
  if (!reply) return bh::failure(map_error(reply.error()));
  return *reply;
}

BinanceResult<bool> okx_algo_rests(VenueClient& c, std::string_view market_id, std::string_view client_id) {
  const auto pending = okx_pending_algos(c, market_id, "conditional,oco");
  if (!pending) return bh::failure(pending.error());
  const Value& data = value_get(*pending, "data");
  if (!data.is_array()) return bh::failure(BinanceError::unknown());
  for (const Value& entry : data)
    if (text_of(value_get(entry, "algoClOrdId")) == client_id) return true;
  return false;
}

namespace {

// OKX holds an algo order under that algoClOrdId already (51065).
bool okx_id_taken(std::string_view message) { return message.find("51065") != std::string_view::npos; }

// Whether the order OKX holds under `client_id` is the one `ask` places: resting, of the market's instrument, on the
// side that closes the position, with the asked legs at their triggers (within half a tick) and no other.
BinanceResult<bool> okx_same_order(VenueClient& c, const VenueMarket& market, std::string_view client_id,
                                   const OkxOwnAsk& ask) {
  const auto read = client::contained(
      [&] { return c.client->request("private", "GET", "trade/order-algo", Value{{"algoClOrdId", client_id}}); });
  if (!read) {
    if (client::is_a(read.error().cls, client::ErrorClass::OrderNotFound)) return false;
    return bh::failure(map_error(read.error()));
  }
  const Value& entry = first_entry(*read);
  const auto state = text_of(value_get(entry, "state"));
  if (state != "live" && state != "partially_effective") return false;
  if (text_of(value_get(entry, "instId")) != market.market_id ||
      text_of(value_get(entry, "side")) != (ask.is_long ? "sell" : "buy"))
    return false;
  const auto leg = [&](const char* name, std::optional<double> wanted) {
    const double level = number_of(value_get(entry, name));
    if (!wanted) return !(level > 0);
    return level > 0 && std::fabs(level - *wanted) <= trigger_tolerance(market, *wanted);
  };
  return leg("slTriggerPx", ask.stop) && leg("tpTriggerPx", ask.take);
}

}  // namespace

BinanceResult<void> okx_place_own(VenueClient& c, const VenueMarket& market, std::int64_t& protective_id,
                                  const OkxOwnAsk& ask, const std::function<Value(std::int64_t)>& body) {
  for (bool again = false;; again = true) {
    const auto sent = client::contained(
        [&] { return c.client->request("private", "POST", "trade/order-algo", body(protective_id)); });
    if (sent) return {};
    BinanceError refused = map_error(sent.error());
    if (again || !okx_id_taken(sent.error().message)) return bh::failure(std::move(refused));
    // An order that cannot be read is not taken for this one; nothing is placed now.
    const auto same = okx_same_order(c, market, okx_own_client_id(protective_id), ask);
    if (!same) return bh::failure(std::move(refused));
    if (*same) return {};
    protective_id = protective_ids::next(kind_of_id(protective_id) == ProtectiveKind::TakeProfit);
  }
}

std::optional<std::string> algo_id_of(const Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const Value& id = value_get(entry, "algoId");
  if (id.is_string()) {
    if (id.get_ref<const std::string&>().empty()) return std::nullopt;
    return id.get<std::string>();
  }
  if (id.is_number_integer()) return id.dump();
  return std::nullopt;
}

std::vector<std::string> algo_ids(const Value& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Value& entry : list)
    if (auto id = algo_id_of(entry)) out.push_back(std::move(*id));
  return out;
}

Value algo_cancel_items(std::string_view market_id, const std::vector<std::string>& ids) {
  Value out = Value::array();
  for (const std::string& id : ids) out.push_back(Value{{"instId", market_id}, {"algoId", id}});
  return out;
}

KeyFlags okx_key_flags(const Value& reply) {
  const std::string perm = text_of(value_get(first_entry(reply), "perm")).value_or("");
  return KeyFlags{perm.find("trade") != std::string::npos, perm.find("withdraw") != std::string::npos, false};
}

std::optional<KeyFlags> bitget_key_flags(const Value& reply) {
  const Value& authorities = value_get(value_get(reply, "data"), "authorities");
  if (!authorities.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const Value& a : authorities)
    if (a.is_string()) texts.push_back(a.get<std::string>());
  return KeyFlags{has_text(texts, "coow") && has_text(texts, "cpow"), has_text(texts, "wwow"), has_text(texts, "wtow")};
}

std::optional<KeyFlags> woo_key_flags(const Value& reply, std::string_view api_key) {
  const Value& data = value_get(reply, "data");
  const Value* rows = &value_get(data, "rows");
  if (!rows->is_array()) rows = data.is_array() ? &data : &value_get(reply, "rows");
  if (!rows->is_array() || rows->empty()) return std::nullopt;
  for (const Value& entry : *rows) {
    if (!entry.is_object()) continue;
    std::optional<std::string> key = text_of(value_get(entry, "apiKey"));
    if (!key) key = text_of(value_get(entry, "api_key"));
    if (!key) key = text_of(value_get(entry, "key"));
    if (key != api_key) continue;
    const Value* perm = &value_get(entry, "permission");
    if (perm->is_null()) perm = &value_get(entry, "permissions");
    std::string text;
    if (perm->is_array()) {
      for (const Value& p : *perm) {
        if (!p.is_string()) continue;
        if (!text.empty()) text += ',';
        text += p.get<std::string>();
      }
    } else if (auto t = text_of(*perm)) {
      text = *t;
    } else {
      return std::nullopt;
    }
    text = text::ascii_lower(text);
    return KeyFlags{text.find("trade") != std::string::npos, text.find("withdraw") != std::string::npos,
                    text.find("transfer") != std::string::npos};
  }
  return std::nullopt;
}

}  // namespace velmora::exchange::venue::adapter
