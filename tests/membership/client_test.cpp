#include "membership/client.hpp"

#include <gtest/gtest.h>

#include "fakes/error_of.hpp"
#include "fakes/http_server.hpp"

namespace velmora::membership::client {
namespace {

using fakes::error_of;
using fakes::FakeHttpServer;
using fakes::FakeReply;

constexpr const char* kLoginOk =
    R"({"access_token":"a1","refresh_token":"r1","user":{"id":"u1","email":"a@b.c","role":"admin","display_name":"Ann"},"expires_in":900})";

class ClientTest : public ::testing::Test {
 protected:
  FakeHttpServer server;
  platform::HttpClient http{client_options()};
  std::string base = server.base_url();
};

TEST_F(ClientTest, ProductionClientHasTheTenSecondLimit) {
  ASSERT_TRUE(client_options().timeout);
  EXPECT_EQ(*client_options().timeout, std::chrono::seconds(10));
}

TEST_F(ClientTest, LoginSendsTheCredentialsUnchanged) {
  server.reply("POST", kLoginPath.data(), {200, kLoginOk});
  auto r = login(http, base, " A@b.C ", "p\"w");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->access_token, "a1");
  EXPECT_EQ(r->user.display_name, "Ann");
  EXPECT_EQ(r->expires_in, 900u);
  const auto sent = server.requests("POST", "/api/v1/auth/login").at(0);
  EXPECT_EQ(sent.body, R"({"email":" A@b.C ","password":"p\"w"})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);
}

TEST_F(ClientTest, LoginReplyCodes) {
  struct Case {
    int status;
    std::string body;
    std::string code;
  } cases[] = {
      {401, R"({"error":"Wrong password"})", "serverRejected|Wrong password"},
      {401, "", "requestFailed|401"},
      {403, R"({"error":"  kept blanks "})", "serverRejected|  kept blanks "},
      {500, R"({"error":"   "})", "requestFailed|500"},
      {500, "{\"error\":\"\xE3\x80\x80\t\"}", "requestFailed|500"},  // ideographic space counts as blank
      {500, R"({"error":5})", "requestFailed|500"},
      {500, R"(["error"])", "requestFailed|500"},
      {400, R"({"error":"x"} trailing)", "requestFailed|400"},
      {422, "{\"error\":\"bad \xFF\"}", "serverRejected|bad \xEF\xBF\xBD"},
      {200, "<html>", "unexpectedResponse|login"},
      {200, R"({"access_token":"a"})", "unexpectedResponse|login"},
      {200, R"({"two_factor_required":true})", "twoFactorUnsupported"},
      {200, R"({"access_token":"a","refresh_token":"r","user":{"id":"u","email":"e"},"two_factor_required":true})",
       "twoFactorUnsupported"},
      {200, R"({"access_token":"a","refresh_token":"r","user":{"id":"u","email":"e"},"two_factor_required":"true"})",
       "no error"},
      {204, "", "unexpectedResponse|login"},
  };
  for (const auto& c : cases) {
    server.reply("POST", kLoginPath.data(), {c.status, c.body});
    EXPECT_EQ(error_of(login(http, base, "e", "p")), c.code) << c.status << " " << c.body;
  }
}

TEST_F(ClientTest, RefreshOutcomes) {
  struct Case {
    int status;
    std::string body;
    std::string outcome;  // "tokens", "rejected" or the failure code
  } cases[] = {
      {200, R"({"access_token":"a2","refresh_token":"r2","expires_in":null,"other":1})", "tokens"},
      {400, R"({"access_token":"a2","refresh_token":"r2"})", "rejected"},
      {401, "", "rejected"},
      {403, "nope", "rejected"},
      {402, "", "refreshFailed|402"},
      {404, "", "refreshFailed|404"},
      {500, R"({"error":"down"})", "refreshFailed|500"},
      {302, "", "refreshFailed|302"},
      {200, "", "unexpectedResponse|refresh"},
      {200, R"({"access_token":"a2"})", "unexpectedResponse|refresh"},
  };
  for (const auto& c : cases) {
    server.reply("POST", kRefreshPath.data(), {c.status, c.body});
    const auto r = post_refresh(http, base, "r1");
    std::string got = std::holds_alternative<TokenResponse>(r) ? "tokens"
                      : std::holds_alternative<Rejected>(r)   ? "rejected"
                                                              : std::get<Failed>(r).code;
    EXPECT_EQ(got, c.outcome) << c.status << " " << c.body;
  }
  const auto sent = server.requests("POST", "/api/v1/auth/refresh").at(0);
  EXPECT_EQ(sent.body, R"({"refresh_token":"r1"})");
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);
}

TEST_F(ClientTest, RedirectsAreNotFollowed) {
  server.reply("POST", kRefreshPath.data(), {307, "", "text/plain", {{"Location", base + "/elsewhere"}}});
  server.reply("POST", "/elsewhere", {200, R"({"access_token":"a","refresh_token":"r"})"});
  const auto r = post_refresh(http, base, "r1");
  ASSERT_TRUE(std::holds_alternative<Failed>(r));
  EXPECT_EQ(std::get<Failed>(r).code, "refreshFailed|307");
  EXPECT_TRUE(server.requests("POST", "/elsewhere").empty());
}

TEST_F(ClientTest, AccountLookup) {
  server.reply("GET", kAccountPath.data(), {200, R"({"id":"u1","email":"a@b.c"})"});
  auto user = fetch_account(http, base, "a1");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->id, "u1");
  EXPECT_EQ(server.requests("GET", "/api/v1/auth/me").at(0).header("Authorization"), "Bearer a1");

  server.reply("GET", kAccountPath.data(), {401, R"({"error":"expired"})"});
  EXPECT_EQ(error_of(fetch_account(http, base, "a1")), "accountLookupFailed");
  EXPECT_TRUE(server.requests("POST", "/api/v1/auth/refresh").empty()) << "a lookup never refreshes";
  server.reply("GET", kAccountPath.data(), {200, R"({"user":{"id":"u1","email":"a@b.c"}})"});
  EXPECT_EQ(error_of(fetch_account(http, base, "a1")), "unexpectedResponse|account");
}

void expect_all_unreachable(const platform::HttpClient& http, const std::string& base) {
  EXPECT_EQ(error_of(login(http, base, "e", "p")), "ostrelUnreachable");
  const auto r = post_refresh(http, base, "r");
  ASSERT_TRUE(std::holds_alternative<Failed>(r));
  EXPECT_EQ(std::get<Failed>(r).code, "ostrelUnreachable");
  EXPECT_EQ(error_of(fetch_account(http, base, "a")), "ostrelUnreachable");
}

TEST_F(ClientTest, NoReplyInTimeIsUnreachable) {
  platform::HttpClient quick({.timeout = std::chrono::milliseconds(200)});
  const FakeReply late{200, kLoginOk, "application/json", {}, std::chrono::seconds(3)};
  server.reply("POST", kLoginPath.data(), late);
  server.reply("POST", kRefreshPath.data(), late);
  server.reply("GET", kAccountPath.data(), late);
  expect_all_unreachable(quick, base);
}

TEST_F(ClientTest, RefusedConnectionAndUntrustedCertificateAreUnreachable) {
  std::string closed;
  {
    FakeHttpServer gone;
    closed = gone.base_url();
  }
  expect_all_unreachable(http, closed);

  FakeHttpServer tls(FakeHttpServer::Tls::self_signed);
  tls.reply("POST", kLoginPath.data(), {200, kLoginOk});
  expect_all_unreachable(http, tls.base_url());
  EXPECT_TRUE(tls.requests().empty()) << "nothing is sent to a host whose certificate fails";
}

TEST(ExpiryFromNow, MonotonicAndSaturating) {
  platform::ManualClock clock(0, 5'000);
  EXPECT_EQ(expiry_from_now(60, clock), 65'000u);
  EXPECT_EQ(expiry_from_now(0, clock), 5'000u);
  EXPECT_EQ(expiry_from_now(std::nullopt, clock), std::nullopt);
  EXPECT_EQ(expiry_from_now(UINT64_MAX, clock), UINT64_MAX);
  EXPECT_EQ(expiry_from_now(UINT64_MAX / 1000, clock), UINT64_MAX);
}

}  // namespace
}  // namespace velmora::membership::client
