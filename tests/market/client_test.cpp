/*
 * Checks how the depth client builds its URL and turns replies into a DepthAnalysis or an error
 * code. The URL is tested alone first, then fetch_depth runs against a local fake server, whose
 * recorded requests show what was really sent.
 */
#include "market/client.hpp"

#include <gtest/gtest.h>

#include "fakes/http_server.hpp"

namespace velmora::market::client {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeReply;

TEST(DepthUrl, QueryOnlyWithAMarketAndTheSymbolAsOneEncodedSegment) {
  EXPECT_EQ(depth_url("https://s", "BTCUSDT", std::nullopt), "https://s/api/v1/market/depth/BTCUSDT");
  EXPECT_EQ(depth_url("https://s", "BTCUSDT", DepthMarket::spot), "https://s/api/v1/market/depth/BTCUSDT?market=spot");
  EXPECT_EQ(depth_url("https://s", "BTCUSDT", DepthMarket::futures),
            "https://s/api/v1/market/depth/BTCUSDT?market=futures");
  // Dots are encoded as well as slashes, so "../" cannot climb out of the depth path and "?" or
  // "#" cannot end it. An empty symbol has no URL at all.
  EXPECT_EQ(depth_url("https://s", "../../auth/me?x=1#", std::nullopt),
            "https://s/api/v1/market/depth/%2E%2E%2F%2E%2E%2Fauth%2Fme%3Fx%3D1%23");
  EXPECT_EQ(depth_url("https://s", "", DepthMarket::spot), std::nullopt);
}

TEST(FetchDepth, AHostileSymbolStaysInTheDepthPath) {
  FakeHttpServer server;
  (void)fetch_depth(platform::HttpClient(), server.base_url(), "tok", "X/../../auth/me?a=b", DepthMarket::spot);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/v1/market/depth/X/../../auth/me?a=b");  // as the server decodes it
  EXPECT_EQ(reqs[0].query, "market=spot");
  // With no URL to ask, the empty symbol reports liquidityUnreachable without a request; the
  // server's count stays at 1.
  EXPECT_EQ(fetch_depth(platform::HttpClient(), server.base_url(), "tok", "", std::nullopt),
            Result<DepthAnalysis>(fail("liquidityUnreachable")));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(FetchDepth, ErrorTable) {
  FakeHttpServer server;
  const std::string path = "/api/v1/market/depth/BTCUSDT";
  struct Row {
    FakeReply reply;
    const char* code;
  };
  // A refusal keeps its status after the bar. A 200 is malformed when it is an empty array, has a
  // number written as a string, or has text after the object.
  for (const Row& r : std::vector<Row>{
           {{400, R"({"error":"bad"})"}, "liquidityRefused|400"},
           {{401, ""}, "liquidityRefused|401"},  // no token refresh here
           {{503, ""}, "liquidityRefused|503"},
           {{200, "[]"}, "liquidityMalformed"},
           {{200, R"({"symbol":"BTCUSDT","bid_depth_usd":"1","ask_depth_usd":2})"}, "liquidityMalformed"},
           {{200, R"({"symbol":"BTCUSDT","bid_depth_usd":1,"ask_depth_usd":2}{})"}, "liquidityMalformed"},
       }) {
    server.reply("GET", path, r.reply);
    EXPECT_EQ(fetch_depth(platform::HttpClient(), server.base_url(), "t", "BTCUSDT", std::nullopt),
              Result<DepthAnalysis>(fail(r.code)))
        << r.code;
  }
  EXPECT_EQ(fetch_depth(platform::HttpClient(), "http://127.0.0.1:1", "t", "BTCUSDT", std::nullopt),
            Result<DepthAnalysis>(fail("liquidityUnreachable")));
  // The same structure may also come as an array, with its values in field order.
  server.reply("GET", path, {200, R"(["BTCUSDT",1,2,0.1,3,true,".futures."])"});
  const auto d = fetch_depth(platform::HttpClient(), server.base_url(), "t", "BTCUSDT", std::nullopt);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, (DepthAnalysis{"BTCUSDT", 1, 2, 0.1, 3, true, ".futures."}));
}

}  // namespace
}  // namespace velmora::market::client
