#include "telegram/api.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fakes/exchange_prices.hpp"
#include "fakes/telegram_api.hpp"
#include "lib/app.hpp"
#include "telegram/manager.hpp"

namespace velmora::telegram {
namespace {

using Failure = fakes::FakeTelegramApi::Failure;
using namespace std::chrono_literals;

const std::string kToken = "123456789:AAE" + std::string(32, 'x');

TEST(TelegramEnvelope, RepliesMapToResultsOrCodes) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string want;  // "" = success
  };
  const Case cases[] = {
      {200, R"({"ok":true,"result":{"username":"b"}})", ""},
      {200, R"({"ok":false,"error_code":403,"description":"Forbidden"})", "telegramChatUnreachable"},
      {200, R"({"ok":true})", "telegramHttp|200"},
      {200, R"({"ok":false})", "telegramHttp|200"},
      {502, "<html>Bad Gateway</html>", "telegramHttp|502"},
      {200, "<html>maintenance</html>", "telegramBadResponse"},
      {200, R"({"ok":"yes","result":1})", "telegramBadResponse"},
      {409, R"({"ok":false,"error_code":409,"description":"Conflict"})", "telegramPollConflict"},
      {400, R"({"ok":false,"error_code":429,"parameters":{"retry_after":5}})", "telegramRateLimited"},
      {401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})", "telegramTokenRejected"},
      {404, "", "telegramTokenRejected"},
      {500, R"({"ok":false,"error_code":500})", "telegramHttp|500"},
  };
  for (const auto& c : cases) {
    auto r = api::parse_reply(c.status, c.body);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.body << ": " << r.error();
      EXPECT_EQ((*r)["username"], "b");
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.want) << c.body;
    }
  }
}

class TelegramApiTest : public ::testing::Test {
 protected:
  TelegramApiTest() : app(lib::AppOptions{.credentials = std::make_shared<platform::MemoryCredentialStore>()}) {
    (void)fakes::ExchangePrices::shared();  // the exchange hosts answer from their fakes
    app.manage(tg);
  }
  Status send(std::string_view text, std::int64_t chat = 42) {
    return tasks::send_message_paced(app, token, chat, text);
  }
  std::optional<std::string> last_error() {
    auto lk = tg->lock();
    return tg->state().last_error;
  }

  fakes::FakeTelegramApi fake{kToken};
  std::shared_ptr<TelegramManager> tg = std::make_shared<TelegramManager>(fake.base_url() + "//");
  platform::SecretString token{kToken};
  lib::App app;
};

TEST_F(TelegramApiTest, GetMeAndPlainTextMessages) {
  auto me = api::call_method(*tg, token, "getMe", json::Value::object(), 15s);
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ((*me)["username"], "velmora_test_bot");

  ASSERT_TRUE(send("Velmora · LIVE\nTrade closed"));
  const auto got = fake.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].chat_id, 42);
  EXPECT_EQ(got[0].text, "Velmora · LIVE\nTrade closed");
  EXPECT_TRUE(got[0].plain);
  const auto req = fake.server().requests("POST", "/bot" + kToken + "/sendMessage");
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].body, R"({"chat_id":42,"text":"Velmora · LIVE\nTrade closed","disable_web_page_preview":true})");
  auto lk = tg->lock();
  EXPECT_TRUE(tg->state().last_sent_at);
}

TEST_F(TelegramApiTest, FailuresGiveFixedCodesWithoutTheToken) {
  const std::pair<Failure, std::string> cases[] = {
      {Failure::unauthorized, "telegramTokenRejected"},   {Failure::blocked, "telegramChatUnreachable"},
      {Failure::chat_not_found, "telegramChatUnreachable"}, {Failure::rate_limited, "telegramRateLimited"},
      {Failure::bad_gateway_html, "telegramHttp|502"},     {Failure::ok_html, "telegramBadResponse"},
  };
  for (const auto& [failure, code] : cases) {
    fake.fail_sends(failure);
    auto r = send("x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), code);
    EXPECT_EQ(last_error(), code);
  }
  EXPECT_EQ(fake.server().requests().size(), std::size(cases));  // nothing retried

  platform::SecretString wrong("999:" + std::string(30, 'q'));
  EXPECT_EQ(api::call_method(*tg, wrong, "getMe", json::Value::object(), 15s).error(), "telegramTokenRejected");

  fakes::FakeHttpServer slow;
  slow.reply("POST", "/bot" + kToken + "/getMe", fakes::FakeReply{.body = "{}", .delay = 3s});
  TelegramManager slow_tg(slow.base_url());
  EXPECT_EQ(api::call_method(slow_tg, token, "getMe", json::Value::object(), 500ms).error(), "telegramTimeout");

  TelegramManager closed("http://127.0.0.1:1");
  auto down = api::call_method(closed, token, "getMe", json::Value::object(), 5s);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "telegramNetwork");
}

TEST_F(TelegramApiTest, SendsAreSpacedEvenAfterAFailure) {
  fake.fail_sends(Failure::blocked);
  EXPECT_FALSE(send("first"));
  const auto failed_at = std::chrono::steady_clock::now();
  fake.fail_sends(Failure::none);
  auto a = std::async(std::launch::async, [&] { return send("a"); });
  auto b = std::async(std::launch::async, [&] { return send("b"); });
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  const auto got = fake.messages();
  ASSERT_EQ(got.size(), 2u);
  // The gate counts whole milliseconds.
  EXPECT_GE(got[0].at - failed_at, 1099ms);
  EXPECT_GE(got[1].at - got[0].at, 1099ms);
}

TEST_F(TelegramApiTest, SuccessClearsErrorsExceptThePolls) {
  {
    auto lk = tg->lock();
    tg->state().last_error = "tgUnavailable";
  }
  ASSERT_TRUE(send("a"));
  EXPECT_FALSE(last_error());
  {
    auto lk = tg->lock();
    tg->state().last_error = "telegramPollConflict";
    tg->state().last_error_from_poll = true;
  }
  ASSERT_TRUE(send("b"));
  EXPECT_EQ(last_error(), "telegramPollConflict");
}

TEST(TelegramGate, AClockSetBackNeverWaitsLongerThanTheSpacing) {
  const auto start = std::chrono::steady_clock::now();
  // The previous send "ended" far ahead of now.
  tasks::wait_for_gate(tasks::gate_now_ms() + 1'000'000'000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  tasks::wait_for_gate(std::nullopt);
}

TEST_F(TelegramApiTest, LongPollWaitsForAnUpdateAndRefusesASecondPoll) {
  json::Value poll = {{"offset", 0}, {"timeout", 20}, {"allowed_updates", {"message"}}};
  auto first = std::async(std::launch::async, [&] { return api::call_method(*tg, token, "getUpdates", poll, 30s); });
  ASSERT_TRUE(fake.wait_for_poll());
  EXPECT_EQ(api::call_method(*tg, token, "getUpdates", poll, 30s).error(), "telegramPollConflict");
  fake.queue_update(42, "/status");
  auto got = first.get();
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 1u);
  const auto id = (*got)[0]["update_id"].get<std::int64_t>();
  EXPECT_EQ((*got)[0]["message"]["text"], "/status");

  poll["offset"] = id + 1;
  poll["timeout"] = 0;
  auto after = api::call_method(*tg, token, "getUpdates", poll, 30s);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

}  // namespace
}  // namespace velmora::telegram
