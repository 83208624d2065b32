#include "app/presets_live.hpp"

#include <gtest/gtest.h>

#include "fakes/maker_briefings.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "platform/clock.hpp"

namespace velmora::app::presets_live {
namespace {

using fakes::FakeReply;
using fakes::MakerBriefings;

json::Value ok_document() { return json::Value::parse(MakerBriefings::fixture("presets-live/ok.json")); }

std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.items()) out.push_back(k);
  return out;
}

TEST(PresetsLiveWire, FixtureBecomesTheReplyInWireOrder) {
  auto status = parse_wire(MakerBriefings::fixture("presets-live/ok.json"));
  ASSERT_TRUE(status) << status.error();
  const auto reply = json::Codec<PresetsStatus>::write(*status);
  EXPECT_EQ(keys(reply), (std::vector<std::string>{"t0", "updatedAt", "dataEnd", "days", "minDaysForRanking",
                                                   "templates"}));
  const auto doc = ok_document();
  ASSERT_EQ(reply["templates"].size(), doc["templates"].size());
  for (std::size_t i = 0; i < doc["templates"].size(); ++i) EXPECT_EQ(reply["templates"][i]["id"], doc["templates"][i]["id"]);
  const auto& row = reply["templates"][0];
  EXPECT_EQ(keys(row), (std::vector<std::string>{"id", "returnPct", "bots", "cycles", "openCycles", "worstDdPct",
                                                 "medianDdPct", "winRateCycles", "history", "symbols",
                                                 "universeMonth"}));
  EXPECT_EQ(row["returnPct"], doc["templates"][0]["return_pct"]);
  EXPECT_EQ(row["history"][0], (json::Value{{"d", "2026-11-06"}, {"r", 0.0}, {"dd", nullptr}}));
  EXPECT_EQ(row["universeMonth"], "2026-12");
  // The fourth template carries none of its six optional members.
  EXPECT_EQ(reply["templates"][3]["worstDdPct"], nullptr);
  EXPECT_EQ(reply["templates"][3]["medianDdPct"], nullptr);
  EXPECT_EQ(reply["templates"][3]["winRateCycles"], nullptr);
  EXPECT_EQ(reply["templates"][3]["history"], json::Value::array());
  EXPECT_EQ(reply["templates"][3]["symbols"], json::Value::array());
  EXPECT_EQ(reply["templates"][3]["universeMonth"], nullptr);
  EXPECT_FALSE(reply.contains("generator"));
}

TEST(PresetsLiveWire, StrictShape) {
  struct Case {
    const char* name;
    std::function<void(json::Value&)> edit;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"extra members everywhere",
       [](json::Value& d) {
         d["extra"] = 1;
         d["templates"][0]["extra"] = {{"x", 1}};
         d["templates"][0]["history"][0]["extra"] = "y";
       },
       true},
      {"bots 3.0", [](json::Value& d) { d["templates"][0]["bots"] = 3.0; }, false},
      {"bots -1", [](json::Value& d) { d["templates"][0]["bots"] = -1; }, false},
      {"bots \"3\"", [](json::Value& d) { d["templates"][0]["bots"] = "3"; }, false},
      {"bots 4294967296", [](json::Value& d) { d["templates"][0]["bots"] = 4294967296ull; }, false},
      {"bots 4294967295", [](json::Value& d) { d["templates"][0]["bots"] = 4294967295ull; }, true},
      {"cycles missing", [](json::Value& d) { d["templates"][1].erase("cycles"); }, false},
      {"history null", [](json::Value& d) { d["templates"][0]["history"] = nullptr; }, false},
      {"symbols null", [](json::Value& d) { d["templates"][0]["symbols"] = nullptr; }, false},
      {"worst_dd_pct null", [](json::Value& d) { d["templates"][0]["worst_dd_pct"] = nullptr; }, true},
      {"point dd missing", [](json::Value& d) { d["templates"][0]["history"][1].erase("dd"); }, true},
      {"point r missing", [](json::Value& d) { d["templates"][0]["history"][1].erase("r"); }, false},
      {"days integer", [](json::Value& d) { d["days"] = 12; }, true},
      {"days text", [](json::Value& d) { d["days"] = "12"; }, false},
      {"template as array", [](json::Value& d) { d["templates"][0] = json::Value::array({"x", 1.0, 1, 1, 1}); }, false},
      {"templates missing", [](json::Value& d) { d.erase("templates"); }, false},
  };
  for (const auto& c : cases) {
    auto doc = ok_document();
    c.edit(doc);
    auto r = parse_wire(doc.dump());
    EXPECT_EQ(r.has_value(), c.accepted) << c.name << (r ? "" : ": " + r.error());
    if (r && std::string_view(c.name) == "days integer") {
      EXPECT_EQ(json::Codec<PresetsStatus>::write(*r)["days"], 12);
    }
  }
}

TEST(PresetsLiveWire, ARepeatedMemberAtAnyLevelRefusesTheDocument) {
  const std::string text = MakerBriefings::fixture("presets-live/ok.json");
  const auto with = [&](std::string_view anchor, std::string_view insert) {
    std::string t = text;
    const auto at = t.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    t.insert(at, insert);
    return t;
  };
  EXPECT_TRUE(parse_wire(with("\"t0\"", "\"unknown\": 1, ")));
  EXPECT_FALSE(parse_wire(with("\"t0\"", "\"t0\": \"2026-01-01\", ")));
  EXPECT_FALSE(parse_wire(with("\"return_pct\"", "\"note\": 1, \"note\": 2, ")));
  EXPECT_FALSE(parse_wire(with("\"d\"", "\"d\": \"x\", ")));
  EXPECT_FALSE(parse_wire("[]"));
  EXPECT_FALSE(parse_wire("not json"));
}

TEST(PresetsLiveUrl, OneSlashBeforeDownloads) {
  for (const char* base : {"https://svc.example", "https://svc.example/", "https://svc.example///"})
    EXPECT_EQ(presets_url(base), "https://svc.example/downloads/velmora/presets-live.json") << base;
}

class PresetsLiveTest : public ::testing::Test {
 protected:
  PresetsLiveTest()
      : briefings(server), base("VELMORA_API_BASE", server.base_url().c_str()),
        app(lib::AppOptions{.data_dir = dir.path(), .clock = &clock}) {
    briefings.set_presets(FakeReply{200, MakerBriefings::fixture("presets-live/ok.json")});
  }

  fakes::FakeHttpServer server;
  MakerBriefings briefings;
  fakes::ScopedEnv base;
  fakes::TempDir dir;
  platform::ManualClock clock{1'800'000'000'000};
  lib::App app;
};

TEST_F(PresetsLiveTest, CachedFor600SecondsFromTheCallThatFetched) {
  auto first = presets_live(app);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(briefings.presets_hits(), 1u);
  EXPECT_TRUE(server.requests("GET", MakerBriefings::kPresets)[0].query.empty());

  clock.advance(599'999);
  ASSERT_TRUE(presets_live(app));
  EXPECT_EQ(briefings.presets_hits(), 1u);

  clock.advance(1);
  ASSERT_TRUE(presets_live(app));
  EXPECT_EQ(briefings.presets_hits(), 2u);
}

TEST_F(PresetsLiveTest, AFailureNeverAnswersTheExpiredEntry) {
  ASSERT_TRUE(presets_live(app));
  briefings.set_presets(FakeReply{404, MakerBriefings::fixture("presets-live/not-found.html"), "text/html"});
  clock.advance(600'000);
  EXPECT_EQ(presets_live(app).error(), "liveUnavailable");
  EXPECT_EQ(presets_live(app).error(), "liveUnavailable");
  EXPECT_EQ(briefings.presets_hits(), 3u);

  auto changed = ok_document();
  changed["days"] = 42;
  briefings.set_presets(FakeReply{200, changed.dump()});
  auto good = presets_live(app);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->days, 42);
  briefings.set_presets(FakeReply{503, "{}"});
  clock.advance(599'999);
  auto cached = presets_live(app);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->days, 42);
  EXPECT_EQ(briefings.presets_hits(), 4u);
}

TEST_F(PresetsLiveTest, AClockSetBackKeepsAnsweringFromTheCache) {
  ASSERT_TRUE(presets_live(app));
  clock.set_wall(1'700'000'000'000);
  ASSERT_TRUE(presets_live(app));
  EXPECT_EQ(briefings.presets_hits(), 1u);
}

TEST_F(PresetsLiveTest, UnreadableRepliesAreUnavailableWithoutDetail) {
  const std::string big = std::string(kMaxBodyBytes, ' ') + MakerBriefings::fixture("presets-live/ok.json");
  for (const FakeReply& reply : {FakeReply{404, MakerBriefings::fixture("presets-live/not-found.html"), "text/html"},
                                 FakeReply{200, "{\"t0\":"}, FakeReply{200, "{\"error\":\"maintenance\"}"},
                                 FakeReply{200, big}}) {
    briefings.set_presets(reply);
    EXPECT_EQ(presets_live(app).error(), "liveUnavailable") << reply.body.substr(0, 40);
  }
  // Invalid UTF-8 in a text is replaced, not a failure.
  auto doc = ok_document().dump();
  doc.replace(doc.find("2026-12-17T06:00:00Z"), 4, "\xff\xfe");
  briefings.set_presets(FakeReply{200, doc});
  auto r = presets_live(app);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->updated_at, "\xEF\xBF\xBD\xEF\xBF\xBD-12-17T06:00:00Z");
}

TEST_F(PresetsLiveTest, AnUnreachableServiceIsUnavailable) {
  std::string gone;
  {
    fakes::FakeHttpServer closed;
    gone = closed.base_url();
  }
  fakes::ScopedEnv down("VELMORA_API_BASE", gone.c_str());
  EXPECT_EQ(presets_live(app).error(), "liveUnavailable");
}

}  // namespace
}  // namespace velmora::app::presets_live
