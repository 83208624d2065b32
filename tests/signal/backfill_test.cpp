#include "signal/backfill.hpp"

#include <gtest/gtest.h>

#include "fakes/http_server.hpp"
#include "fakes/signal_json.hpp"

namespace velmora::signal::backfill {
namespace {

using fakes::FakeReply;

const std::string s1 = fakes::signal_json("s1", "BTCUSDT", 1'714'557'600'000, 1'714'561'200'000).dump();
const std::string s2 = fakes::signal_json("s2", "ETHUSDT", 1'714'557'000'000, 1'714'561'200'000).dump();

std::string shape(const BackfillPage& p) {
  std::string out;
  for (const auto& item : p.signals) out += (item ? item->id : "!" + item.error().id) + ",";
  return out + (p.total ? std::to_string(*p.total) : "-");
}

TEST(ParsePage, ListTotalAndSummary) {
  struct Case {
    std::string body;
    std::string shape;
  };
  const std::vector<Case> cases = {
      {R"({"signals":[],"data":[)" + s1 + "," + s2 + "]}", "s1,s2,-"},
      {R"({"signals":[)" + s1 + R"(],"data":[)" + s2 + "]}", "s1,-"},
      {"[" + s1 + "]", "-"},
      {"{}", "-"},
      {R"({"signals":{}})", "-"},
      {R"({"signals":[)" + s1 + R"(,7],"total":3})", "s1,!—,3"},
      {R"({"data":[)" + s1 + R"(],"total":"1"})", "s1,-"},
      {R"({"data":[)" + s1 + R"(],"total":1.0})", "s1,-"},
      {R"({"data":[)" + s1 + R"(],"total":-1})", "s1,-"},
  };
  for (const auto& c : cases) {
    auto p = parse_page(c.body);
    ASSERT_TRUE(p) << c.body;
    EXPECT_EQ(shape(*p), c.shape) << c.body;
  }
  auto p = parse_page(R"({"signals":[)" + s1 + "," + s2 + R"(],"total":2})");
  const auto sum = summarize_page(*p);
  EXPECT_TRUE(sum.complete);
  EXPECT_EQ(sum.oldest_created_ms, 1'714'557'000'000u);
  EXPECT_EQ(sum.ids, (std::set<std::string>{"s1", "s2"}));
  p->total = 3;
  EXPECT_FALSE(summarize_page(*p).complete);
  EXPECT_TRUE(parse_page("<html>").error().starts_with("backfillPendingMalformed|"));
}

TEST(ParseVetoedPage, KeepsRegimeItemsOnly) {
  auto v = parse_vetoed_page(
      R"({"data":[{"id":"a","invalidation_reason":"btc_extreme_move_down"},{"id":"b","invalidation_reason":"tp"}]})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 1u);
  EXPECT_EQ(v->at(0).reason_text, "BTC extreme move down");
  EXPECT_TRUE(parse_vetoed_page(R"({"data":{}})")->empty());
  EXPECT_TRUE(parse_vetoed_page("nope").error().starts_with("backfillVetoedMalformed|"));
}

TEST(Fetch, RequestsAndCodes) {
  fakes::FakeHttpServer server;
  const platform::HttpClient http({.timeout = std::chrono::milliseconds(500)});
  server.reply("GET", "/base/api/public/signals/pending", {200, R"({"signals":[)" + s1 + "]}"});
  auto page = fetch(http, server.base_url() + "/base");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->signals.size(), 1u);
  const auto req = server.requests().back();
  EXPECT_EQ(req.query, "limit=300");
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_EQ(req.header("Authorization"), std::nullopt);

  server.reply("GET", "/api/public/signals/pending", {404, "{}"});
  EXPECT_EQ(fetch(http, server.base_url()).error(), "backfillPendingFailed|404");
  server.reply("GET", "/api/public/signals/vetoed", {200, "{}", "application/json", {}, std::chrono::seconds(2)});
  EXPECT_EQ(fetch_vetoed(http, server.base_url()).error(), "backfillVetoedUnreachable");
  EXPECT_EQ(fetch_vetoed(http, "http://127.0.0.1:1").error(), "backfillVetoedUnreachable");
}

}  // namespace
}  // namespace velmora::signal::backfill
