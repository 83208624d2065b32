#include "app/before_you_trade.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fakes/maker_briefings.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/url_opener.hpp"
#include "json/text.hpp"
#include "lib/dispatch.hpp"
#include "platform/clock.hpp"
#include "util/files.hpp"

namespace velmora::app::before_you_trade {
namespace {

using fakes::FakeReply;
using fakes::MakerBriefings;

std::string fixture(std::string_view name) { return MakerBriefings::fixture("before-you-trade/" + std::string(name)); }
json::Value parsed(std::string_view name) { return json::Value::parse(fixture(name)); }

TEST(BriefingLanguage, NormalizeLang) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
      {"pt-br", "pt-BR"},  {"PT-BR", "pt-BR"}, {"pt-Br", "pt-BR"}, {"pt", std::nullopt},  {"pt-PT", std::nullopt},
      {"en-US", "en"},     {"tr_TR", "tr"},    {"TR", "tr"},       {" vi\t", "vi"},       {"fr", std::nullopt},
      {"", std::nullopt},  {" \u00a0", std::nullopt},              {std::nullopt, std::nullopt},
      {"es-419", "es"},    {"ruuuuuuuuuuuuuuu-RU", std::nullopt},  {"hi_IN", "hi"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_lang(in), out) << in.value_or("<none>");
}

TEST(BriefingLanguage, UrlHasOneSlashBeforeApi) {
  for (const char* base : {"https://svc.example", "https://svc.example/", "https://svc.example///"}) {
    EXPECT_EQ(briefing_url(base, std::nullopt), "https://svc.example/api/public/velm/before-you-trade") << base;
    EXPECT_EQ(briefing_url(base, "pt-BR"), "https://svc.example/api/public/velm/before-you-trade?lang=pt-BR");
  }
}

TEST(BriefingPayload, TimeToLive) {
  const std::vector<std::pair<json::Value, std::uint64_t>> cases{
      {3600, 3'600'000}, {1, 1'000},        {600, 600'000},       {3601, 300'000}, {0, 300'000},
      {12.5, 300'000},   {"60", 300'000},   {-5, 300'000},        {nullptr, 300'000}};
  for (const auto& [ttl, ms] : cases) {
    json::Value p{{"schema", kSchema}, {"cache_ttl_seconds", ttl}};
    EXPECT_EQ(ttl_ms(p), ms) << ttl.dump();
  }
  EXPECT_EQ(ttl_ms(json::Value{{"schema", kSchema}}), 300'000u);
}

TEST(BriefingPayload, CheckSchema) {
  EXPECT_TRUE(check_schema(fixture("en.json")));
  EXPECT_EQ(check_schema(fixture("schema-v2.json")).error(), "bytSchema");
  EXPECT_EQ(check_schema(R"({"schema":"before-you-trade/1 "})").error(), "bytSchema");
  EXPECT_EQ(check_schema(R"({"schema":1})").error(), "bytUnavailable");
  EXPECT_EQ(check_schema(R"({"news":{}})").error(), "bytUnavailable");
  EXPECT_EQ(check_schema(R"(["before-you-trade/1"])").error(), "bytUnavailable");
  EXPECT_EQ(check_schema("<html>busy</html>").error(), "bytUnavailable");
}

TEST(BriefingPayload, LinkRule) {
  const auto p = parsed("en.json");
  const std::string news = "https://news.example.com/markets/2026/12/17/jobless-claims";
  const std::vector<std::pair<std::string, bool>> cases{
      {news, true},
      {"https://press.example.org/releases/withheld-line", true},  // a withheld line keeps its link
      {"https://announcements.example.com/listing/newcoin-perp", true},
      {"https://announcements.example.com/listing/fresh-spot", true},
      {"HTTPS://news.example.com/markets/2026/12/17/jobless-claims", false},
      {"https://news.example.com/markets/2026/12/17/Jobless-claims", false},
      {news + " ", false},
      {news + "\t", false},
      {"http://news.example.com/markets/2026/12/17/jobless-claims", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(link_in_payload(p, url), ok) << url;

  // The scheme may be in any case when the briefing itself has it so; white space never passes.
  json::Value odd = p;
  odd["news"]["lines"][0]["url"] = "HTTPS://upper.example/x";
  odd["news"]["lines"][1]["url"] = "https://space.example/a b";
  odd["news"]["lines"][2]["url"] = "https://nbsp.example/a\u00a0b";
  EXPECT_TRUE(link_in_payload(odd, "HTTPS://upper.example/x"));
  EXPECT_FALSE(link_in_payload(odd, "https://space.example/a b"));
  EXPECT_FALSE(link_in_payload(odd, "https://nbsp.example/a\u00a0b"));

  // Only the three link places count; odd shapes contribute nothing.
  json::Value shapes = json::Value::parse(R"({"schema":"before-you-trade/1",
    "generated_from":"https://elsewhere.example/a",
    "news":{"lines":[7,"https://str.example/a",{"url":5},{"url":""},{"url":"https://ok.example/n"}]},
    "listings":{"upcoming":[{"announcement":"https://flat.example/a"},{"url":"https://nested.example/a"}],
                "recent":{"announcement":{"url":"https://notarray.example/a"}}}})");
  for (const char* url : {"https://elsewhere.example/a", "https://str.example/a", "https://flat.example/a",
                          "https://nested.example/a", "https://notarray.example/a"})
    EXPECT_FALSE(link_in_payload(shapes, url)) << url;
  EXPECT_TRUE(link_in_payload(shapes, "https://ok.example/n"));
  EXPECT_FALSE(link_in_payload(json::Value("https://ok.example/n"), "https://ok.example/n"));
}

TEST(BriefingFixtures, CarryWhatThePageReads) {
  const auto en = parsed("en.json");
  EXPECT_TRUE(en["market"].contains("falling_knife"));
  EXPECT_TRUE(en["presets"]["farm"].contains("signal_bots"));
  EXPECT_TRUE(en["presets"].contains("proven_ids"));
  const auto minimal = parsed("minimal.json");
  EXPECT_FALSE(minimal["market"].contains("falling_knife"));
  EXPECT_FALSE(minimal["presets"]["farm"].contains("signal_bots"));
  EXPECT_FALSE(minimal["presets"].contains("proven_ids"));
  EXPECT_EQ(parsed("legacy.json")["disclosure"].get<std::string>().rfind("Measured history and third-party reporting", 0), 0u);
  EXPECT_FALSE(parsed("legacy.json").contains("disclosure_code"));
  EXPECT_EQ(parsed("measuring.json")["presets"]["ghost"]["reason_args"]["min_days"], 30);
  for (const char* f : {"en.json", "tr.json", "measuring.json", "legacy.json", "minimal.json"})
    EXPECT_TRUE(check_schema(fixture(f))) << f;
}

class BriefingTest : public ::testing::Test {
 protected:
  BriefingTest() : briefings(server), base("VELMORA_API_BASE", server.base_url().c_str()) {
    briefings.set_briefing("", FakeReply{200, fixture("en.json")});
    briefings.set_briefing("en", FakeReply{200, fixture("en.json")});
    briefings.set_briefing("tr", FakeReply{200, fixture("tr.json")});
    briefings.set_briefing("pt-BR", FakeReply{200, fixture("minimal.json")});
    restart();
  }

  // A new process on the same data folder: empty memory cache.
  void restart() {
    table.reset();
    app = std::make_unique<lib::App>(lib::AppOptions{.data_dir = dir.path(), .opener = opener, .clock = &clock});
    table = std::make_unique<lib::Dispatcher>(*app);
    register_commands(*table);
    table->ready();
  }

  lib::Reply call(const std::string& name, json::Value payload) {
    std::promise<lib::Reply> done;
    table->dispatch({name, std::move(payload), false, [&](lib::Reply r) { done.set_value(std::move(r)); }});
    return done.get_future().get();
  }

  std::string file_text(const std::string& name) const {
    std::string t;
    files::read_all(dir.path() / name, t);
    return t;
  }

  void service_down() {
    std::string gone;
    {
      fakes::FakeHttpServer closed;
      gone = closed.base_url();
    }
    down.emplace("VELMORA_API_BASE", gone.c_str());
  }

  fakes::FakeHttpServer server;
  MakerBriefings briefings;
  fakes::ScopedEnv base;
  std::optional<fakes::ScopedEnv> down;
  fakes::TempDir dir;
  platform::ManualClock clock{1'800'000'000'000};
  std::shared_ptr<fakes::RecordingUrlOpener> opener = std::make_shared<fakes::RecordingUrlOpener>();
  std::unique_ptr<lib::App> app;
  std::unique_ptr<lib::Dispatcher> table;
};

TEST_F(BriefingTest, ReplyPassesThePayloadOnAsReceived) {
  auto r = call("before_you_trade", json::Value{{"lang", "en-GB"}});
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> keys;
  for (const auto& [k, _] : r->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"payload", "fetchedAtMs", "stale", "error"}));
  EXPECT_EQ(json::to_text((*r)["payload"]), json::to_text(parsed("en.json")));
  EXPECT_EQ((*r)["fetchedAtMs"], clock.wall_ms());
  EXPECT_EQ((*r)["stale"], false);
  EXPECT_EQ((*r)["error"], nullptr);
  const auto sent = server.requests("GET", MakerBriefings::kBriefing);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "lang=en");
  EXPECT_FALSE(sent[0].header("Authorization"));
}

TEST_F(BriefingTest, CacheDecisions) {
  // en.json asks for 600 s.
  auto first = load_briefing(*app, false, "en");
  ASSERT_TRUE(first) << first.error();
  const auto fetched = clock.wall_ms();
  EXPECT_EQ(briefings.briefing_hits("en"), 1u);
  const std::string file = file_text("before-you-trade-en.json");
  EXPECT_EQ(file.rfind("{\"fetched_at_ms\":" + std::to_string(fetched) + ",\"payload\":{\"schema\"", 0), 0u);

  clock.advance(599'999);
  auto fresh = load_briefing(*app, false, "en");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->fetched_at_ms, fetched);
  EXPECT_FALSE(fresh->stale);
  EXPECT_EQ(briefings.briefing_hits("en"), 1u);

  clock.advance(1);  // an age equal to the time to live fetches
  ASSERT_TRUE(load_briefing(*app, false, "en"));
  EXPECT_EQ(briefings.briefing_hits("en"), 2u);
  const auto second = clock.wall_ms();

  ASSERT_TRUE(load_briefing(*app, true, "en"));  // forced
  EXPECT_EQ(briefings.briefing_hits("en"), 3u);

  // A 503, another schema, a body that is no JSON and one nested too deep to read: the copy is served stale and
  // neither cache changes.
  const std::string before = file_text("before-you-trade-en.json");
  for (const auto& [reply, code] : {std::pair{FakeReply{503, "busy", "text/plain"}, "bytHttp|503"},
                                    std::pair{FakeReply{200, fixture("schema-v2.json")}, "bytSchema"},
                                    std::pair{FakeReply{200, "<html>"}, "bytUnavailable"},
                                    std::pair{FakeReply{200, R"({"schema":"before-you-trade/1","news":)" +
                                                                 std::string(100'000, '[')},
                                              "bytUnavailable"}}) {
    briefings.set_briefing("en", reply);
    clock.advance(1);
    auto stale = load_briefing(*app, true, "en");
    ASSERT_TRUE(stale) << stale.error();
    EXPECT_TRUE(stale->stale);
    EXPECT_EQ(stale->error, code);
    EXPECT_EQ(stale->fetched_at_ms, second);
    EXPECT_EQ(stale->payload["schema"], kSchema);
    EXPECT_EQ(file_text("before-you-trade-en.json"), before);
    EXPECT_EQ(app->state<Cache>()->find("en")->fetched_at_ms, second);
  }
  // Not refreshing and still fresh: the memory copy, no request.
  const auto hits = briefings.briefing_hits("en");
  auto again = load_briefing(*app, false, "en");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->stale);
  EXPECT_EQ(briefings.briefing_hits("en"), hits);
}

TEST_F(BriefingTest, ABriefingNestedTooDeepIsRefusedWhole) {
  const auto nested = [](std::size_t depth) {
    return R"({"schema":"before-you-trade/1","news":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // The document's own object is one level and the cache file's record another: 126 arrays inside it are the
  // most that reads back from that file.
  EXPECT_TRUE(check_schema(nested(126)));
  EXPECT_EQ(check_schema(nested(127)).error(), "bytUnavailable");
  EXPECT_EQ(check_schema(R"({"schema":"before-you-trade/1","t":")" + std::string(500, '[') + "\"}")
                ->at("t").get<std::string>().size(),
            500u);

  briefings.set_briefing("en", FakeReply{200, nested(100'000)});
  auto r = call("before_you_trade", json::Value{{"lang", "en"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "bytUnavailable");
  EXPECT_EQ(file_text("before-you-trade-en.json"), "");
}

TEST_F(BriefingTest, FileCopyAfterARestartAndNoCopyAtAll) {
  ASSERT_TRUE(load_briefing(*app, false, "tr"));
  const auto fetched = clock.wall_ms();
  restart();
  service_down();
  clock.advance(60'000);
  auto from_file = load_briefing(*app, false, "tr_TR");
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_FALSE(from_file->stale);
  EXPECT_EQ(from_file->fetched_at_ms, fetched);
  EXPECT_EQ(app->state<Cache>()->find("tr"), nullptr);  // a file copy is not put into memory

  auto stale = load_briefing(*app, true, "tr");
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->stale);
  EXPECT_EQ(stale->error, "bytUnavailable");
  EXPECT_EQ(app->state<Cache>()->find("tr"), nullptr);

  // Nothing cached for Spanish: the error itself.
  auto none = call("before_you_trade", json::Value{{"lang", "es"}, {"refresh", nullptr}});
  EXPECT_EQ(none.error(), "bytUnavailable");
  down.reset();
  briefings.set_briefing("es", FakeReply{503, ""});
  EXPECT_EQ(call("before_you_trade", json::Value{{"lang", "es"}}).error(), "bytHttp|503");
}

TEST_F(BriefingTest, LanguagesAndTheirFiles) {
  auto pt = call("before_you_trade", json::Value{{"lang", "pt-br"}});
  ASSERT_TRUE(pt) << pt.error();
  EXPECT_EQ(briefings.briefing_hits("pt-BR"), 1u);
  EXPECT_FALSE(file_text("before-you-trade-pt-BR.json").empty());
  auto none = call("before_you_trade", json::Value{{"lang", "pt-PT"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(briefings.briefing_hits(""), 1u);
  EXPECT_FALSE(file_text("before-you-trade.json").empty());
  EXPECT_NE(app->state<Cache>()->find(""), nullptr);
}

TEST_F(BriefingTest, AStaleFileOfAnotherSchemaIsNoCopy) {
  files::write_atomic(dir.path() / "before-you-trade-en.json",
                      "{\"fetched_at_ms\":" + std::to_string(clock.wall_ms()) +
                          ",\"payload\":" + json::Value::parse(fixture("schema-v2.json")).dump() + "}");
  EXPECT_FALSE(load_disk_cache(dir.path(), "en"));
  files::write_atomic(dir.path() / "before-you-trade-en.json", "{\"payload\":{\"schema\":\"before-you-trade/1\"}}");
  EXPECT_FALSE(load_disk_cache(dir.path(), "en"));
  save_disk_cache(dir.path(), "en", 5, json::Value{{"schema", kSchema}});
  auto d = load_disk_cache(dir.path(), "en");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->fetched_at_ms, 5u);
  // A cache file that cannot be replaced leaves no temporary file behind and reports nothing.
  std::filesystem::create_directory(dir.path() / "before-you-trade-vi.json");
  std::filesystem::create_directory(dir.path() / "before-you-trade-vi.json" / "x");
  save_disk_cache(dir.path(), "vi", 5, json::Value{{"schema", kSchema}});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "before-you-trade-vi.json.tmp"));
  EXPECT_FALSE(load_disk_cache(dir.path(), "vi"));
}

TEST_F(BriefingTest, OpenLinkOnlyForLinksOfAStoredBriefing) {
  const std::string tr_news = "https://news.example.com/markets/2026/12/17/jobless-claims-tr";
  const std::string en_news = "https://news.example.com/markets/2026/12/17/jobless-claims";
  // Nothing loaded yet.
  EXPECT_EQ(call("byt_open_link", json::Value{{"url", tr_news}}).error(), "linkNotAllowed");
  ASSERT_TRUE(load_briefing(*app, false, "tr"));
  // Another language's memory entry, with the link alone.
  EXPECT_TRUE(call("byt_open_link", json::Value{{"url", tr_news}}));
  EXPECT_EQ(call("byt_open_link", json::Value{{"url", "HTTPS://NEWS.EXAMPLE.COM/MARKETS/2026/12/17/JOBLESS-CLAIMS-TR"}})
                .error(),
            "linkNotAllowed");
  EXPECT_EQ(call("byt_open_link", json::Value{{"url", en_news}}).error(), "linkNotAllowed");
  EXPECT_EQ(opener->opened(), std::vector<std::string>{tr_news});

  // After a restart: the language's file, the file without language, then the other languages' files.
  ASSERT_TRUE(load_briefing(*app, false, std::nullopt));
  restart();
  EXPECT_TRUE(call("byt_open_link", json::Value{{"url", tr_news}, {"lang", "tr"}}));
  EXPECT_TRUE(call("byt_open_link", json::Value{{"url", en_news}, {"lang", "tr"}}));
  EXPECT_TRUE(call("byt_open_link", json::Value{{"url", en_news}}));
  EXPECT_TRUE(call("byt_open_link", json::Value{{"url", tr_news}}));
  EXPECT_TRUE(call("byt_open_link", json::Value{{"url", tr_news}, {"lang", "vi"}}));
  EXPECT_EQ(opener->opened().size(), 6u);

  opener->fail_with("no handler");
  EXPECT_EQ(call("byt_open_link", json::Value{{"url", tr_news}}).error(), "linkOpenFailed");
  EXPECT_FALSE(call("byt_open_link", json::Value{{"lang", "tr"}}));
}

}  // namespace
}  // namespace velmora::app::before_you_trade
