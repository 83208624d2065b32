#pragma once
// Reading the replies of a velmora-cli in line mode, for the end-to-end tests of the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "fakes/cli.hpp"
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

}  // namespace velmora::fakes
