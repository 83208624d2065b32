// Telegram end to end: the real program with the real keyring, the Bot API and the maker's service as fakes.
#include "fakes/cli.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "fakes/cli_replies.hpp"
#include "fakes/exchange_prices.hpp"
#include "fakes/maker_tgrelay.hpp"
#include "fakes/prerequisites.hpp"
#include "fakes/telegram_api.hpp"
#include "fakes/temp_dir.hpp"
#include "json/codec_fwd.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using fakes::ok_of;

const std::string kToken = "7000001:AAH" + std::string(32, 'e') + "_-x9";
constexpr std::int64_t kChat = 4242;

// Waits for `done`, asking again every 200 ms, for at most 90 s: the notification dispatcher runs every 30 s.
bool eventually(const std::function<bool()>& done) {
  for (const auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return done();
}

class TelegramCli : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_NEED_PRIVATE_KEYRING();
    fakes::serve_btc_market(svc);
    prices.set_price(fakes::ExchangePrices::kBinanceFutures, "BTCUSDT", 100);
    prices.set_price(fakes::ExchangePrices::kBinanceSpot, "BTCUSDT", 100);
  }

  std::unique_ptr<fakes::CliProcess> start() {
    auto cli = std::make_unique<fakes::CliProcess>(std::vector<std::pair<std::string, std::string>>{
        {"XDG_DATA_HOME", home.path().string()},
        {"VELMORA_API_BASE", svc.base_url()},
        {"VELMORA_TEST_ENDPOINTS", prices.test_endpoints() + "," + bot.endpoint_pair()}});
    EXPECT_TRUE(cli->started());
    return cli;
  }

  void sign_in(fakes::CliProcess& cli) {
    ASSERT_EQ(ok_of(cli.call("membership_login", R"({"email":"ann@example.com","password":"pw"})"))
                  .value("authenticated", false),
              true);
  }

  // A paper futures trade opened by the user and closed at once, as a manual close.
  void paper_trade(fakes::CliProcess& cli) {
    json::Value config = ok_of(cli.call("bot_default_config", R"({"kind":"futures","exchangeId":"binance"})"));
    ASSERT_TRUE(ok_of(cli.call("bot_configure", json::Value{{"config", config}}.dump())).is_object());
    ASSERT_TRUE(ok_of(cli.call("bot_start", R"({"kind":"futures"})")).is_object());
    const json::Value request = {{"kind", "futures"},  {"symbol", "BTCUSDT"}, {"direction", "long"},
                                 {"notionalUsdt", 20}, {"takeProfit", 110},   {"stopLoss", 95}};
    const json::Value opened = ok_of(cli.call("bot_open_trade", json::Value{{"request", request}}.dump()));
    ASSERT_TRUE(opened.is_object()) << opened.dump();
    const json::Value closed = ok_of(
        cli.call("bot_close_position", json::Value{{"signalId", opened["signalId"]}, {"kind", "futures"}}.dump()));
    ASSERT_TRUE(closed.is_object()) << closed.dump();
  }

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& m : bot.messages()) out.push_back(m.text);
    return out;
  }
  bool some_text_has(const std::vector<std::string>& list, std::string_view part) {
    for (const auto& t : list)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }

  fakes::MakerService svc;
  fakes::MakerTgRelay relay{svc};
  fakes::ExchangePrices prices;
  fakes::FakeTelegramApi bot{kToken};
  fakes::TempDir home;
};

TEST_F(TelegramCli, OwnBotLinksAnswersNotifiesAndKeepsItsTokenInTheKeyringOnly) {
  auto cli = start();
  ASSERT_NO_FATAL_FAILURE(sign_in(*cli));
  EXPECT_EQ(ok_of(cli->call("telegram_set_mode", R"({"mode":"own"})")).value("mode", ""), "own");
  const json::Value with_token =
      ok_of(cli->call("telegram_set_token", json::Value{{"token", " " + kToken + " "}}.dump()));
  EXPECT_EQ(with_token.value("tokenSet", false), true) << with_token.dump();
  EXPECT_EQ(with_token.value("botUsername", ""), "velmora_test_bot");
  const json::Value coded = ok_of(cli->call("telegram_link_code"));
  const std::string code = coded["linking"].value("code", "");
  ASSERT_EQ(code.size(), 8u) << coded.dump();

  bot.queue_update(kChat, "/start " + code);
  ASSERT_TRUE(bot.wait_for_messages(1, 30s));
  EXPECT_EQ(bot.messages()[0].chat_id, kChat);
  EXPECT_EQ(texts()[0], "Velmora \u00b7 Paper\nLinked to this chat. Notifications are on. Commands are off.");
  const json::Value linked = ok_of(cli->call("telegram_status"));
  EXPECT_EQ(linked.value("linked", false), true);
  EXPECT_EQ(linked.value("chatLabel", ""), "Ana");

  const json::Value prefs = ok_of(cli->call(
      "telegram_set_prefs",
      R"({"prefs":{"enabled":true,"commandsEnabled":true,"categories":{"killSwitch":true,"botError":true,"stopLoss":true,"dealClosed":true}}})"));
  EXPECT_EQ(prefs["prefs"].value("commandsEnabled", false), true) << prefs.dump();
  ASSERT_TRUE(ok_of(cli->call("telegram_test")).is_object());
  ASSERT_EQ(bot.messages().size(), 2u);
  EXPECT_EQ(texts()[1], "Velmora \u00b7 Paper\nTest message. Notifications are on. Commands are on.");

  ASSERT_NO_FATAL_FAILURE(paper_trade(*cli));
  ASSERT_TRUE(eventually([&] { return some_text_has(texts(), "Trade closed: BTCUSDT futures"); })) << texts().back();

  const std::size_t before = bot.messages().size();
  bot.queue_update(kChat, "/status");
  bot.queue_update(kChat, "/stop");
  ASSERT_TRUE(bot.wait_for_messages(before + 2, 30s));
  // Today's net depends on the paper fees; the rest of the reply is fixed.
  EXPECT_TRUE(
      texts()[before].starts_with("Velmora \u00b7 Paper\nBots running: 1 (futures)\nOpen positions: 0\nToday net: "))
      << texts()[before];
  EXPECT_TRUE(texts()[before].ends_with("%\nDaily loss stop: not tripped")) << texts()[before];
  EXPECT_EQ(texts()[before + 1],
            "Velmora \u00b7 Paper\nNew entries stopped on every bot (signal, DCA, Grid). Nothing was closed. Open "
            "positions still managed: 0.");
  EXPECT_EQ(ok_of(cli->call("bot_status")).value("futuresRunning", true), false);

  // Across a restart: the token from the keyring, the chat still linked, and the token in no file.
  cli.reset();
  cli = start();
  const json::Value restored = ok_of(cli->call("telegram_status"));
  EXPECT_EQ(restored.value("tokenSet", false), true) << restored.dump();
  EXPECT_EQ(restored.value("linked", false), true);
  EXPECT_EQ(restored.value("mode", ""), "own");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(kToken), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(kToken.substr(kToken.find(':') + 1)), std::string::npos) << entry.path();
  }
  EXPECT_GT(files, 0u);

  // Leaves the shared keyring as it found it.
  EXPECT_EQ(ok_of(cli->call("telegram_remove")).value("tokenSet", true), false);
}

TEST_F(TelegramCli, OfficialBotLinksThroughTheRelayAndReceivesTheNotices) {
  auto cli = start();
  ASSERT_NO_FATAL_FAILURE(sign_in(*cli));
  EXPECT_EQ(ok_of(cli->call("telegram_set_mode", R"({"mode":"official"})")).value("mode", ""), "official");
  const json::Value offer = ok_of(cli->call("telegram_official_link"));
  EXPECT_EQ(offer["official"]["linking"].value("code", ""), "LNK1") << offer.dump();
  EXPECT_EQ(offer.dump().find("t.me"), std::string::npos);

  relay.link_chat("@ann");
  const json::Value linked = ok_of(cli->call("telegram_status"));
  EXPECT_EQ(linked["official"].value("linked", false), true) << linked.dump();
  EXPECT_EQ(linked["official"].value("chatLabel", ""), "@ann");
  EXPECT_TRUE(linked["official"]["linking"].is_null());
  EXPECT_EQ(linked["prefs"].value("enabled", false), true);

  ASSERT_NO_FATAL_FAILURE(paper_trade(*cli));
  ASSERT_TRUE(eventually([&] { return some_text_has(relay.sent(), "Trade closed: BTCUSDT futures"); }));

  const json::Value unlinked = ok_of(cli->call("telegram_official_unlink"));
  EXPECT_EQ(unlinked["official"].value("linked", true), false) << unlinked.dump();
  EXPECT_EQ(unlinked["prefs"].value("enabled", true), false);
  EXPECT_FALSE(relay.linked());
}

}  // namespace
}  // namespace velmora
