#pragma once
// Reading the replies of a velmora-cli in line mode, for the end-to-end tests of the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "fakes/binance.hpp"
#include "fakes/cli.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "json/codec_fwd.hpp"

namespace velmora::fakes {

// The value under "ok" of a reply line; a test failure (and null) for an error or no reply.
inline json::Value ok_of(const std::string& reply) {
  const auto v = json::Value::parse(reply, nullptr, false);
  if (v.is_discarded() || !v.is_object() || !v.contains("ok")) {
    ADD_FAILURE() << "no ok reply: " << reply;
    return nullptr;
  }
  return v["ok"];
}

// Asks `command` until `done` holds for its reply, for at most a minute (a tick comes every 4 s). The last
// reply either way.
inline json::Value poll_reply(CliProcess& cli, const std::string& command,
                              const std::function<bool(const json::Value&)>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  json::Value reply;
  while (std::chrono::steady_clock::now() < until) {
    reply = ok_of(cli.call(command));
    if (reply.is_null() || done(reply)) return reply;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ADD_FAILURE() << command << " never came to the state awaited: " << reply.dump();
  return reply;
}

// The book position of a signal in a bot_status reply.
inline std::optional<json::Value> position_of(const json::Value& status, const std::string& signal_id) {
  for (const auto& p : status.value("openPositions", json::Value::array()))
    if (p.value("signalId", "") == signal_id) return p;
  return std::nullopt;
}

// Ann's account and the market data an entry on BTCUSDT needs: a normal BTC macro, funding and depth.
inline void serve_btc_market(MakerService& svc) {
  svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
  svc.serve_btc_macro(R"({"price":65000,"trend":"up","market_phase":"markup"})");
  svc.serve_funding_rates(R"({"rates":[{"symbol":"BTCUSDT","rate":0.01}]})");
  svc.serve_depth("BTCUSDT", 5e5, 5e5);
}

// BTCUSDT at `price` on both Binance price hosts and in the fake futures account.
inline void move_btc_price(ExchangePrices& prices, double price) {
  prices.set_price(ExchangePrices::kBinanceFutures, "BTCUSDT", price);
  prices.set_price(ExchangePrices::kBinanceSpot, "BTCUSDT", price);
  prices.binance().account().set_price("BTCUSDT", price);
}

// A live-ready fake Binance: the trade-only HMAC key "hmac-key" made ten days before `now_ms`, BTCUSDT listed with a
// 0.01 tick and a 5 USDT minimum, a futures account of 1000 USDT, and BTCUSDT at 100.
inline void live_binance_account(ExchangePrices& prices, std::uint64_t now_ms) {
  FakeBinance& binance = prices.binance();
  binance.add_hmac_key("hmac-key", "hmac-secret");
  const auto created = static_cast<std::int64_t>(now_ms) - 10 * 86'400'000ll;
  binance.set_key_restrictions("hmac-key", FakeBinance::restrictions(false, false, false, true, true, created));
  binance.set_futures_symbols(
      {FakeBinance::symbol_entry("BTCUSDT", FakeBinance::Rules{.tick = "0.01", .min_notional = "5"})});
  binance.account().enable(1000);
  move_btc_price(prices, 100);
}

// Ann signs in, makes her vault and adds one key "main" of `exchange_id`: the vault's key list (null and a test
// failure when a step is refused).
inline json::Value sign_in_with_key(CliProcess& cli, const std::string& exchange_id, const std::string& api_key,
                                    const std::string& secret, const std::string& passphrase = "") {
  if (ok_of(cli.call("membership_login", R"({"email":"ann@example.com","password":"pw"})"))
          .value("authenticated", false) != true ||
      ok_of(cli.call("vault_create", R"({"password":"correct horse battery"})")).value("state", "") != "unlocked")
    return nullptr;
  json::Value input{
      {"input", {{"exchangeId", exchange_id}, {"label", "main"}, {"apiKey", api_key}, {"apiSecret", secret}}}};
  if (!passphrase.empty()) input["input"]["passphrase"] = passphrase;
  return ok_of(cli.call("vault_add_credential", input.dump()));
}

// The futures bot on `exchange_id` armed for live trading on the greedy level: 100 USDT at leverage 3, fixed
// sizing. The reply of bot_set_live.
inline json::Value arm_futures_bot(CliProcess& cli, const std::string& exchange_id) {
  if (ok_of(cli.call("risk_set_level", R"({"level":"greedy"})")).is_null()) return nullptr;
  json::Value config =
      ok_of(cli.call("bot_default_config", json::Value{{"kind", "futures"}, {"exchangeId", exchange_id}}.dump()));
  if (!config.is_object()) return nullptr;
  config["capital"] = 100.0;
  config["leverage"] = 3;
  config["sizing"] = "fixed";
  if (!ok_of(cli.call("bot_configure", json::Value{{"config", config}}.dump())).is_object()) return nullptr;
  const json::Value terms = ok_of(cli.call("bot_live_terms", R"({"kind":"futures"})"));
  if (!terms.is_object()) return nullptr;
  return ok_of(cli.call("bot_set_live", json::Value{{"kind", "futures"},
                                                    {"enabled", true},
                                                    {"confirmation", "LIVE"},
                                                    {"atRiskUsdt", terms["marginAtRiskUsdt"]}}
                                            .dump()));
}

}  // namespace velmora::fakes
