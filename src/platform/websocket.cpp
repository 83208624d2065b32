#include "platform/websocket.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/tasks.hpp"

namespace velmora::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::string WsAddress::host_header() const {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port == (tls ? "443" : "80")) return h;
  return h + ":" + port;
}

std::expected<WsAddress, WsError> parse_ws_address(std::string_view url) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(WsError{.message = fmt::format("invalid WebSocket address \"{}\": {}", url, why)});
  };
  WsAddress a;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    a.tls = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return fail("the scheme must be ws or wss");
  }
  const auto path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view target = path_at == std::string_view::npos ? std::string_view{} : rest.substr(path_at);
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  if (authority.find('@') != std::string_view::npos) return fail("user information is not allowed");
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed IPv6 literal");
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return fail("junk after the IPv6 literal");
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("no host");
  for (const char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return fail("the host holds a control character or space");
  }
  if (port.empty()) {
    port = a.tls ? "443" : "80";
  } else {
    unsigned value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9' || (value = value * 10 + unsigned(c - '0')) > 65535) return fail("bad port");
    }
    if (value == 0) return fail("bad port");
  }
  for (const char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return fail("the path holds a control character or space");
  }
  a.host = std::string(host);
  a.port = std::string(port);
  a.target = target.empty() ? "/" : target.starts_with('?') ? "/" + std::string(target) : std::string(target);
  return a;
}

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

WsError error_of(const error_code& ec) {
  const bool dropped = ec == asio::error::eof || ec == asio::error::connection_reset ||
                       ec == asio::error::broken_pipe || ec == asio::ssl::error::stream_truncated;
  return WsError{.status = 0, .dropped = dropped, .message = ec.message()};
}

}  // namespace

struct WebSocket::Impl {
  WsOptions options;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  asio::ssl::context ssl{asio::ssl::context::tls_client};
  std::optional<PlainWs> plain;
  std::optional<TlsWs> secure;
  beast::flat_buffer buffer;
  std::thread thread;

  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  bool connected = false;
  bool reading = false;
  std::optional<std::expected<WsReceived, WsError>> ready;  // read ahead, or the sticky end
  bool ready_is_final = false;

  explicit Impl(WsOptions o) : options(std::move(o)) {
    thread = std::thread([this] {
      set_thread_name("websocket");
      ioc.run();
    });
  }

  template <class F>
  decltype(auto) with_stream(F&& f) {
    if (secure) return f(*secure);
    return f(*plain);
  }

  beast::tcp_stream& lowest() {
    return secure ? beast::get_lowest_layer(*secure) : beast::get_lowest_layer(*plain);
  }

  // On the I/O thread only.
  void drop_socket() {
    if (!plain && !secure) return;
    error_code ignored;
    auto& sock = lowest().socket();
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
  }

  void set_keepalive(tcp::socket& sock) {
    error_code ignored;
    sock.set_option(asio::socket_base::keep_alive(true), ignored);
    const int fd = sock.native_handle();
    const int idle = static_cast<int>(options.keepalive_idle.count());
    const int interval = static_cast<int>(options.keepalive_interval.count());
    const int count = options.keepalive_count;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  }

  template <class Ws>
  asio::awaitable<std::expected<void, WsError>> handshake(Ws& ws, const WsAddress& a, bool& timed_out) {
    error_code ec;
    auto guard = [&](std::string_view step) -> std::expected<void, WsError> {
      if (timed_out) return std::unexpected(WsError{.message = fmt::format("{} timed out", step)});
      if (is_closed()) return std::unexpected(WsError{.message = "the connection was closed"});
      if (ec) return std::unexpected(WsError{.message = fmt::format("{} failed: {}", step, ec.message())});
      return {};
    };
    tcp::resolver resolver(ioc);
    auto results = co_await resolver.async_resolve(a.host, a.port, asio::redirect_error(asio::use_awaitable, ec));
    if (auto g = guard("name lookup"); !g) co_return g;
    co_await beast::get_lowest_layer(ws).async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
    if (auto g = guard("connecting"); !g) co_return g;
    set_keepalive(beast::get_lowest_layer(ws).socket());
    if constexpr (std::is_same_v<Ws, TlsWs>) {
      // SNI for every host, and the certificate checked against the system roots and the host name.
      if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), a.host.c_str())) {
        co_return std::unexpected(WsError{.message = "cannot set the TLS server name"});
      }
      ws.next_layer().set_verify_mode(asio::ssl::verify_peer);
      ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(a.host));
      co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                               asio::redirect_error(asio::use_awaitable, ec));
      if (auto g = guard("TLS handshake"); !g) co_return g;
    }
    ws.read_message_max(options.max_message);
    ws.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    websocket::response_type res;
    co_await ws.async_handshake(res, a.host_header(), a.target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == websocket::error::upgrade_declined && !timed_out && !is_closed()) {
      co_return std::unexpected(WsError{
          .status = static_cast<int>(res.result_int()),
          .message = fmt::format("the relay refused the WebSocket upgrade with HTTP status {}", res.result_int())});
    }
    if (auto g = guard("WebSocket handshake"); !g) co_return g;
    co_return std::expected<void, WsError>{};
  }

  bool is_closed() {
    std::lock_guard lk(mu);
    return closed;
  }

  // On the I/O thread: one read ahead, handed over through `ready`.
  void start_read() {
    buffer.clear();
    with_stream([this](auto& ws) {
      ws.async_read(buffer, [this, &ws](error_code ec, std::size_t) {
        std::lock_guard lk(mu);
        reading = false;
        if (!ec) {
          ready = WsReceived{ws.got_text() ? WsReceived::Kind::text : WsReceived::Kind::binary,
                             beast::buffers_to_string(buffer.data())};
        } else if (ec == websocket::error::closed) {
          ready = WsReceived{WsReceived::Kind::ended, {}};
          ready_is_final = true;
        } else {
          ready = std::unexpected(closed ? WsError{.message = "the connection was closed"} : error_of(ec));
          ready_is_final = true;
        }
        cv.notify_all();
      });
    });
  }
};

WebSocket::WebSocket(WsOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WebSocket::~WebSocket() {
  close();
  impl_->work.reset();
  impl_->thread.join();
}

std::expected<void, WsError> WebSocket::connect(const WsAddress& address) {
  auto& m = *impl_;
  std::promise<std::expected<void, WsError>> done;
  auto result = done.get_future();
  asio::post(m.ioc, [&] {
    if (m.is_closed() || m.plain || m.secure) {
      done.set_value(std::unexpected(WsError{.message = "the connection was closed"}));
      return;
    }
    if (address.tls) {
      error_code ignored;
      m.ssl.set_default_verify_paths(ignored);
      m.secure.emplace(m.ioc, m.ssl);
    } else {
      m.plain.emplace(m.ioc);
    }
    auto timer = std::make_shared<asio::steady_timer>(m.ioc, m.options.handshake_timeout);
    auto timed_out = std::make_shared<bool>(false);
    timer->async_wait([&m, timed_out](error_code ec) {
      if (ec) return;
      *timed_out = true;
      m.drop_socket();
    });
    asio::co_spawn(
        m.ioc,
        [&m, &address, timed_out]() -> asio::awaitable<std::expected<void, WsError>> {
          if (m.secure) co_return co_await m.handshake(*m.secure, address, *timed_out);
          co_return co_await m.handshake(*m.plain, address, *timed_out);
        },
        [&m, &done, timer](std::exception_ptr e, std::expected<void, WsError> r) {
          timer->cancel();
          if (e) r = std::unexpected(WsError{.message = "the WebSocket connection failed"});
          if (!r) m.drop_socket();
          std::lock_guard lk(m.mu);
          m.connected = r.has_value() && !m.closed;
          if (r && m.closed) r = std::unexpected(WsError{.message = "the connection was closed"});
          done.set_value(std::move(r));
        });
  });
  return result.get();
}

std::expected<void, WsError> WebSocket::send_text(std::string_view text) {
  auto& m = *impl_;
  {
    std::lock_guard lk(m.mu);
    if (m.closed || !m.connected) return std::unexpected(WsError{.message = "the connection was closed"});
  }
  std::promise<std::expected<void, WsError>> done;
  auto result = done.get_future();
  asio::post(m.ioc, [&] {
    m.with_stream([&](auto& ws) {
      ws.text(true);
      ws.async_write(asio::buffer(text.data(), text.size()), [&](error_code ec, std::size_t) {
        if (!ec) return done.set_value({});
        done.set_value(std::unexpected(m.is_closed() ? WsError{.message = "the connection was closed"} : error_of(ec)));
      });
    });
  });
  return result.get();
}

std::expected<WsReceived, WsError> WebSocket::receive(std::chrono::steady_clock::time_point until) {
  auto& m = *impl_;
  std::unique_lock lk(m.mu);
  if (!m.connected && !m.ready) return std::unexpected(WsError{.message = "the connection was closed"});
  if (!m.ready && !m.reading && !m.closed) {
    m.reading = true;
    asio::post(m.ioc, [&m] { m.start_read(); });
  }
  m.cv.wait_until(lk, until, [&] { return m.ready.has_value() || m.closed; });
  if (m.closed) return std::unexpected(WsError{.message = "the connection was closed"});
  if (!m.ready) return WsReceived{};
  auto out = *m.ready;
  if (!m.ready_is_final) m.ready.reset();
  return out;
}

void WebSocket::close() {
  auto& m = *impl_;
  {
    std::lock_guard lk(m.mu);
    if (m.closed) return;
    m.closed = true;
    m.cv.notify_all();
  }
  asio::post(m.ioc, [&m] { m.drop_socket(); });
}

}  // namespace velmora::platform
