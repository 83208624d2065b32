#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fakes/http_server.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::FakeReply;

HttpClient client_with_timeout(std::chrono::milliseconds timeout) {
  return HttpClient(HttpClientOptions{.timeout = timeout});
}

TEST(HttpClient, ReturnsStatusHeadersAndBodyAndSendsHeaders) {
  FakeHttpServer server;
  server.reply("GET", "/v1/info", FakeReply{.status = 201, .body = "{\"a\":1}", .headers = {{"X-Reply", "yes"}}});
  HttpClient client(HttpClientOptions{.timeout = 5s, .default_headers = {{"X-Client", "velmora"}, {"X-Over", "default"}}});

  auto r = client.get(server.base_url() + "/v1/info?symbol=BTCUSDT&x=1", {{"X-Over", "mine"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 201);
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->body, "{\"a\":1}");
  EXPECT_EQ(r->header("x-reply"), "yes");
  EXPECT_EQ(r->header("Content-Type"), "application/json");

  const auto seen = server.requests("GET", "/v1/info");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "symbol=BTCUSDT&x=1");
  EXPECT_EQ(seen[0].header("X-Client"), "velmora");
  EXPECT_EQ(seen[0].header("X-Over"), "mine");
}

TEST(HttpClient, ErrorStatusesAreRepliesNotFailures) {
  FakeHttpServer server;
  HttpClient client = client_with_timeout(5s);
  for (int status : {204, 400, 401, 403, 429, 500, 503}) {
    server.reply("GET", "/s", FakeReply{.status = status, .body = status == 204 ? "" : "x"});
    auto r = client.get(server.base_url() + "/s");
    ASSERT_TRUE(r) << status << ": " << r.error().message;
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->ok(), status == 204);
  }
  auto missing = client.get(server.base_url() + "/nowhere");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(HttpClient, PostJsonSendsCompactJsonWithContentType) {
  FakeHttpServer server;
  server.reply("POST", "/api/v1/auth/login", FakeReply{.body = "{}"});
  json::Value body = json::Value::object();
  body["email"] = "a@b.c";
  body["password"] = " p w ";
  auto r = client_with_timeout(5s).post_json(server.base_url() + "/api/v1/auth/login", body);
  ASSERT_TRUE(r) << r.error().message;
  const auto seen = server.requests("POST", "/api/v1/auth/login");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"email":"a@b.c","password":" p w "})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_FALSE(seen[0].header("Expect"));
}

TEST(HttpClient, MethodsAndEmptyBodies) {
  FakeHttpServer server;
  HttpClient client = client_with_timeout(5s);
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    server.reply(method, "/m", FakeReply{.status = 200, .body = method});
    HttpRequest req{.method = method, .url = server.base_url() + "/m"};
    auto r = client.send(req);
    ASSERT_TRUE(r) << method << ": " << r.error().message;
    EXPECT_EQ(r->body, method);
  }
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST(HttpClient, TimeoutBeforeAndAfterTheReplyHead) {
  FakeHttpServer server;
  server.hold("/slow");
  server.event_stream("/stream");  // a head, then a body that never ends
  // Room for the head to arrive on a machine loaded by a parallel sanitizer run.
  const HttpClient client = client_with_timeout(1500ms);
  for (const auto& [path, status] : {std::pair{"/slow", 0}, std::pair{"/stream", 200}}) {
    auto r = client.get(server.base_url() + path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, HttpErrorKind::timeout) << path;
    EXPECT_EQ(r.error().status, status) << path;
    EXPECT_EQ(r.error().after_head(), status != 0) << path;
    EXPECT_FALSE(r.error().message.empty());
  }
  server.release("/slow");
}

TEST(HttpClient, RefusedConnection) {
  int port = 0;
  {
    FakeHttpServer gone;
    port = gone.port();
  }
  auto r = client_with_timeout(5s).get("http://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::connect);
}

TEST(HttpClient, HttpsToAPlainHttpPortFailsInTls) {
  FakeHttpServer server;
  auto r = client_with_timeout(5s).get("https://127.0.0.1:" + std::to_string(server.port()) + "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::tls) << r.error().message;
}

TEST(HttpClient, UntrustedCertificateIsRefused) {
  FakeHttpServer server(FakeHttpServer::Tls::self_signed);
  server.reply("GET", "/x", FakeReply{.body = "secret"});
  auto r = client_with_timeout(5s).get(server.base_url() + "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::tls) << r.error().message;
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, RedirectsAreNotFollowedUnlessAsked) {
  FakeHttpServer server;
  server.reply("GET", "/old", FakeReply{.status = 302, .headers = {{"Location", "/new"}}});
  server.reply("GET", "/new", FakeReply{.body = "moved"});
  HttpClient client = client_with_timeout(5s);

  auto r = client.get(server.base_url() + "/old");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("location"), "/new");
  EXPECT_TRUE(server.requests("GET", "/new").empty());

  auto followed = client.send(HttpRequest{.url = server.base_url() + "/old", .follow_redirects = true});
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "moved");
  EXPECT_EQ(followed->header("location"), std::nullopt);
}

TEST(HttpClient, HeaderTextThatWouldSplitTheRequestIsRefused) {
  FakeHttpServer server;
  HttpClient client = client_with_timeout(5s);
  for (const auto& header : std::vector<std::pair<std::string, std::string>>{
           {"Authorization", "Bearer x\r\nX-Injected: 1"}, {"Bad\nName", "v"}, {"A:B", "v"}}) {
    auto r = client.get(server.base_url() + "/x", {header});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::other);
  }
  EXPECT_FALSE(client.send(HttpRequest{.method = "GET /x", .url = server.base_url()}));
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, BodyBeyondTheBoundFails) {
  FakeHttpServer server;
  server.reply("GET", "/big", FakeReply{.body = std::string(1000, 'x')});
  HttpClient client(HttpClientOptions{.timeout = 5s, .max_body_bytes = 999});
  auto r = client.get(server.base_url() + "/big");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::too_large);
  HttpClient roomy(HttpClientOptions{.timeout = 5s, .max_body_bytes = 1000});
  EXPECT_TRUE(roomy.get(server.base_url() + "/big"));
}

TEST(HttpClient, OnlyHttpAndHttpsSchemes) {
  auto r = client_with_timeout(5s).get("file:///etc/passwd");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::other);
}

TEST(HttpClientStream, DeliversHeadThenChunksUntilTheServerCloses) {
  FakeHttpServer server;
  server.event_stream("/events");
  HttpClient client;  // no overall time-out, as for long streams
  std::string got;
  int head_status = 0;
  std::string head_type;
  StreamHandlers handlers{
      .on_head =
          [&](const HttpResponse& head) {
            head_status = head.status;
            head_type = std::string(head.header("content-type").value_or(""));
            return true;
          },
      .on_chunk =
          [&](std::string_view chunk) {
            got.append(chunk);
            return true;
          },
  };
  auto done = std::async(std::launch::async, [&] { return client.stream({.url = server.base_url() + "/events"}, handlers); });
  ASSERT_TRUE(server.wait_for_streams("/events", 1));
  server.push_event("/events", "signal", "{\"a\":1}\n{\"b\":2}");
  server.push("/events", ": keep-alive\n\n");
  server.close_streams("/events");
  auto r = done.get();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(head_type, "text/event-stream");
  EXPECT_EQ(got, "event: signal\ndata: {\"a\":1}\ndata: {\"b\":2}\n\n: keep-alive\n\n");
}

TEST(HttpClientStream, ErrorStatusReachesTheHeadCallbackAndTheResult) {
  FakeHttpServer server;
  server.reply("GET", "/events", FakeReply{.status = 401, .body = "{\"error\":\"expired\"}"});
  std::string body;
  int head_status = 0;
  auto r = HttpClient().stream({.url = server.base_url() + "/events"},
                               {.on_head = [&](const HttpResponse& h) { return head_status = h.status, true; },
                                .on_chunk = [&](std::string_view c) { return body.append(c), true; }});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(head_status, 401);
  EXPECT_EQ(body, "{\"error\":\"expired\"}");
}

TEST(HttpClientStream, HeadCallbackCanRefuseTheBody) {
  FakeHttpServer server;
  server.event_stream("/events");
  server.push_event("/events", "", "x");
  bool chunk_seen = false;
  auto r = HttpClient().stream({.url = server.base_url() + "/events"},
                               {.on_head = [](const HttpResponse&) { return false; },
                                .on_chunk = [&](std::string_view) { return chunk_seen = true; }});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::cancelled);
  EXPECT_FALSE(chunk_seen);
}

TEST(HttpClientStream, ChunkCallbackCancels) {
  FakeHttpServer server;
  server.event_stream("/events");
  server.push_event("/events", "", "first");
  int chunks = 0;
  auto r = HttpClient().stream({.url = server.base_url() + "/events"},
                               {.on_chunk = [&](std::string_view) { return ++chunks, false; }});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::cancelled);
  EXPECT_EQ(r.error().status, 200);
  EXPECT_EQ(chunks, 1);
}

TEST(HttpClientStream, StopTokenEndsAnIdleStream) {
  FakeHttpServer server;
  server.event_stream("/events");
  std::stop_source stop;
  auto done = std::async(std::launch::async, [&] {
    return HttpClient().stream({.url = server.base_url() + "/events"}, {}, stop.get_token());
  });
  ASSERT_TRUE(server.wait_for_streams("/events", 1));
  stop.request_stop();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::cancelled);
}

TEST(HttpClientStream, StopRequestedBeforehandSendsNothing) {
  FakeHttpServer server;
  std::stop_source stop;
  stop.request_stop();
  auto r = HttpClient().send({.url = server.base_url() + "/x"}, stop.get_token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::cancelled);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientStream, IdleTimeoutCountsFromTheLastChunk) {
  FakeHttpServer server;
  server.event_stream("/events");
  server.push_event("/events", "", "one");
  std::string got;
  auto r = HttpClient().stream({.url = server.base_url() + "/events"},
                               {.on_chunk = [&](std::string_view c) { return got.append(c), true; },
                                .idle_timeout = 1500ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::timeout);
  EXPECT_EQ(r.error().status, 200);
  EXPECT_EQ(got, "data: one\n\n");
}

TEST(HttpClient, ManyThreadsShareOneClient) {
  FakeHttpServer server;
  server.handle("GET", "/echo", [](const fakes::RecordedRequest& req) { return FakeReply{.body = req.query}; });
  const HttpClient client = client_with_timeout(10s);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string q = "t=" + std::to_string(t) + "&i=" + std::to_string(i);
        auto r = client.get(server.base_url() + "/echo?" + q);
        if (r && r->status == 200 && r->body == q) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 120);
}

// The handles belong to the process: a thread that ended leaves its open connection to the next thread.
TEST(HttpClient, AThreadThatEndedLeavesItsConnectionToTheNext) {
  FakeHttpServer server;
  server.keep_connections(true);
  server.reply("GET", "/x", FakeReply{.body = "x"});
  const HttpClient client = client_with_timeout(10s);
  for (int i = 0; i < 2; ++i) std::thread([&] { ASSERT_TRUE(client.get(server.base_url() + "/x")); }).join();
  const auto xs = server.requests("GET", "/x");
  ASSERT_EQ(xs.size(), 2u);
  EXPECT_EQ(xs[0].connection, xs[1].connection);
}

TEST(HttpClient, HeldRequestsDoNotBlockOthers) {
  FakeHttpServer server;
  server.reply("POST", "/refresh", FakeReply{.body = "token"});
  server.reply("GET", "/fast", FakeReply{.body = "ok"});
  server.hold("/refresh");
  const HttpClient client = client_with_timeout(10s);
  std::vector<std::future<HttpResult>> held;
  for (int i = 0; i < 3; ++i)
    held.push_back(std::async(std::launch::async, [&] { return client.send({.method = "POST", .url = server.base_url() + "/refresh"}); }));
  ASSERT_TRUE(server.wait_for_held("/refresh", 3));
  auto fast = client.get(server.base_url() + "/fast");
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->body, "ok");
  server.release("/refresh");
  for (auto& f : held) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "token");
  }
}

TEST(HttpClient, RequestFromInsideAStreamCallback) {
  FakeHttpServer server;
  server.event_stream("/events");
  server.reply("GET", "/side", FakeReply{.body = "side"});
  server.push_event("/events", "", "x");
  const HttpClient client = client_with_timeout(5s);
  std::string side;
  auto r = HttpClient().stream({.url = server.base_url() + "/events"}, {.on_chunk = [&](std::string_view) {
                                                                          auto s = client.get(server.base_url() + "/side");
                                                                          side = s ? s->body : s.error().message;
                                                                          return false;
                                                                        }});
  EXPECT_FALSE(r);
  EXPECT_EQ(side, "side");
}

// A server that acts on a request and then loses the connection before answering: libcurl by itself sends a
// request again when this happens on a connection it reused.
TEST(HttpClient, ARequestThatMayNotBeReplayedIsSentOnceWhenItsConnectionDies) {
  struct Case {
    const char* method;
    std::optional<bool> replayable;
  };
  for (const Case& c : {Case{"POST", std::nullopt}, Case{"DELETE", std::nullopt}, Case{"PUT", std::nullopt},
                        Case{"GET", false}, Case{"POST", false}}) {
    SCOPED_TRACE(c.method);
    FakeHttpServer server;
    server.keep_connections(true);
    server.reply("GET", "/warm", FakeReply{.body = "{}"});
    server.reply(c.method, "/act", FakeReply{.drop = true});
    const HttpClient client = client_with_timeout(5s);
    ASSERT_TRUE(client.get(server.base_url() + "/warm"));
    ASSERT_TRUE(client.get(server.base_url() + "/warm"));
    HttpRequest request{.method = c.method, .url = server.base_url() + "/act", .body = "x=1"};
    request.replayable = c.replayable;
    const auto r = client.send(request);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().connected) << r.error().message;
    const auto acts = server.requests(c.method, "/act");
    ASSERT_EQ(acts.size(), 1u);
    const auto warm = server.requests("GET", "/warm");
    ASSERT_EQ(warm.size(), 2u);
    EXPECT_EQ(warm[0].connection, warm[1].connection);
    EXPECT_NE(acts[0].connection, warm[0].connection);
  }
}

TEST(HttpClient, ReadsReuseTheirConnectionAndAreSentAgainWhenItDies) {
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    FakeHttpServer server;
    server.keep_connections(true);
    server.reply(method, "/a", FakeReply{.body = "a"});
    server.reply_sequence(method, "/b", {FakeReply{.drop = true}, FakeReply{.body = "b"}});
    const HttpClient client = client_with_timeout(5s);
    HttpRequest a{.method = method, .url = server.base_url() + "/a", .replayable = true};
    HttpRequest b{.method = method, .url = server.base_url() + "/b", .replayable = true};
    ASSERT_TRUE(client.send(a));
    ASSERT_TRUE(client.send(a));
    const auto r = client.send(b);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "b");
    const auto as = server.requests(method, "/a");
    const auto bs = server.requests(method, "/b");
    ASSERT_EQ(as.size(), 2u);
    ASSERT_EQ(bs.size(), 2u);
    EXPECT_EQ(as[0].connection, as[1].connection);
    EXPECT_EQ(bs[0].connection, as[0].connection);
    EXPECT_NE(bs[1].connection, as[0].connection);
  }
}

TEST(HttpClient, OnlyGetAndHeadMayBeReplayedUnlessTheRequestSays) {
  struct Case {
    const char* method;
    std::optional<bool> replayable;
    bool want;
  };
  for (const Case& c : {Case{"GET", std::nullopt, true}, Case{"HEAD", std::nullopt, true},
                        Case{"POST", std::nullopt, false}, Case{"DELETE", std::nullopt, false},
                        Case{"PATCH", std::nullopt, false}, Case{"GET", false, false}, Case{"POST", true, true}}) {
    HttpRequest r{.method = c.method};
    r.replayable = c.replayable;
    EXPECT_EQ(r.may_replay(), c.want) << c.method;
  }
}

TEST(FakeHttpServer, ConnectionsAreClosedAfterEachReplyUnlessKept) {
  FakeHttpServer server;
  server.reply("GET", "/x", FakeReply{.body = "x"});
  const HttpClient client = client_with_timeout(5s);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(client.get(server.base_url() + "/x"));
  server.keep_connections(true);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(client.get(server.base_url() + "/x"));
  const auto seen = server.requests("GET", "/x");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NE(seen[0].connection, seen[1].connection);
  EXPECT_NE(seen[1].connection, seen[2].connection);
  EXPECT_EQ(seen[2].connection, seen[3].connection);
}

TEST(FakeHttpServer, SequencesRepeatTheLastReply) {
  FakeHttpServer server;
  server.reply_sequence("GET", "/seq", {FakeReply{.status = 500}, FakeReply{.status = 200, .body = "b"}});
  const HttpClient client = client_with_timeout(5s);
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) statuses.push_back(client.get(server.base_url() + "/seq")->status);
  EXPECT_EQ(statuses, (std::vector<int>{500, 200, 200}));
}

}  // namespace
}  // namespace velmora::platform
