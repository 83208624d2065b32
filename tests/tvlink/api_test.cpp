#include "tvlink/api.hpp"

#include <gtest/gtest.h>

#include "fakes/maker_tvrelay.hpp"
#include "json/text.hpp"
#include "membership/manager.hpp"
#include "platform/credential_store.hpp"

namespace velmora::tvlink::api {
namespace {

using fakes::FakeReply;
using fakes::MakerService;
using fakes::MakerTvRelay;
using Kind = RelayError::Kind;

json::Value j(std::string_view text) { return json::Value::parse(text); }

TEST(TvRelayReaders, StatusesMapToTheirCodes) {
  const std::vector<std::pair<int, RelayError>> rows = {
      {401, {Kind::SessionExpired, {}}},         {403, RelayError::of("tvForbidden")},
      {409, {Kind::RotateConflict, {}}},         {429, RelayError::of("tvRateLimited")},
      {404, RelayError::of("tvHttp|404")},       {500, RelayError::of("tvHttp|500")},
  };
  for (const auto& [status, want] : rows) EXPECT_EQ(status_error(status), want) << status;
  EXPECT_EQ(error_code({Kind::SessionExpired, {}}), "sessionExpired");
  EXPECT_EQ(error_code({Kind::RotateConflict, {}}), "tvRotateConflict");
}

TEST(TvRelayReaders, TimesReadAsSecondsBelowTheBoundElseMilliseconds) {
  const std::vector<std::pair<const char*, std::optional<std::uint64_t>>> rows = {
      {"99999999999", 99'999'999'999'000},
      {"100000000000", 100'000'000'000},
      {R"("99999999999")", 99'999'999'999'000},
      {R"(" +1700000000 ")", 1'700'000'000'000},
      {R"("1700000000500")", 1'700'000'000'500},
      {R"("2023-11-14T22:13:20Z")", 1'700'000'000'000},
      {R"("2023-11-14T22:13:20.250+00:00")", 1'700'000'000'250},
      {"0", 0},
      {"-5", std::nullopt},
      {R"("-5")", std::nullopt},
      {"1.5", std::nullopt},
      {R"("12a")", std::nullopt},
      {R"("99999999999999999999999")", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(parse_time(j(text)), want) << text;
}

TEST(TvRelayReaders, EventsKeepUsableElementsInOrder) {
  const auto page = parse_events(R"({"events":[
      {"id":" 7 ","body":"text","test":true,"appOffline":"yes","receivedAt":1700000000},
      {"body":"no id"}, {"id":"   "}, 5, {"id":8,"body":{"a":[1, 2]}}, {"id":"9","body":null}, {"id":1.5}],
      "now":"1700000000500"})");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->events.size(), 4u);
  EXPECT_EQ(page->events[0].id, "7");
  EXPECT_EQ(page->events[0].body, "text");
  EXPECT_TRUE(page->events[0].test);
  EXPECT_FALSE(page->events[0].app_offline);
  EXPECT_EQ(page->events[0].received_at, 1'700'000'000'000u);
  EXPECT_EQ(page->events[1].id, "8");
  EXPECT_EQ(page->events[1].body, R"({"a":[1,2]})");
  EXPECT_EQ(page->events[2].body, "");
  EXPECT_EQ(page->events[3].id, "1.5");
  EXPECT_EQ(page->now, 1'700'000'000'500u);

  for (const char* bad : {R"({"events":{}})", R"({"now":1})", "[]", "not json", ""})
    EXPECT_EQ(parse_events(bad).error(), RelayError::of("tvBadResponse")) << bad;
}

TEST(TvRelayReaders, InfoUrlAndSettings) {
  const auto info = parse_info(R"({"active":true,"received24h":-1,"pending":3,"offlineAfterS":4294967296,
                                   "notifyOffline":false,"lastSeenAt":"2023-11-14T22:13:20Z"})");
  ASSERT_TRUE(info);
  EXPECT_EQ(json::write_text(*info),
            R"({"active":true,"createdAt":null,"lastReceivedAt":null,"received24h":0,"pending":3,)"
            R"("notifyOffline":false,"offlineAfterS":null,"lastSeenAt":1700000000000})");

  EXPECT_EQ(json::write_text(*parse_url(R"({"url":"https://x/y","createdAt":1700000000})")),
            R"({"url":"https://x/y","createdAt":1700000000000})");
  EXPECT_EQ(json::write_text(*parse_url(R"({"url":"http://x"})")), R"({"url":"http://x","createdAt":null})");
  for (const char* bad : {R"({"url":"ftp://x"})", R"({"url":7})", "{}"})
    EXPECT_EQ(parse_url(bad).error(), RelayError::of("tvBadResponse")) << bad;

  EXPECT_EQ(json::write_text(*parse_settings(R"({"notify_offline":true,"offline_after_s":600})")),
            R"({"notifyOffline":true,"offlineAfterS":600,"telegram":"unknown"})");
  EXPECT_EQ(parse_settings(R"({"notify_offline":true,"offline_after_s":600,"telegram":"linked"})")->telegram, "linked");
  for (const char* bad : {R"({"notify_offline":true})", R"({"notify_offline":1,"offline_after_s":1})",
                          R"({"notify_offline":true,"offline_after_s":4294967296})"})
    EXPECT_EQ(parse_settings(bad).error(), RelayError::of("tvBadResponse")) << bad;
}

TEST(TvRelayReaders, TheCursorIsPercentEncodedInTheQuery) {
  EXPECT_EQ(events_query(std::nullopt), "limit=50");
  EXPECT_EQ(events_query("121"), "limit=50&after=121");
  EXPECT_EQ(events_query("a&b=c\r\nX: y"), "limit=50&after=a%26b%3Dc%0D%0AX%3A+y");
}

platform::SseEvent sse(std::string event, std::string data, bool has_data = true) {
  platform::SseEvent e;
  e.event = std::move(event);
  e.data = std::move(data);
  e.has_data = has_data;
  return e;
}

TEST(TvStreamFrames, FramesByEventName) {
  using K = StreamFrame::Kind;
  struct Row {
    platform::SseEvent event;
    std::optional<K> kind;  // none: "tvBadResponse"
    std::optional<std::uint64_t> now;
  };
  const std::vector<Row> rows = {
      {sse("", R"({"events":[{"id":"1"}],"now":5})"), K::Events, std::nullopt},
      {sse("events", R"({"events":[]})"), K::Events, std::nullopt},
      {sse("message", R"({"events":[]})"), K::Events, std::nullopt},
      {sse("events", ""), K::Ignored, std::nullopt},
      {sse("events", "not json"), std::nullopt, std::nullopt},
      {sse("", R"({"events":{}})"), std::nullopt, std::nullopt},
      {sse("ping", R"({"now":1700000000})"), K::Ping, 1'700'000'000'000},
      {sse("ping", "not json"), K::Ping, std::nullopt},
      {sse("ping", R"({"now":-1})"), K::Ping, std::nullopt},
      {sse("hello", "not json"), K::Ignored, std::nullopt},
      {sse("Events", R"({"events":[]})"), K::Ignored, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto f = parse_stream_frame(row.event);
    const std::string label = row.event.event + " " + row.event.data;
    if (!row.kind) {
      EXPECT_EQ(f.error(), "tvBadResponse") << label;
      continue;
    }
    ASSERT_TRUE(f) << label;
    EXPECT_EQ(f->kind, *row.kind) << label;
    EXPECT_EQ(f->now, row.now) << label;
  }
  auto with_id = sse("events", R"({"events":[{"id":"3"}]})");
  with_id.id = "3";
  EXPECT_EQ(parse_stream_frame(with_id)->id, "3");
  EXPECT_EQ(parse_stream_frame(with_id)->page.events.at(0).id, "3");
}

TEST(TvStreamFrames, TheGatheredEventIsBoundedAtTwoMebibytes) {
  auto ok = make_stream_parser();
  const std::string line = "data:" + std::string(kMaxStreamEvent - 5, 'x');
  ASSERT_TRUE(line_splitter(ok, line));
  auto events = line_splitter(ok, "\n\n");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->size(), 1u);

  auto over = make_stream_parser();
  EXPECT_EQ(line_splitter(over, line + "x").error(), "tvStreamOversized");

  // Events completed in the chunk that overruns are dropped with it.
  auto dropped = make_stream_parser();
  EXPECT_EQ(line_splitter(dropped, "data: a\n\ndata: b\n\n" + line + "x").error(), "tvStreamOversized");
}

// ---- requests against the fake relay ------------------------------------------------------------------------

class TvRelayClient : public ::testing::Test {
 protected:
  TvRelayClient() {
    svc.add_account({"u1", "ann@example.com", "pw", "", "Ann"});
    EXPECT_TRUE(account->sign_in("ann@example.com", "pw"));
  }

  template <class F>
  auto call(F f) {
    return with_session(*account, [&](std::string_view token) { return f(client, svc.base_url(), token); });
  }
  std::size_t hits(const char* method, const char* path) const { return svc.count(method, path); }

  MakerService svc;
  MakerTvRelay relay{svc};
  platform::HttpClient client{platform::HttpClientOptions{.timeout = std::chrono::milliseconds(10'000)}};
  platform::ManualClock clock{0, 1'000'000};
  std::shared_ptr<membership::MembershipManager> account = std::make_shared<membership::MembershipManager>(
      membership::MembershipManager::Options{.api_base = svc.base_url(),
                                             .store = std::make_shared<platform::MemoryCredentialStore>(),
                                             .clock = &clock});
};

TEST_F(TvRelayClient, TheAddressLifecycleAgainstTheRelay) {
  EXPECT_FALSE(call(get_info)->active);
  EXPECT_EQ(call(get_settings).error(), RelayError::of("tvNoUrl"));
  EXPECT_EQ(call(send_test).error(), RelayError::of("tvNoUrl"));

  const auto url = call(create_url);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->url, relay.url());
  EXPECT_TRUE(call(get_info)->active);
  EXPECT_EQ(call(get_settings)->telegram, "linked");

  const auto patched = call([](auto& c, auto base, auto token) { return patch_settings(c, base, token, false, 0); });
  ASSERT_TRUE(patched);
  EXPECT_FALSE(patched->notify_offline);
  EXPECT_EQ(patched->offline_after_s, 0u);
  (void)call([](auto& c, auto base, auto token) { return patch_settings(c, base, token, std::nullopt, std::nullopt); });
  EXPECT_EQ(svc.server().requests("PATCH", MakerTvRelay::kSettings).back().body, "{}");

  ASSERT_TRUE(call(send_test));
  relay.receive("second");
  const auto page = call([](auto& c, auto base, auto token) { return fetch_events(c, base, token, "1"); });
  ASSERT_TRUE(page);
  ASSERT_EQ(page->events.size(), 1u);
  EXPECT_EQ(page->events[0].body, "second");
  EXPECT_EQ(svc.server().requests("GET", MakerTvRelay::kEvents).back().query, "limit=50&after=1");

  EXPECT_EQ(call(revoke), true);
  EXPECT_EQ(call(revoke), false);
  for (const auto& r : svc.server().requests())
    if (r.path.starts_with(MakerTvRelay::kRelay)) {
      EXPECT_TRUE(r.header("Authorization")->starts_with("Bearer access-")) << r.path;
      EXPECT_EQ(r.header("Content-Type").has_value(), r.method == "POST" || r.method == "PATCH") << r.path;
    }
}

TEST_F(TvRelayClient, FailedRepliesGiveTheirCodesWithoutTheirBodies) {
  svc.server().reply("GET", MakerTvRelay::kRelay, FakeReply{500, R"({"error":"down"})"});
  EXPECT_EQ(call(get_info).error(), RelayError::of("tvHttp|500"));
  svc.server().reply("GET", MakerTvRelay::kRelay, FakeReply{404, "{}"});
  EXPECT_EQ(call(get_info).error(), RelayError::of("tvHttp|404"));
  svc.server().reply("GET", MakerTvRelay::kRelay, FakeReply{403, "{}"});
  EXPECT_EQ(call(get_info).error(), RelayError::of("tvForbidden"));
  svc.server().reply("POST", MakerTvRelay::kTest, FakeReply{429, "{}"});
  EXPECT_EQ(call(send_test).error(), RelayError::of("tvTestRateLimited"));
  svc.server().reply("POST", MakerTvRelay::kTest, FakeReply{200, R"({"test":"yes"})"});
  EXPECT_EQ(call(send_test).error(), RelayError::of("tvBadResponse"));
  svc.server().reply("GET", MakerTvRelay::kEvents, FakeReply{429, "{}"});
  EXPECT_EQ(call([](auto& c, auto b, auto t) { return fetch_events(c, b, t, std::nullopt); }).error(),
            RelayError::of("tvRateLimited"));
  svc.server().reply("GET", MakerTvRelay::kRelay, FakeReply{200, "not json"});
  EXPECT_EQ(call(get_info).error(), RelayError::of("tvBadResponse"));
  svc.server().reply("GET", MakerTvRelay::kRelay, FakeReply{.status = 200, .body = R"({"active":true})", .cut_body = true});
  EXPECT_EQ(call(get_info).error(), RelayError::of("tvBadResponse"));

  platform::HttpClient small{platform::HttpClientOptions{.timeout = std::chrono::milliseconds(10'000), .max_body_bytes = 8}};
  EXPECT_EQ(with_session(*account, [&](std::string_view t) { return get_info(small, svc.base_url(), t); }).error(),
            RelayError::of("tvBadResponse"));

  platform::HttpClient quick{platform::HttpClientOptions{.timeout = std::chrono::milliseconds(200)}};
  svc.server().reply("GET", MakerTvRelay::kRelay, FakeReply{.status = 200, .body = "{}", .delay = std::chrono::seconds(3)});
  EXPECT_EQ(with_session(*account, [&](std::string_view t) { return get_info(quick, svc.base_url(), t); }).error(),
            RelayError::of("tvTimeout"));
  EXPECT_EQ(get_info(client, "http://127.0.0.1:1", "t").error(), RelayError::of("ostrelUnreachable"));
}

TEST_F(TvRelayClient, CreateRepeatsAConflictOnceAtOnce) {
  svc.server().reply_sequence("POST", MakerTvRelay::kRelay,
                              {FakeReply{409, "{}"}, FakeReply{200, R"({"url":"https://hook/1"})"}});
  EXPECT_EQ(call(create_url)->url, "https://hook/1");
  EXPECT_EQ(hits("POST", MakerTvRelay::kRelay), 2u);

  svc.server().clear_requests();
  svc.server().reply("POST", MakerTvRelay::kRelay, FakeReply{409, "{}"});
  EXPECT_EQ(error_code(call(create_url).error()), "tvRotateConflict");
  EXPECT_EQ(hits("POST", MakerTvRelay::kRelay), 2u);
}

TEST_F(TvRelayClient, OneRejectionOfTheTokenIsRenewedOnce) {
  // Rejected twice: one renewal, then the second rejection stands.
  svc.server().reply("GET", MakerTvRelay::kRelay, FakeReply{401, "{}"});
  EXPECT_EQ(error_code(call(get_info).error()), "sessionExpired");
  EXPECT_EQ(hits("GET", MakerTvRelay::kRelay), 2u);
  EXPECT_EQ(hits("POST", MakerService::kRefresh), 1u);

  // Rejected once: the renewed token is used for the repeat.
  svc.server().clear_requests();
  svc.server().reply_sequence("GET", MakerTvRelay::kRelay, {FakeReply{401, "{}"}, FakeReply{200, R"({"active":true})"}});
  EXPECT_TRUE(call(get_info)->active);
  const auto sent = svc.server().requests("GET", MakerTvRelay::kRelay);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].header("Authorization"), sent[1].header("Authorization"));

  // The renewal refused: signed out after one request.
  svc.server().clear_requests();
  svc.server().reply("GET", MakerTvRelay::kRelay, FakeReply{401, "{}"});
  svc.revoke_refresh_tokens();
  EXPECT_EQ(error_code(call(get_info).error()), "tvSignedOut");
  EXPECT_EQ(hits("GET", MakerTvRelay::kRelay), 1u);

  // Signed out: nothing is sent.
  svc.server().clear_requests();
  EXPECT_EQ(error_code(call(get_info).error()), "tvSignedOut");
  EXPECT_EQ(hits("GET", MakerTvRelay::kRelay), 0u);
}

}  // namespace
}  // namespace velmora::tvlink::api
