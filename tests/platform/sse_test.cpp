#include "platform/sse.hpp"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {
using namespace std::string_view_literals;

std::vector<SseEvent> feed_all(SseParser& p, std::initializer_list<std::string_view> chunks) {
  std::vector<SseEvent> all;
  for (auto chunk : chunks) {
    auto r = p.feed(chunk);
    EXPECT_TRUE(r) << r.error();
    if (r)
      for (auto& e : *r) all.push_back(std::move(e));
  }
  return all;
}

struct Case {
  const char* name;
  std::vector<std::string_view> chunks;
  std::vector<std::string> events;  // "event|data|id|retry" per completed event
};

std::string show(const SseEvent& e) {
  return e.event + "|" + e.data + "|" + e.id.value_or("-") + "|" + (e.retry ? std::to_string(*e.retry) : "-");
}

TEST(SseParser, Framing) {
  const std::vector<Case> cases = {
      {"lf", {"event: signal\ndata: {}\n\n"}, {"signal|{}|-|-"}},
      {"crlf", {"event: a\r\ndata: x\r\n\r\n"}, {"a|x|-|-"}},
      {"lone cr", {"data: x\r\r"}, {"|x|-|-"}},
      {"crlf split between chunks", {"data: x\r", "\n\r", "\n"}, {"|x|-|-"}},
      {"line split across chunks", {"da", "ta: hel", "lo\n", "\n"}, {"|hello|-|-"}},
      {"two data lines", {"data: a\ndata: b\n\n"}, {"|a\nb|-|-"}},
      {"empty data line still counts", {"data\n\n", "data:\n\n"}, {"||-|-", "||-|-"}},
      {"one blank after the colon only", {"data:  two\ndata:none\n\n"}, {"| two\nnone|-|-"}},
      {"comments ignored", {": ping\ndata: x\n: more\n\n"}, {"|x|-|-"}},
      {"no data and no retry: dropped", {"event: e\nid: 7\n\n"}, {}},
      {"retry alone completes", {"retry: 5000\n\n"}, {"||-|5000"}},
      {"bad retry clears an earlier one", {"retry: 5\nretry: x\ndata: d\n\n"}, {"|d|-|-"}},
      {"retry with plus and blanks", {"retry:  +42 \ndata: d\n\n"}, {"|d|-|42"}},
      {"id belongs to its event", {"id: 1\ndata: a\n\ndata: b\n\n"}, {"|a|1|-", "|b|-|-"}},
      {"id with NUL ignored", {"id: 1\ndata: a\nid: x\0y\n\n"sv}, {"|a|1|-"}},
      {"unknown fields and case", {"Data: no\nfoo: bar\ndata: yes\n\n"}, {"|yes|-|-"}},
      {"bom at the start skipped", {"\xEF\xBB\xBF" "data: a\n\n"}, {"|a|-|-"}},
      {"bom later kept", {"data: a\n\n\xEF\xBB\xBF" "data: b\n\n"}, {"|a|-|-"}},
      {"invalid utf8 replaced", {"data: a\xFF" "b\n\n"}, {"|a\xEF\xBF\xBD" "b|-|-"}},
      {"utf8 split across chunks", {"data: \xE2\x82", "\xAC\n\n"}, {"|\xE2\x82\xAC|-|-"}},
      {"unfinished event kept for later", {"data: a\n"}, {}},
  };
  for (const auto& c : cases) {
    SseParser p;
    std::vector<std::string> got;
    for (auto chunk : c.chunks) {
      auto r = p.feed(chunk);
      ASSERT_TRUE(r) << c.name;
      for (const auto& e : *r) got.push_back(show(e));
    }
    EXPECT_EQ(got, c.events) << c.name;
  }
}

TEST(SseParser, LimitCountsTheLinePlusTheGatheredData) {
  {
    SseParser p(16);
    auto ok = p.feed(std::string(16, 'x'));  // exactly at the bound, no data yet
    EXPECT_TRUE(ok);
    EXPECT_FALSE(p.feed("y"));
  }
  {
    SseParser p(16);
    ASSERT_TRUE(p.feed("data: 12345\n"));  // 5 + 1 gathered
    EXPECT_TRUE(p.feed("data: 1234"));     // 10 + 6 = 16
    auto r = p.feed("5");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SseParser::kOversized);
    EXPECT_FALSE(p.feed("\n\n")) << "stays failed";
  }
}

TEST(SseParser, OverrunDiscardsEventsCompletedInTheSameChunk) {
  SseParser p(32);
  auto r = p.feed("data: a\n\ndata: b\n\n" + std::string(40, 'z'));
  EXPECT_FALSE(r);
}

TEST(SseParser, GatheredDataResetsAfterEachEvent) {
  SseParser p(20);
  const auto events = feed_all(p, {"data: 0123456789\n\n", "data: 0123456789\n\n", "data: 0123456789\n\n"});
  EXPECT_EQ(events.size(), 3u);
}

}  // namespace
}  // namespace velmora::platform
