// A remote desk paired with the real program end to end: the maker's service, its relay and an exchange's
// prices on fakes, the session in the Secret Service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "fakes/cli.hpp"
#include "fakes/cli_replies.hpp"
#include "fakes/desk_relay.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/signal_json.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"
#include "util/clock.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using fakes::ok_of;
using fakes::position_of;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> rejections(const std::filesystem::path& err) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(err));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("link: envelope rejected: ")) lines.push_back(line);
  return lines;
}

// The link state once `want` is shown, polled for at most half a minute.
bool link_state_becomes(fakes::CliProcess& cli, const std::string& want) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    if (ok_of(cli.call("link_state")).dump() == want) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(LinkCli, ARemoteDeskPairsWatchesAndClosesAndIsCutOffByACancel) {
  VELMORA_NEED_PRIVATE_KEYRING();
  fakes::MakerService svc;
  fakes::serve_btc_market(svc);
  fakes::FakeDeskRelay relay([&svc](std::string_view t) { return svc.access_token_known(t); });
  fakes::ExchangePrices prices;
  prices.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", 100);
  prices.set_price(fakes::ExchangePrices::kBinanceSpot, "BTCUSDT", 100);
  fakes::TempDir home;
  const auto err = home.path() / "stderr";
  fakes::CliProcess cli({{"XDG_DATA_HOME", home.path().string()},
                         {"VELMORA_API_BASE", svc.base_url()},
                         {"VELMORA_RELAY_URL", relay.base_url()},
                         {"VELMORA_TEST_ENDPOINTS", prices.test_endpoints()}},
                        err);
  ASSERT_TRUE(cli.started());
  ASSERT_EQ(ok_of(cli.call("membership_login", R"({"email":"ann@example.com","password":"pw"})"))
                .value("authenticated", false),
            true);

  // One paper futures position, opened from a streamed signal.
  json::Value config = ok_of(cli.call("bot_default_config", R"({"kind":"futures","exchangeId":"binance"})"));
  ASSERT_TRUE(ok_of(cli.call("bot_configure", json::Value{{"config", config}}.dump())).is_object());
  ASSERT_EQ(ok_of(cli.call("bot_start", R"({"kind":"futures"})")).value("futuresRunning", false), true);
  ASSERT_FALSE(ok_of(cli.call("signal_connect")).is_discarded());
  ASSERT_TRUE(svc.wait_for_stream());
  const std::uint64_t now = now_ms();
  svc.send_event("signal", fakes::signal_json("desk-long", "BTCUSDT", now - 5'000, now + 3'600'000).dump());
  const auto opened = fakes::poll_reply(cli, "bot_status", [](const json::Value& s) {
    return position_of(s, "desk-long").has_value();
  });
  ASSERT_TRUE(position_of(opened, "desk-long")) << opened.dump();

  // The pairing: the peer takes the link, and the desk's first envelope is heartbeat seq 1.
  const json::Value qr = ok_of(cli.call("link_begin_pairing"));
  ASSERT_TRUE(qr["qr"].is_string()) << qr.dump();
  const auto desk_file = home.path() / "com.ostrelquarven.velm" / "desk-id";
  const auto desk_id = read_file(desk_file);
  fakes::DeskPeer peer(qr["qr"].get<std::string>());
  EXPECT_EQ(peer.desk_id(), desk_id);
  ASSERT_TRUE(relay.wait_for_frames(1));
  const auto hs = relay.handshakes().at(0);
  EXPECT_EQ(hs.header("Quarven-Desk"), desk_id);
  std::size_t seen = 0;
  // The next message from the desk; later heartbeats (every 30 s) are passed over once the first is seen.
  auto next = [&](bool heartbeat = false) -> json::Value {
    for (;;) {
      EXPECT_TRUE(relay.wait_for_frames(seen + 1, 30s)) << "no frame " << seen;
      const auto texts = relay.texts();
      if (texts.size() <= seen) return nullptr;
      auto m = peer.open(texts[seen++].data);
      EXPECT_TRUE(m) << m.error();
      if (!m) return nullptr;
      if (heartbeat || (*m)["msg"] != "heartbeat") return *m;
    }
  };
  EXPECT_EQ(next(true)["msg"], "heartbeat");
  EXPECT_EQ(relay.texts().size(), 1u);

  relay.push_text(peer.seal(R"({"cmd":"status"})", now_ms()));
  const auto status = next();
  EXPECT_EQ(status["msg"], "status");
  EXPECT_EQ(status["open_positions"], 1) << status.dump();
  EXPECT_EQ(ok_of(cli.call("link_pairing_status")).dump(),
            R"({"qr":null,"remainingMs":0,"ttlMs":120000,"expiredReason":"pairingUsed"})");

  const auto close_all = peer.seal(R"({"cmd":"close_all","bot":"futures"})", now_ms());
  relay.push_text(close_all);
  const auto ack = next();
  EXPECT_EQ(ack["msg"], "ack");
  EXPECT_EQ(ack["applied"], true);
  EXPECT_EQ(ack["reply"].dump(), R"({"closed":1,"code":"closed"})");
  const json::Value trades = ok_of(cli.call("trades_list"));
  ASSERT_EQ(trades.size(), 1u) << trades.dump();
  EXPECT_EQ(trades[0].value("exitReason", ""), "remoteKill");
  EXPECT_EQ(ok_of(cli.call("bot_status")).value("futuresRunning", true), false);

  // The same envelope again: one line on standard error and no reply; the next command is answered.
  relay.push_text(close_all);
  relay.push_text(peer.seal(R"({"cmd":"status"})", now_ms()));
  EXPECT_EQ(next()["msg"], "status");
  auto refused = rejections(err);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].starts_with("link: envelope rejected: replay: ")) << refused[0];

  // The relay ends the stream: the desk is back after its second, its seq going on.
  relay.close_normally();
  ASSERT_TRUE(relay.wait_for_connections(2, 30s));
  ASSERT_TRUE(link_state_becomes(cli, R"({"state":"connected"})"));
  relay.push_text(peer.seal(R"({"cmd":"status"})", now_ms()));
  EXPECT_EQ(next()["msg"], "status");  // the peer checks seq one above the last across connections

  // A token the relay refuses once: one refresh at the service, then connected again.
  const auto refreshes = svc.count("POST", fakes::MakerService::kRefresh);
  svc.revoke_access_tokens();
  relay.close_normally();
  ASSERT_TRUE(relay.wait_for_connections(3, 30s));
  ASSERT_TRUE(link_state_becomes(cli, R"({"state":"connected"})"));
  EXPECT_EQ(svc.count("POST", fakes::MakerService::kRefresh), refreshes + 1);
  EXPECT_EQ(relay.handshakes().size(), 4u);  // the refused one between

  // Cancel: the relay sees the drop at once; the desk keeps its identifier.
  EXPECT_TRUE(ok_of(cli.call("link_cancel_pairing")).is_null());
  EXPECT_TRUE(relay.wait_for_disconnect());
  EXPECT_EQ(ok_of(cli.call("link_state")).dump(), R"({"state":"unpaired"})");
  EXPECT_TRUE(ok_of(cli.call("link_pairing_status")).is_null());
  EXPECT_EQ(read_file(desk_file), desk_id);

  // A new pairing: another key, its own heartbeat seq 1; the old peer's envelopes fail, the new peer's are
  // answered.
  const auto before = relay.texts().size();
  const json::Value again = ok_of(cli.call("link_begin_pairing"));
  ASSERT_TRUE(again["qr"].is_string());
  EXPECT_NE(again["qr"], qr["qr"]);
  fakes::DeskPeer fresh(again["qr"].get<std::string>());
  ASSERT_TRUE(relay.wait_for_frames(before + 1, 30s));
  relay.push_text(peer.seal(R"({"cmd":"status"})", now_ms()));
  relay.push_text(fresh.seal(R"({"cmd":"status"})", now_ms()));
  ASSERT_TRUE(relay.wait_for_frames(before + 2, 30s));
  const auto texts = relay.texts();
  const auto opened_fresh = fresh.open_all({texts.begin() + static_cast<long>(before), texts.end()});
  ASSERT_TRUE(opened_fresh) << opened_fresh.error();
  EXPECT_EQ(opened_fresh->at(0).at("msg"), "heartbeat");
  EXPECT_EQ(opened_fresh->back().at("msg"), "status");
  EXPECT_EQ(texts.back().connection, 4u);
  EXPECT_EQ(rejections(err).size(), 2u);
  EXPECT_EQ(ok_of(cli.call("link_cancel_pairing")), nullptr);
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace velmora
