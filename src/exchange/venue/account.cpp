#include <cmath>
#include <nlohmann/json.hpp>

#include "exchange/venue/operations.hpp"
#include "exchange/venue/values.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::venue::adapter {
namespace {

using client::Value;

HedgeAnswer from_text(const std::optional<std::string>& text, std::string_view one_way, bool hedged_when_equal) {
  if (!text) return HedgeAnswer::NotTold;
  const bool equal = *text == one_way;
  return equal == hedged_when_equal ? HedgeAnswer::Hedged : HedgeAnswer::OneWay;
}

}  // namespace

HedgeAnswer hedge_mode_of(std::string_view venue, const Value& reply) {
  if (venue == "woo") return from_text(text_of(value_get(value_get(reply, "data"), "positionMode")), "ONE_WAY", false);
  if (venue == "bitget") return from_text(text_of(value_get(value_get(reply, "data"), "posMode")), "hedge_mode", true);
  if (venue == "gate") {
    if (auto mode = text_of(value_get(reply, "position_mode"))) return from_text(mode, "single", false);
    const Value& dual = value_get(reply, "in_dual_mode");
    if (dual.is_boolean()) return dual.get<bool>() ? HedgeAnswer::Hedged : HedgeAnswer::OneWay;
  }
  return HedgeAnswer::NotTold;
}

HedgeAnswer bybit_hedge_mode_of(const Value& reply) {
  const Value& list = value_get(value_get(reply, "result"), "list");
  // An empty list tells nothing about the mode: refused rather than guessed.
  if (!list.is_array() || list.empty()) return HedgeAnswer::NotTold;
  for (const Value& entry : list) {
    const auto idx = numeric_of(value_get(entry, "positionIdx"));
    if (idx && *idx != 0) return HedgeAnswer::Hedged;  // NaN is not 0 either
  }
  return HedgeAnswer::OneWay;
}

BybitKeyPermissions bybit_key_permissions(const Value& reply) {
  const Value& result = value_get(reply, "result");
  const Value& perms = value_get(result, "permissions");
  BybitKeyPermissions out;
  const auto read_only = numeric_of(value_get(result, "readOnly"));
  out.trade = read_only && *read_only == 0 &&
              (group_contains(perms, "ContractTrade", "Order") || group_contains(perms, "ContractTrade", "Position") ||
               group_contains(perms, "Derivatives", "DerivativesTrade"));
  out.withdraw = group_contains(perms, "Wallet", "Withdraw");
  out.transfer =
      group_contains(perms, "Wallet", "AccountTransfer") || group_contains(perms, "Wallet", "SubMemberTransfer");
  return out;
}

std::string plain_symbol_of(std::string_view symbol) {
  const auto slash = symbol.find('/');
  if (slash == std::string_view::npos) return std::string(symbol);
  return std::string(symbol.substr(0, slash)) + "USDT";
}

std::string position_symbol_of(std::string_view symbol, MarginCurrency margin) {
  const std::string_view m = margin == MarginCurrency::Usdc ? "USDC" : "USDT";
  const auto slash = symbol.find('/');
  // Only the linear perpetual settled in the margin currency is ours; an inverse, dated or other-settled contract
  // of the same base keeps its own name so that it is never read as the signal symbol.
  const bool ours = slash != std::string_view::npos && slash > 0 &&
                    symbol.substr(slash) == "/" + std::string(m) + ":" + std::string(m);
  return ours ? plain_symbol_of(symbol) : std::string(symbol);
}

BinanceResult<bool> position_mode(VenuePool& pool, const vault::ExchangeCredential& credential,
                                  std::string_view symbol) {
  auto session = Session::open(pool, credential, symbol);
  if (!session) return bh::failure(session.error());
  VenueClient& vc = session->client();
  const VenueMarket* market = &session->market();
  if (!vc.spec->hedge_mode) return false;
  const std::string_view venue = vc.venue;
  client::ClientResult<Value> reply;
  if (venue == "bybit") {
    reply = client::contained([&] {
      return vc.client->request("private", "GET", "v5/position/list",
                                Value{{"category", "linear"}, {"symbol", market->market_id}});
    });
  } else if (venue == "okx" || venue == "bingx") {
    reply = client::contained([&] { return vc.client->fetch_position_mode(market->symbol, Value()); });
    if (!reply) return bh::failure(map_error(reply.error()));
    const Value& hedged = value_get(*reply, "hedged");
    return hedged.is_boolean() && hedged.get<bool>();
  } else if (venue == "bitget") {
    reply = client::contained([&] {
      return vc.client->request(
          "private", "GET", "api/v2/mix/account/account",
          Value{{"symbol", market->market_id}, {"productType", "USDT-FUTURES"}, {"marginCoin", "USDT"}});
    });
  } else if (venue == "gate") {
    reply = client::contained([&] {
      return vc.client->request("private", "GET", "futures/{settle}/accounts", Value{{"settle", "usdt"}});
    });
  } else if (venue == "woo") {
    reply = client::contained([&] { return vc.client->request("v3private", "GET", "account/info", Value::object()); });
  } else {
    return false;
  }
  if (!reply) return bh::failure(map_error(reply.error()));
  const HedgeAnswer answer = venue == "bybit" ? bybit_hedge_mode_of(*reply) : hedge_mode_of(venue, *reply);
  if (answer == HedgeAnswer::NotTold) return bh::failure(BinanceError::unknown());
  return answer == HedgeAnswer::Hedged;
}

BinanceResult<AccountSnapshot> account_snapshot(VenuePool& pool, const vault::ExchangeCredential& credential) {
  auto session = Session::open(pool, credential, std::nullopt);
  if (!session) return bh::failure(session.error());
  VenueClient& vc = session->client();
  const auto balance = client::contained([&] { return vc.client->fetch_balance(Value{{"type", "swap"}}); });
  if (!balance) return bh::failure(map_error(balance.error()));
  AccountSnapshot snap;
  const Value& entry = value_get(*balance, vc.spec->margin == MarginCurrency::Usdc ? "USDC" : "USDT");
  snap.total_wallet_balance = number_of(value_get(entry, "total"));
  snap.available_balance = number_of(value_get(entry, "free"));
  const auto positions = client::contained([&] { return vc.client->fetch_positions({}, Value()); });
  if (!positions) return bh::failure(map_error(positions.error()));
  if (!positions->is_array()) return snap;
  for (const Value& p : *positions) {
    const double contracts = number_of(value_get(p, "contracts"));
    if (contracts == 0) continue;
    const auto size = numeric_of(value_get(p, "contractSize"));
    const double factor = size && *size > 0 ? *size : 1.0;
    const double sign = text_of(value_get(p, "side")) == "short" || contracts < 0 ? -1.0 : 1.0;
    PositionRow row;
    row.symbol = position_symbol_of(text_of(value_get(p, "symbol")).value_or(""), vc.spec->margin);
    row.position_amt = std::fabs(contracts) * factor * sign;
    row.entry_price = number_of(value_get(p, "entryPrice"));
    row.unrealized_pnl = number_of(value_get(p, "unrealizedPnl"));
    snap.total_unrealized_pnl += row.unrealized_pnl;
    snap.positions.push_back(std::move(row));
  }
  return snap;
}

}  // namespace velmora::exchange::venue::adapter
