/*
 * Checks the model list fetched from OpenRouter against a fake HTTP server: which models are kept,
 * how they are ordered and priced, how long a fetched list is reused and which error a failed
 * fetch gives. The fixture tests set the fake's reply, fetch, and compare the list, the error name
 * or the number of requests served. The fake is shared between tests, so counts are compared with
 * one taken earlier in the same test. Clock, app and manager are new for each test, so no cached
 * list is carried over. The last test skips HTTP and feeds the parser directly.
 */
#include "assistant/openrouter.hpp"

#include <gtest/gtest.h>

#include "assistant/manager.hpp"
#include "fakes/error_of.hpp"
#include "fakes/openrouter.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"

namespace velmora::assistant::openrouter {
namespace {

using fakes::FakeOpenRouter;
using fakes::error_of;

std::string ids(const std::vector<ModelInfo>& list) {
  std::string out;
  for (const auto& m : list) out += (out.empty() ? "" : ",") + m.id;
  return out;
}

class ModelListTest : public ::testing::Test {
 protected:
  ModelListTest() : fake(FakeOpenRouter::shared()), app(lib::AppOptions{.clock = &clock}) {
    // The shared fake may still hold a reply set by an earlier test.
    fake.models_body(FakeOpenRouter::fixture_models());
  }
  Result<std::vector<ModelInfo>> fetch(std::optional<bool> refresh = std::nullopt) {
    return models(app, mgr, refresh);
  }

  FakeOpenRouter& fake;
  // Must stay declared before app, which is built with its address; the reverse order of
  // destruction then lets the clock outlive the app.
  platform::ManualClock clock{1'700'000'000'000, 0};
  lib::App app;
  AssistantManager mgr;
};

TEST_F(ModelListTest, ToolModelsSortedWithTheirPrices) {
  const std::size_t before = fake.model_requests();
  auto list = fetch();
  ASSERT_TRUE(list.has_value()) << list.error();
  // Sorted by name without regard to case, not by id: the empty name first, then alpha, Alpha,
  // Auto Router, beta.
  EXPECT_EQ(ids(*list), "anon/nameless,a,b,openrouter/auto,x");
  EXPECT_EQ(json::write_text(*list),
            R"([{"id":"anon/nameless","name":"","contextLength":32768,"promptPerMtok":0.0,"completionPerMtok":0.0},)"
            R"({"id":"a","name":"alpha","contextLength":null,"promptPerMtok":2.5,"completionPerMtok":10.0},)"
            R"({"id":"b","name":"Alpha","contextLength":null,"promptPerMtok":null,"completionPerMtok":null},)"
            R"({"id":"openrouter/auto","name":"Auto Router","contextLength":2000000,"promptPerMtok":null,)"
            R"("completionPerMtok":null},)"
            R"({"id":"x","name":"beta","contextLength":128000,"promptPerMtok":3.0,"completionPerMtok":15.0}])");
  const auto reqs = fake.server().requests("GET", FakeOpenRouter::kModels);
  ASSERT_EQ(reqs.size(), before + 1);
  for (const char* h : {"Authorization", "X-Title", "X-OpenRouter-Title"}) EXPECT_FALSE(reqs.back().header(h)) << h;
}

TEST_F(ModelListTest, CacheLastsAnHour) {
  ASSERT_TRUE(fetch().has_value());
  const std::size_t after_first = fake.model_requests();
  // From here a cached list has five models and a fetched one has none, so the size tells them
  // apart.
  fake.models_body(R"({"data":[]})");
  clock.advance(59 * 60'000);
  EXPECT_EQ(fetch()->size(), 5u) << "59 minutes: from the cache";
  EXPECT_EQ(fake.model_requests(), after_first);

  auto fresh = fetch(true);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(fresh->empty()) << "refresh fetches even a fresh cache";
  EXPECT_EQ(fake.model_requests(), after_first + 1);
  // 118 minutes after the first fetch but only 59 after the refresh, so the hour must count from
  // the refresh.
  clock.advance(59 * 60'000);
  EXPECT_TRUE(fetch()->empty()) << "the empty list is cached with the refresh's time";
  EXPECT_EQ(fake.model_requests(), after_first + 1);

  clock.advance(2 * 60'000);
  fake.models_body("<html>busy</html>", 502);
  EXPECT_EQ(error_of(fetch()), "orBadResponse") << "61 minutes: a failing fetch, not the old list";
  fake.models_cut_off();
  EXPECT_EQ(error_of(fetch()), "orBadResponse");
  // The wall clock is now 59 minutes before the refresh, and the cached list is served again. With
  // a cut-off reply set last, an empty list can only be the cached one.
  clock.set_wall(clock.wall_ms() - 120 * 60'000);
  EXPECT_TRUE(fetch()->empty()) << "the failures left the old list in place";
}

TEST_F(ModelListTest, StatusIsNotExaminedAndBadShapesAreRefused) {
  fake.models_body(R"({"data":[{"id":"s/1","supported_parameters":["tools"]}]})", 500);
  EXPECT_EQ(ids(*fetch()), "s/1");
  // Each body is fetched with refresh, as the cached s/1 would otherwise answer.
  for (const char* body : {R"({"models":[]})", R"({"data":{}})", R"([])", R"({"data":[] } x)"}) {
    fake.models_body(body);
    EXPECT_EQ(error_of(fetch(true)), "orBadResponse") << body;
  }
  EXPECT_EQ(ids(*fetch()), "s/1");
}

TEST_F(ModelListTest, NoReplyHeadIsUnavailable) {
  const platform::HttpClient quick(platform::HttpClientOptions{.timeout = std::chrono::milliseconds(300)});
  fake.hold_models();
  EXPECT_EQ(error_of(models_with(app, mgr, true, quick)), "orUnavailable");
  // Later tests use the same fake, so it must answer again; the check above is an EXPECT so that
  // this line is reached even if it fails.
  fake.release_models();
}

TEST(ModelListParse, PricesNamesAndOrder) {
  const auto price = [](const json::Value& v) { return per_million(v); };
  EXPECT_EQ(price("0.000003"), 3.0);
  EXPECT_EQ(price("0"), 0.0);
  // A price must be a string that is wholly a finite number, zero or more: 1e400 overflows a
  // double, and the bare number 0.000003 is refused for its type.
  for (const json::Value& bad : {json::Value("-1"), json::Value("-0.5"), json::Value(" 1"), json::Value("1x"),
                                json::Value(""), json::Value("inf"), json::Value("nan"), json::Value("1e400"),
                                json::Value(0.000003), json::Value(nullptr)})
    EXPECT_EQ(price(bad), std::nullopt) << bad.dump();

  // Full lower-casing (İ becomes i and a combining dot, after "ix" in bytes); equal keys keep their order.
  auto list = model_list(json::Value::parse(
      R"({"data":[{"id":"2","name":"Z","supported_parameters":["tools"]},)"
      R"({"id":"1","name":"z","supported_parameters":["tools"]},)"
      R"({"id":"1","name":"Z","supported_parameters":["tools"],"context_length":5},)"
      R"({"id":"3","name":"İx","supported_parameters":["tools"]},)"
      R"({"id":"4","name":"ix","supported_parameters":["tools"]},)"
      R"({"id":"5","name":7,"supported_parameters":["tools"]},)"
      R"({"id":6,"name":"six","supported_parameters":["tools"]},)"
      R"({"id":"7","name":"a","supported_parameters":"tools"}]})"));
  ASSERT_TRUE(list.has_value());
  // A name that is not a string counts as empty, so 5 leads. Entry 6 is dropped for its numeric id
  // and 7 because its parameters are not an array. The three names equal to z in lower case fall
  // back to id order, 1, 1, 2, and the two with id 1 stay as they came, the one without a context
  // length first.
  EXPECT_EQ(ids(*list), "5,4,3,1,1,2");
  EXPECT_EQ((*list)[3].context_length, std::nullopt);
  EXPECT_EQ((*list)[4].context_length, 5u);
}

}  // namespace
}  // namespace velmora::assistant::openrouter
