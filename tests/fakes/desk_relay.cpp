/*
 * Runs a WebSocket server on its own I/O thread and plays the remote end that signs and checks
 * envelopes. A connection goes from accept through the handshake checks to a read loop, and what
 * arrives is recorded under one mutex whose condition variable wakes the waiting test. Pushes
 * travel the other way: the test thread posts them to the I/O thread, which writes them one at a
 * time on the latest upgraded connection. The peer below never touches the sockets; it turns
 * payloads into frame text and frame text back into messages, keeping one sequence count per
 * direction.
 */
#include "fakes/desk_relay.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmora::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Header names compare without case. The casts matter because std::tolower is undefined for a
// negative char.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A certificate for 127.0.0.1 that no one trusts.
void use_self_signed(asio::ssl::context& ctx) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("cannot make the relay's certificate");
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  // Valid from a minute ago, which allows for a little clock skew, until an hour from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // The issuer is the certificate's own subject, and its own key signs it below, so no chain leads
  // to a known authority. Signing comes last because it covers the fields set before it.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(ctx.native_handle(), cert);
  SSL_CTX_use_PrivateKey(ctx.native_handle(), key);
  // The context took its own references to both objects, so the local ones are released here.
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace

// Returns the first match when a header is repeated, and nullopt when it is absent, which differs
// from a header that is present but empty.
std::optional<std::string> FakeDeskRelay::Handshake::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequal(n, name)) return v;
  return std::nullopt;
}

// Two threads meet here. The I/O thread runs every socket handler and alone uses `held` and each
// connection's stream, outbox and `writing` flag, so these need no lock. The script settings, the
// counters, the records and `upgraded` are shared with the test thread and are touched under `mu`.
struct FakeDeskRelay::Impl {
  struct Conn {
    explicit Conn(tcp::socket s) : ws(std::move(s)) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    std::deque<std::pair<Kind, std::string>> outbox;
    bool writing = false;
    bool ended = false;
    // Set when the upgrade completes, to the connection's 1-based place in `upgraded`; 0 until
    // then. Refused connections never get a number.
    std::size_t number = 0;
  };

  TokenCheck accepts;
  bool tls;
  asio::io_context ioc;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  int refuse = 0;
  bool hang = false;
  std::size_t accepts_seen = 0;
  std::vector<Handshake> handshakes;
  std::vector<Frame> frames;
  std::vector<std::shared_ptr<Conn>> upgraded;
  std::vector<std::shared_ptr<void>> held;  // hung connections and TLS streams, kept open

  Impl(TokenCheck a, bool t) : accepts(std::move(a)), tls(t) {
    if (tls) use_self_signed(ssl);
    acceptor.open(tcp::v4());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    // Port 0 lets the OS choose a free port. The socket is already listening when the constructor
    // returns, so base_url() can be used at once.
    acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
    // The first accept is queued before the thread starts; with nothing pending, ioc.run() would
    // return immediately and the thread would end.
    accept_next();
    thread = std::thread([this] { ioc.run(); });
  }

  // Changes shared state under the lock, then wakes the waiters so that they test their predicates
  // again. `f` must not call anything that locks `mu`, such as latest(), since the mutex is not
  // recursive.
  void note(auto&& f) {
    {
      std::lock_guard lk(mu);
      f();
    }
    cv.notify_all();
  }

  void accept_next() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
      if (ec) return;
      bool hung = false;
      // Counting the connection and reading `hang` happen under one lock. A hung connection is
      // counted too, so a test can wait for it with wait_for_tcp_accepts().
      note([&] {
        ++accepts_seen;
        hung = hang;
      });
      if (hung) {
        // Keeping the socket alive is what makes the peer hang; destroying it would close the
        // connection, which the peer would notice.
        held.push_back(std::make_shared<tcp::socket>(std::move(socket)));
      } else if (tls) {
        serve_tls(std::move(socket));
      } else {
        serve(std::make_shared<Conn>(std::move(socket)));
      }
      // Queues the next accept without waiting for this connection's handshake, so a hung or slow
      // peer does not block later ones.
      accept_next();
    });
  }

  // The TLS variant only reads what a desk that trusted it would send, to show nothing arrives.
  void serve_tls(tcp::socket socket) {
    auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), ssl);
    held.push_back(stream);
    // A client that rejects the certificate ends here with an error: it shows up in tcp_accepts()
    // but leaves no entry in handshakes(). Even a request that does get through is recorded
    // without an answer and never counts as an upgraded connection.
    stream->async_handshake(asio::ssl::stream_base::server, [this, stream](error_code ec) {
      if (ec) return;
      auto buffer = std::make_shared<beast::flat_buffer>();
      auto req = std::make_shared<http::request<http::string_body>>();
      http::async_read(*stream, *buffer, *req, [this, stream, buffer, req](error_code ec2, std::size_t) {
        if (ec2) return;
        note([&] { handshakes.push_back(record(*req)); });
      });
    });
  }

  static Handshake record(const http::request<http::string_body>& req) {
    Handshake h{std::string(req.target()), {}};
    for (const auto& f : req) h.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return h;
  }

  // Reads the upgrade request as plain HTTP from the layer under the WebSocket, so that it can be
  // recorded and refused before any upgrade. The shared pointer captured by each handler keeps the
  // connection alive between steps.
  void serve(std::shared_ptr<Conn> c) {
    http::async_read(c->ws.next_layer(), c->buffer, c->request, [this, c](error_code ec, std::size_t) {
      if (ec) return;
      const auto h = record(c->request);
      int status = 0;
      note([&] {
        handshakes.push_back(h);
        status = refuse;
      });
      // The later checks override the scripted status. With refuse set to 503, a wrong path still
      // gets 404 and a bad token 401; only a request that passes both gets 503. The path test
      // looks at the whole target, so a query after /link/desk also gives 404.
      const auto auth = h.header("Authorization");
      if (!std::string_view(c->request.target()).ends_with("/link/desk")) {
        status = 404;
      } else if (accepts && (!auth || !auth->starts_with("Bearer ") || !accepts(auth->substr(7)))) {
        status = 401;
      }
      if (status != 0) return refuse_with(c, status);
      // The stream owns the callback, so it must not own the connection.
      c->ws.control_callback([this, conn = c.get()](websocket::frame_type kind, beast::string_view payload) {
        const Kind k = kind == websocket::frame_type::ping ? Kind::ping
                       : kind == websocket::frame_type::pong ? Kind::pong
                                                            : Kind::close;
        note([&] { frames.push_back({k, std::string(payload), conn->number}); });
      });
      c->ws.async_accept(c->request, [this, c](error_code ec2) {
        if (ec2) return;
        // Adding the connection and numbering it form one step under the lock: the first gets 1,
        // the second 2. From here on it is also the target of pushes, even while older ones are
        // still open.
        note([&] {
          upgraded.push_back(c);
          c->number = upgraded.size();
        });
        c->buffer.clear();
        read(c);
      });
    });
  }

  // The response lives in a shared pointer held by the handler, because async_write only refers to
  // it. The socket is shut down after the write has finished, so the peer can read the status
  // first.
  void refuse_with(const std::shared_ptr<Conn>& c, int status) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    res->set(http::field::content_type, "application/json");
    res->body() = R"({"error":"refused"})";
    res->prepare_payload();
    http::async_write(c->ws.next_layer(), *res, [c, res](error_code, std::size_t) {
      error_code ignored;
      c->ws.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
  }

  // Takes one whole message per round and then queues the next read. Any error, including a
  // completed close handshake, marks the connection as ended and stops the loop, which is what the
  // disconnect waits look for.
  void read(const std::shared_ptr<Conn>& c) {
    c->ws.async_read(c->buffer, [this, c](error_code ec, std::size_t) {
      if (ec) {
        note([&] { c->ended = true; });
        return;
      }
      note([&] {
        frames.push_back({c->ws.got_text() ? Kind::text : Kind::binary, beast::buffers_to_string(c->buffer.data()),
                          c->number});
      });
      // Without this, the next message would be appended to this one and recorded together with
      // it.
      c->buffer.clear();
      read(c);
    });
  }

  // An ended connection stays in `upgraded`, so this can return one that is already closed. It is
  // null only before the first upgrade.
  std::shared_ptr<Conn> latest() {
    std::lock_guard lk(mu);
    return upgraded.empty() ? nullptr : upgraded.back();
  }

  // Posted because the stream may be used only on the I/O thread. The connection is chosen when
  // the posted step runs, and with none upgraded yet the frame is silently lost, so a test should
  // wait for the connection before it pushes.
  void send(Kind kind, std::string data) {
    asio::post(ioc, [this, kind, data = std::move(data)]() mutable {
      if (auto c = latest()) {
        c->outbox.emplace_back(kind, std::move(data));
        pump(c);
      }
    });
  }

  // Cuts the TCP connection without a WebSocket close frame and without waiting for the outbox.
  // The pending read then fails, which marks the connection as ended.
  void drop() {
    asio::post(ioc, [this] {
      if (auto c = latest()) {
        error_code ignored;
        c->ws.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
        c->ws.next_layer().socket().close(ignored);
      }
    });
  }

  // Starts at most one write at a time, since Beast forbids a second async_write while one is
  // pending. Three quick pushes thus leave in order: the first starts at once, and each completion
  // starts the next.
  void pump(const std::shared_ptr<Conn>& c) {
    if (c->writing || c->outbox.empty()) return;
    c->writing = true;
    auto [kind, data] = std::move(c->outbox.front());
    c->outbox.pop_front();
    // Errors are ignored on purpose of draining: after a broken connection each queued frame fails
    // in turn until the outbox is empty.
    auto done = [this, c](error_code, std::size_t = 0) {
      c->writing = false;
      pump(c);
    };
    if (kind == Kind::ping) {
      c->ws.async_ping({}, [done](error_code ec) { done(ec); });
    } else if (kind == Kind::close) {
      c->ws.async_close(websocket::close_code::normal, [done](error_code ec) { done(ec); });
    } else {
      // The bytes must outlive this call, so the completion handler shares ownership of them.
      auto payload = std::make_shared<std::string>(std::move(data));
      c->ws.binary(kind == Kind::binary);
      c->ws.async_write(asio::buffer(*payload), [done, payload](error_code ec, std::size_t n) { done(ec, n); });
    }
  }

  template <class Pred>
  bool wait(std::chrono::milliseconds timeout, Pred pred) const {
    // The predicate runs with `mu` held, so it reads the fields directly and must not call the
    // public getters, which lock the same mutex. On timeout the result is the predicate's last
    // value.
    std::unique_lock lk(mu);
    return cv.wait_for(lk, timeout, pred);
  }
};

FakeDeskRelay::FakeDeskRelay(TokenCheck accepts, Tls tls)
    : impl_(std::make_unique<Impl>(std::move(accepts), tls == Tls::self_signed)) {}

FakeDeskRelay::~FakeDeskRelay() {
  // The stop runs on the I/O thread, run() then returns and the join waits for that. Only
  // afterwards is Impl destroyed, so no handler can run on freed state.
  asio::post(impl_->ioc, [this] {
    impl_->ioc.stop();
  });
  impl_->thread.join();
}

std::string FakeDeskRelay::base_url() const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void FakeDeskRelay::refuse_with(int status) {
  std::lock_guard lk(impl_->mu);
  impl_->refuse = status;
}

void FakeDeskRelay::hang_handshakes(bool hang) {
  std::lock_guard lk(impl_->mu);
  impl_->hang = hang;
}

std::vector<FakeDeskRelay::Handshake> FakeDeskRelay::handshakes() const {
  std::lock_guard lk(impl_->mu);
  return impl_->handshakes;
}

std::size_t FakeDeskRelay::tcp_accepts() const {
  std::lock_guard lk(impl_->mu);
  return impl_->accepts_seen;
}

std::vector<FakeDeskRelay::Frame> FakeDeskRelay::frames() const {
  std::lock_guard lk(impl_->mu);
  return impl_->frames;
}

std::vector<FakeDeskRelay::Frame> FakeDeskRelay::texts() const {
  std::vector<Frame> out;
  // frames() returns a copy, so moving the entries out leaves the record intact.
  for (auto& f : frames())
    if (f.kind == Kind::text) out.push_back(std::move(f));
  return out;
}

// Counts texts since the relay was made, over all connections. After three texts, waiting for one
// more means asking for 4.
bool FakeDeskRelay::wait_for_frames(std::size_t texts, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] {
    std::size_t n = 0;
    for (const auto& f : impl_->frames) n += f.kind == Kind::text;
    return n >= texts;
  });
}

std::size_t FakeDeskRelay::connections() const {
  std::lock_guard lk(impl_->mu);
  return impl_->upgraded.size();
}

bool FakeDeskRelay::wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->upgraded.size() >= n; });
}

// If connection 1 has ended and connection 2 is already up, this waits for 2 to end, while
// wait_for_disconnect_of(1) returns true at once.
bool FakeDeskRelay::wait_for_disconnect(std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return !impl_->upgraded.empty() && impl_->upgraded.back()->ended; });
}

bool FakeDeskRelay::wait_for_disconnect_of(std::size_t n, std::chrono::milliseconds timeout) const {
  // `n` must be at least 1, as it is turned into an index by subtracting one.
  return impl_->wait(timeout, [&] { return impl_->upgraded.size() >= n && impl_->upgraded[n - 1]->ended; });
}

bool FakeDeskRelay::wait_for_tcp_accepts(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->accepts_seen >= n; });
}

void FakeDeskRelay::push_text(std::string text) { impl_->send(Kind::text, std::move(text)); }
void FakeDeskRelay::push_binary(std::string data) { impl_->send(Kind::binary, std::move(data)); }
void FakeDeskRelay::ping() { impl_->send(Kind::ping, {}); }
void FakeDeskRelay::close_normally() { impl_->send(Kind::close, {}); }
void FakeDeskRelay::drop() { impl_->drop(); }

// ---- the remote desk ------------------------------------------------------------------------------------

namespace {

// Returns the raw value, with no percent-decoding. The '=' must follow the name directly, so
// looking for "k" does not match "key=1". The value runs to the next '&' and may itself contain
// '='.
std::string query_value(std::string_view link, std::string_view name) {
  const auto q = link.find('?');
  if (q == std::string_view::npos) throw std::invalid_argument("pairing link without a query");
  std::string_view rest = link.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto part = rest.substr(0, amp);
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  throw std::invalid_argument("pairing link without " + std::string(name));
}

// Maps the URL-safe alphabet to the standard one and restores the padding. EVP_DecodeBlock counts
// padding as data bytes, so these are taken off again: a 43-character key becomes 44 characters,
// decodes to 33 bytes and is cut to 32.
std::vector<std::uint8_t> decode_url_safe(std::string text) {
  for (auto& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4) text += '=';
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw std::invalid_argument("pairing key is not Base64");
  out.resize(static_cast<std::size_t>(n) - (text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0));
  return out;
}

// Always eight bytes, highest first: 258 gives six zero bytes, then 1 and 2.
void put_be(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The signature covers these bytes in exactly this order, with the numbers in binary rather than
// decimal. Any change here must be matched on the other side, or every envelope fails its check.
std::string tag(const std::vector<std::uint8_t>& key, std::string_view desk, std::uint64_t epoch, std::uint64_t seq,
                std::uint64_t at_ms, std::string_view payload) {
  std::string bytes;
  bytes += '\x02';
  bytes += '\x1f';
  bytes += desk;
  bytes += '\x1f';
  put_be(bytes, epoch);
  bytes += '\x1f';
  put_be(bytes, seq);
  bytes += '\x1f';
  put_be(bytes, at_ms);
  bytes += '\x1f';
  bytes += payload;
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
       bytes.size(), mac, &len);
  // The 32 bytes of the MAC encode to 44 characters, and EVP_EncodeBlock also writes a terminating
  // NUL, hence 45 and the cut afterwards.
  std::string b64(45, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), mac, static_cast<int>(len));
  b64.resize(44);
  return b64;
}

}  // namespace

DeskPeer::DeskPeer(std::string_view pairing_link, std::uint64_t epoch)
    : relay_(query_value(pairing_link, "relay")),
      desk_id_(query_value(pairing_link, "desk")),
      key_(decode_url_safe(query_value(pairing_link, "k"))),
      epoch_(epoch) {
  if (key_.size() != 32) throw std::invalid_argument("pairing key is not 32 bytes");
}

// The count goes up before use, so the first envelope carries seq 1. seal_as() leaves the count
// alone, so a forced envelope does not use up a number.
std::string DeskPeer::seal(std::string_view payload, std::uint64_t at_ms) {
  return seal_as(desk_id_, epoch_, ++seq_, at_ms, payload);
}

std::string DeskPeer::seal_as(std::string_view desk_id, std::uint64_t epoch, std::uint64_t seq, std::uint64_t at_ms,
                              std::string_view payload) const {
  // The payload travels as a JSON string, not as a nested object, so the receiver can check the
  // signature over the very bytes that were signed.
  nlohmann::ordered_json env{{"v", 2},         {"desk_id", desk_id}, {"epoch", epoch}, {"seq", seq},
                             {"at_ms", at_ms}, {"payload", payload}, {"sig", tag(key_, desk_id, epoch, seq, at_ms, payload)}};
  return env.dump();
}

std::expected<nlohmann::json, std::string> DeskPeer::open(std::string_view frame) {
  const auto env = nlohmann::json::parse(frame, nullptr, false);
  if (env.is_discarded() || !env.is_object()) return std::unexpected("not a JSON object: " + std::string(frame));
  try {
    const auto desk = env.at("desk_id").get<std::string>();
    const auto epoch = env.at("epoch").get<std::uint64_t>();
    const auto seq = env.at("seq").get<std::uint64_t>();
    const auto at_ms = env.at("at_ms").get<std::uint64_t>();
    const auto payload = env.at("payload").get<std::string>();
    if (env.at("v").get<int>() != 2) return std::unexpected("version");
    // The signature is computed from the envelope's own fields, before they are compared with what
    // is expected. A correctly signed envelope for another desk is therefore reported as a desk id
    // error, not a signature error.
    if (env.at("sig").get<std::string>() != tag(key_, desk, epoch, seq, at_ms, payload)) return std::unexpected("signature");
    if (desk != desk_id_) return std::unexpected("desk id " + desk);
    // No gaps or repeats: after 1, a 3 is refused and the count stays at 1, so 2 is still accepted
    // next.
    if (seq != seen_seq_ + 1) return std::unexpected("seq " + std::to_string(seq) + " after " + std::to_string(seen_seq_));
    // The number is used up even if the payload turns out to be unreadable, so the following
    // envelope can still be opened.
    seen_seq_ = seq;
    auto message = nlohmann::json::parse(payload, nullptr, false);
    if (message.is_discarded()) return std::unexpected("payload is not JSON");
    if (message.value("msg", "") == "ack" && message.at("at_ms").get<std::uint64_t>() != at_ms) {
      return std::unexpected("ack at_ms differs from its envelope's");
    }
    // A payload that is valid JSON but not an object does not get here: value() throws on it, and
    // the handler below turns that into an error, as it does for a missing or mistyped envelope
    // field.
    return message;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("envelope: ") + e.what());
  }
}

// Each frame must be passed once and in order. Opening the same list again fails at its first
// frame, because the seq has moved on. On a failure the messages already opened are not returned,
// yet their numbers stay used.
std::expected<std::vector<nlohmann::json>, std::string> DeskPeer::open_all(const std::vector<FakeDeskRelay::Frame>& frames) {
  std::vector<nlohmann::json> out;
  for (const auto& f : frames) {
    auto m = open(f.data);
    if (!m) return std::unexpected(m.error());
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace velmora::fakes
