/*
 * Checks the building blocks of the stream client without any network: splitting raw chunks into
 * events, the size limit, the stream address, reading a ticket and the error texts. The parser
 * carries its state from one chunk to the next, so each case feeds its chunks in order to a parser
 * of its own.
 */
#include "signal/stream.hpp"

#include <gtest/gtest.h>

namespace velmora::signal::client {
namespace {

using K = SseEventKind;

TEST(NextEvent, FramingTable) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<StreamEvent> events;
  };
  // In the case with a CR at a chunk end, the LF that opens the second chunk belongs to that CR.
  // Taken as a line end of its own it would make an empty line, end the event before its data and
  // yield nothing. Data is kept for signals, vetoes and invalidations, but comes out empty for
  // heartbeats and other names.
  const std::vector<Case> cases = {
      {"event line split from its data", {"event: sig", "nal\ndata: {}\n\n"}, {{K::Signal, "{}"}}},
      {"lf, crlf and cr frame alike", {"event: veto\ndata: a\n\nevent: veto\r\ndata: b\r\n\r\nevent: veto\rdata: c\r\r"},
       {{K::Veto, "a"}, {K::Veto, "b"}, {K::Veto, "c"}}},
      {"cr at a chunk end, lf at the next start", {"event: veto\r", "\ndata: a\r", "\n\r", "\n"}, {{K::Veto, "a"}}},
      {"data lines joined", {"event: signal\ndata: a\ndata: b\n\n"}, {{K::Signal, "a\nb"}}},
      {"one leading blank dropped", {"event: veto\ndata:x\n\nevent: veto\ndata: x\n\nevent: veto\ndata:  x\n\n"},
       {{K::Veto, "x"}, {K::Veto, "x"}, {K::Veto, " x"}}},
      {"no data lines: nothing", {"event: signal\n\n"}, {}},
      {"retry alone: nothing", {"retry: 10\n\n"}, {}},
      {"no event name: other, data dropped", {"data: x\n\n"}, {{K::Other, ""}}},
      {"comments, id and retry ignored", {": hi\nid: 4\nretry: 9\nevent: heartbeat\ndata: t\n\n"}, {{K::Heartbeat, ""}}},
      {"both invalidation names", {"event: invalidation\ndata: a\n\nevent: signal_invalidated\ndata: b\n\n"},
       {{K::Invalidation, "a"}, {K::Invalidation, "b"}}},
      {"names are case-sensitive", {"event: Signal\ndata: a\n\n"}, {{K::Other, ""}}},
      {"later event line replaces", {"event: veto\nevent: signal\ndata: a\n\n"}, {{K::Signal, "a"}}},
      {"bom first line only", {"\xEF\xBB\xBF" "event: veto\ndata: a\n\n", "\xEF\xBB\xBF" "event: veto\ndata: b\n\n"},
       {{K::Veto, "a"}, {K::Other, ""}}},
  };
  for (const auto& c : cases) {
    // A fresh parser for each case: a half-read line or the byte order mark rule, which holds for
    // the first line only, would otherwise leak into the next case.
    auto parser = make_parser();
    std::vector<StreamEvent> got;
    for (const auto& chunk : c.chunks) {
      auto r = next_event(parser, chunk);
      ASSERT_TRUE(r) << c.name;
      got.insert(got.end(), r->begin(), r->end());
    }
    EXPECT_EQ(got, c.events) << c.name;
  }
}

TEST(NextEvent, OneMebibytePassesOneByteMoreFails) {
  {
    auto parser = make_parser();
    ASSERT_TRUE(next_event(parser, "data: 12\n"));  // 3 bytes gathered
    // The two digits and their line end make 3 bytes, so this fills the limit exactly, with the
    // last line still open.
    EXPECT_TRUE(next_event(parser, std::string(kMaxEventBytes - 3, 'x')));
  }
  auto parser = make_parser();
  // Again 3 bytes gathered, now with kMaxEventBytes - 2 more: one byte over the limit. The
  // finished veto before them does not count towards the size.
  auto r = next_event(parser, "event: veto\ndata: a\n\ndata: 12\n" + std::string(kMaxEventBytes - 2, 'x'));
  ASSERT_FALSE(r) << "the event completed earlier in the chunk is dropped too";
  EXPECT_EQ(stream_error_text(r.error()), "signalStreamOversized");
}

TEST(StreamUrl, ReplacesTheBasePathAndEncodesTheTicket) {
  // Only scheme, host and port of the base survive. The ticket is form-encoded: a blank becomes a
  // plus, a real plus becomes %2b, and é is written as its two UTF-8 bytes.
  EXPECT_EQ(stream_url("https://api.example.com/base/v2?x=1#f", "a b&c=d+/é"),
            "https://api.example.com/api/v1/stream?ticket=a+b%26c%3dd%2b%2f%c3%a9");
  EXPECT_EQ(stream_url("http://127.0.0.1:8080", "t1"), "http://127.0.0.1:8080/api/v1/stream?ticket=t1");
  for (const char* bad : {"", "api.example.com", "/relative", "http://"})
    EXPECT_EQ(stream_url(bad, "t"), std::unexpected(StreamError{StreamErrorKind::BaseUrlMalformed})) << bad;
}

TEST(ParseTicket, ObjectMemberOrOneElementArray) {
  EXPECT_EQ(parse_ticket(R"({"ticket":"t1","expires_in":30})"), "t1");
  EXPECT_EQ(parse_ticket(R"(["t2"] )"), "t2");
  // Refused are a missing or non-text ticket, an array of two, and anything after the JSON value
  // other than white space.
  for (const char* bad : {R"({"token":"t"})", R"({"ticket":5})", R"(["a","b"])", R"({"ticket":"t"} x)", "<html>"})
    EXPECT_FALSE(parse_ticket(bad)) << bad;
}

TEST(StreamErrorText, CodesAndStatuses) {
  // The status follows the bar for refusals only; other errors are the bare code.
  EXPECT_EQ(stream_error_text({StreamErrorKind::TicketRefused, 401}), "signalTicketRefused|401");
  EXPECT_EQ(stream_error_text({StreamErrorKind::StreamRefused, 503}), "signalStreamRefused|503");
  EXPECT_EQ(stream_error_text({StreamErrorKind::StreamIdle}), "signalStreamIdle");
  EXPECT_TRUE((StreamError{StreamErrorKind::StreamRefused, 401}.unauthorized()));
  EXPECT_FALSE((StreamError{StreamErrorKind::StreamRefused, 403}.unauthorized()));
}

}  // namespace
}  // namespace velmora::signal::client
