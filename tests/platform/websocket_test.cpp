#include "platform/websocket.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fakes/desk_relay.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

TEST(WsAddress, SchemesPortsAndPaths) {
  struct Case {
    std::string_view url;
    bool tls;
    std::string_view host, port, target, host_header;
  };
  const Case cases[] = {
      {"ws://relay.example/link/desk", false, "relay.example", "80", "/link/desk", "relay.example"},
      {"wss://relay.example/link/desk", true, "relay.example", "443", "/link/desk", "relay.example"},
      {"wss://relay.example:8443/base/link/desk", true, "relay.example", "8443", "/base/link/desk",
       "relay.example:8443"},
      {"ws://127.0.0.1:80", false, "127.0.0.1", "80", "/", "127.0.0.1"},
      {"ws://[::1]:9000/x?y=1#frag", false, "::1", "9000", "/x?y=1", "[::1]:9000"},
  };
  for (const auto& c : cases) {
    const auto a = parse_ws_address(c.url);
    ASSERT_TRUE(a.has_value()) << c.url << ": " << a.error().message;
    EXPECT_EQ(a->tls, c.tls) << c.url;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
    EXPECT_EQ(a->target, c.target) << c.url;
    EXPECT_EQ(a->host_header(), c.host_header) << c.url;
  }
  for (const std::string_view bad : {"http://relay/link/desk", "ws:///link/desk", "ws://:80/x", "ws://h:99999/",
                                     "ws://h:0/", "ws://user@h/", "ws://h/a b", "ws://[::1/", "relay/link/desk"}) {
    EXPECT_FALSE(parse_ws_address(bad).has_value()) << bad;
  }
}

class WebSocketClient : public testing::Test {
 protected:
  std::unique_ptr<WebSocket> connect(WsOptions options = {}) {
    auto ws = std::make_unique<WebSocket>(std::move(options));
    auto connected = ws->connect(*parse_ws_address(relay_.base_url() + "/link/desk"));
    EXPECT_TRUE(connected.has_value()) << connected.error().message;
    EXPECT_TRUE(relay_.wait_for_connections(1));
    return ws;
  }
  static auto soon() { return std::chrono::steady_clock::now() + 10s; }

  fakes::FakeDeskRelay relay_;
};

TEST_F(WebSocketClient, HeadersReplaceTheirNamesakesAndFramesKeepTheirKind) {
  auto ws = connect({.headers = {{"User-Agent", "velmora-test"}, {"X-Extra", "1"}}});
  const auto hs = relay_.handshakes().at(0);
  EXPECT_EQ(hs.header("User-Agent"), "velmora-test");
  EXPECT_EQ(hs.header("X-Extra"), "1");
  EXPECT_EQ(hs.header("Host"), relay_.base_url().substr(5));

  ASSERT_TRUE(ws->send_text("hello").has_value());
  ASSERT_TRUE(relay_.wait_for_frames(1));
  relay_.push_binary("bin");
  relay_.push_text("txt");
  auto first = ws->receive(soon());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->kind, WsReceived::Kind::binary);
  EXPECT_EQ(first->data, "bin");
  auto second = ws->receive(soon());
  EXPECT_EQ(second->kind, WsReceived::Kind::text);
  EXPECT_EQ(second->data, "txt");
  EXPECT_EQ(ws->receive(std::chrono::steady_clock::now() + 20ms)->kind, WsReceived::Kind::timeout);
  relay_.close_normally();
  EXPECT_EQ(ws->receive(soon())->kind, WsReceived::Kind::ended);
  EXPECT_EQ(ws->receive(soon())->kind, WsReceived::Kind::ended);
}

TEST_F(WebSocketClient, AMessageOverTheBoundFails) {
  auto ws = connect({.max_message = 16});
  relay_.push_text(std::string(17, 'x'));
  const auto r = ws->receive(soon());
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().dropped);
}

TEST_F(WebSocketClient, ADroppedConnectionIsToldFromAFailure) {
  auto ws = connect();
  relay_.drop();
  const auto r = ws->receive(soon());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().dropped) << r.error().message;
}

TEST_F(WebSocketClient, CloseFromAnotherThreadEndsAWaitingReceiveAndTheConnection) {
  auto ws = connect();
  auto waiting = std::async(std::launch::async, [&] { return ws->receive(soon() + 50s); });
  std::this_thread::sleep_for(50ms);
  ws->close();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get().has_value());
  EXPECT_TRUE(relay_.wait_for_disconnect(5s));
  EXPECT_FALSE(ws->send_text("late").has_value());
}

}  // namespace
}  // namespace velmora::platform
