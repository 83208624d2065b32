/*
 * Runs a scripted HTTP or HTTPS server on loopback inside the test process. Catch-all routes lead
 * to one function that records the request, waits while its path is held, picks a reply from an
 * exact script, a prefix handler or an event channel, and then shapes how the body leaves. Test
 * threads and the library's worker threads share the scripts, request log, gates and channels
 * under one mutex, and one condition variable announces changes to whichever side waits. Handlers,
 * socket writes and connection shutdowns run with that mutex released.
 */
#include "fakes/http_server.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

namespace velmora::fakes {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts keep bytes above 127 from reaching tolower as negative numbers, for which its
  // behaviour is undefined.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Exposes the listening socket: the library's backlog of 5 drops concurrent connects, which then retry
// only after a second.
template <class Base>
struct Listener : Base {
  using Base::Base;
  // Calling listen again on a socket that already listens changes its backlog in place, so this
  // has to follow the bind.
  void widen_backlog() { ::listen(this->svr_sock_, 256); }
};

// A fresh P-256 key and a self-signed certificate for 127.0.0.1, trusted by nobody.
std::unique_ptr<httplib::Server> make_tls_server() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago until a day from now; the early start tolerates a small clock
  // difference.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  // This pointer refers to the name inside the certificate, so the entry added below changes the
  // subject directly. The issuer is a copy of it and therefore has to be set after the entry.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  // Signing comes last because the signature covers the fields set above.
  X509_sign(cert, key, EVP_sha256());
  auto server = std::make_unique<Listener<httplib::SSLServer>>(cert, key);
  // The TLS context holds its own references by now, so the local ones are given up here.
  X509_free(cert);
  EVP_PKEY_free(key);
  return server;
}

}  // namespace

// Names compare without regard to case, and when a header occurs more than once the first match in
// the stored order is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

FakeHttpServer::FakeHttpServer(Tls tls) : tls_(tls == Tls::self_signed) {
  server_ = tls_ ? make_tls_server() : std::make_unique<Listener<httplib::Server>>();
  // A held request, a delayed reply or an open event stream occupies its worker thread for as long
  // as it lasts, so the pool bounds how many can be pending together while others are still
  // answered.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Replies close the connection themselves unless connections are kept; on a kept one a reply written in two
  // pieces would otherwise wait for the client's delayed acknowledgement.
  server_->set_keep_alive_max_count(1'000'000);
  server_->set_tcp_nodelay(true);
  auto h = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_->Get(".*", h);
  server_->Post(".*", h);
  server_->Put(".*", h);
  server_->Patch(".*", h);
  server_->Delete(".*", h);
  server_->Options(".*", h);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server cannot bind 127.0.0.1");
  // The cast has to name the type that was created for this tls_ value above, since the pointer
  // only knows the base class.
  if (tls_) static_cast<Listener<httplib::SSLServer>*>(server_.get())->widen_backlog();
  else static_cast<Listener<httplib::Server>*>(server_.get())->widen_backlog();
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to about 5 s for the accept loop to start, so that a test can normally connect, and
  // the destructor stop a running server, as soon as the constructor returns.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: the flag and the notification wake workers blocked on the gate, a delay or a
// stream, and shutting kept connections wakes those waiting in the library for a next request.
// Only then can the server stop and its thread be joined without waiting for them.
FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  shut_kept_connections();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeHttpServer::key(std::string_view method, std::string_view path) {
  return std::string(method) + " " + std::string(path);
}

// A single reply is a sequence of one, so it repeats for each later request.
void FakeHttpServer::reply(std::string method, std::string path, FakeReply reply) {
  reply_sequence(std::move(method), std::move(path), {std::move(reply)});
}

void FakeHttpServer::reply_sequence(std::string method, std::string path, std::vector<FakeReply> replies) {
  std::lock_guard lock(mutex_);
  // The whole script is replaced, so a new sequence starts at its first reply and an earlier
  // handler for the same key is gone.
  scripts_.insert_or_assign(key(method, path), Script{.replies = std::move(replies)});
}

void FakeHttpServer::handle(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  scripts_.insert_or_assign(key(method, path), Script{.handler = std::move(handler)});
}

// Prefixes are tried in the order they were added, and the first match wins.
void FakeHttpServer::handle_prefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lock(mutex_);
  prefix_handlers_.emplace_back(std::move(method), std::move(prefix), std::move(handler));
}

void FakeHttpServer::keep_connections(bool on) {
  {
    std::lock_guard lock(mutex_);
    keep_connections_ = on;
  }
  // A kept connection waits for its next request for seconds: the ones open end now.
  shut_kept_connections();
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::vector<RecordedRequest> FakeHttpServer::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

// Counts what the log holds at the moment, including requests that arrived before the call;
// returns false if the timeout passes with fewer than n.
bool FakeHttpServer::wait_for_requests(std::string_view method, std::string_view path, std::size_t n,
                                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t count = 0;
    for (const auto& r : requests_) count += r.method == method && r.path == path;
    return count >= n;
  });
}

void FakeHttpServer::hold(std::string path) {
  std::lock_guard lock(mutex_);
  holding_.insert(std::move(path));
}

void FakeHttpServer::release(std::string_view path) {
  {
    std::lock_guard lock(mutex_);
    if (const auto it = holding_.find(path); it != holding_.end()) holding_.erase(it);
    // Waiters watch this number rather than holding_. If the path is held again right after a
    // release, a request that stored generation 0 still sees 1 and goes on, while newer requests
    // wait for the next release.
    ++generation_[std::string(path)];
  }
  cv_.notify_all();
}

std::size_t FakeHttpServer::held(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto it = held_.find(path);
  return it == held_.end() ? 0 : it->second;
}

bool FakeHttpServer::wait_for_held(std::string_view path, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    const auto it = held_.find(path);
    return it != held_.end() && it->second >= n;
  });
}

std::size_t FakeHttpServer::Channel::live() const {
  return static_cast<std::size_t>(std::ranges::count_if(open, [](const auto& s) { return !s->closed; }));
}

void FakeHttpServer::event_stream(std::string path) {
  std::lock_guard lock(mutex_);
  // Creating the empty channel is enough: a GET without a script is answered as a stream when its
  // path has one.
  channels_[std::move(path)];
}

void FakeHttpServer::push(std::string_view path, std::string_view raw) {
  {
    std::lock_guard lock(mutex_);
    auto& channel = channels_[std::string(path)];
    // Text is kept only while no live stream exists; otherwise each live stream gets its own copy
    // and a later one does not see it.
    if (channel.live() == 0) channel.backlog.append(raw);
    for (auto& stream : channel.open)
      if (!stream->closed) stream->queue.emplace_back(raw);
  }
  cv_.notify_all();
}

void FakeHttpServer::push_event(std::string_view path, std::string_view event, std::string_view data) {
  std::string text;
  if (!event.empty()) text.append("event: ").append(event).append("\n");
  std::size_t start = 0;
  // Each line of the data needs its own field: "a\nb" becomes "data: a\ndata: b\n", and the blank
  // line appended afterwards ends the event. On the last line nl is npos, and substr limits the
  // oversized length to what remains.
  for (;;) {
    const auto nl = data.find('\n', start);
    text.append("data: ").append(data.substr(start, nl - start)).append("\n");
    if (nl == data.npos) break;
    start = nl + 1;
  }
  text.append("\n");
  push(path, text);
}

void FakeHttpServer::close_streams(std::string_view path) {
  {
    std::lock_guard lock(mutex_);
    // Only marks the streams. Each one's content provider wakes, writes what is still queued, and
    // then finishes the response.
    if (const auto it = channels_.find(path); it != channels_.end())
      for (auto& stream : it->second.open) stream->closed = true;
  }
  cv_.notify_all();
}

std::size_t FakeHttpServer::open_streams(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto it = channels_.find(path);
  return it == channels_.end() ? 0 : it->second.live();
}

bool FakeHttpServer::wait_for_streams(std::string_view path, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    const auto it = channels_.find(path);
    return it != channels_.end() && it->second.live() >= n;
  });
}

void FakeHttpServer::start_stream(const std::string& path, httplib::Response& res, std::string first) {
  // Called with mutex_ held.
  auto stream = std::make_shared<Stream>();
  auto& channel = channels_[path];
  if (!first.empty()) stream->queue.push_back(std::move(first));
  // The exchange empties the backlog, so just one stream receives it, after its own first text.
  if (!channel.backlog.empty()) stream->queue.push_back(std::exchange(channel.backlog, {}));
  channel.open.push_back(stream);
  cv_.notify_all();
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, stream](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || stream->closed || !stream->queue.empty(); });
        // Queued text is checked before the closing flags, so an event pushed just before a close
        // is still sent. Each call writes one entry and the library calls again for the next.
        if (!stream->queue.empty()) {
          std::string text = std::move(stream->queue.front());
          stream->queue.erase(stream->queue.begin());
          // A write can block on a slow client, so the mutex is released first to keep the rest of
          // the server going.
          lock.unlock();
          return sink.write(text.data(), text.size());
        }
        lock.unlock();
        sink.done();
        return true;
      },
      [this, path, stream](bool) {
        {
          std::lock_guard lock(mutex_);
          // Runs when the library is done with the response, also after the client went away, and
          // takes the stream out of the channel.
          auto& open = channels_[path].open;
          std::erase(open, stream);
        }
        cv_.notify_all();
      });
}

void FakeHttpServer::serve(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec{.method = req.method, .path = req.path, .body = req.body};
  if (const auto q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
  for (const auto& [n, v] : req.headers) rec.headers.emplace_back(n, v);

  std::unique_lock lock(mutex_);
  if (!keep_connections_) {
    res.set_header("Connection", "close");
    rec.connection = ++connections_;
  } else {
    // An operating system hands a client port to another connection only long after this one.
    auto [at, fresh] = connection_of_port_.try_emplace(req.remote_port, 0);
    // Numbers start at 1 and follow the client's port: requests from ports A, B, A get connections
    // 1, 2, 1.
    if (fresh) at->second = ++connections_;
    rec.connection = at->second;
  }
  // Recorded before the gate and before any reply is chosen, so a test can wait for a request that
  // is still held.
  requests_.push_back(rec);
  cv_.notify_all();
  if (holding_.contains(rec.path)) {
    const std::size_t gen = generation_[rec.path];
    ++held_[rec.path];
    cv_.notify_all();
    cv_.wait(lock, [&] { return stopping_ || generation_[rec.path] != gen; });
    --held_[rec.path];
  }
  if (stopping_) {
    res.status = 503;
    return;
  }

  auto script = scripts_.find(key(rec.method, rec.path));
  if (script == scripts_.end())
    for (const auto& [method, prefix, handler] : prefix_handlers_)
      if (method == rec.method && rec.path.starts_with(prefix)) {
        // The handler is stored as an exact script for this path, so later requests find it
        // directly and a later reply or handle call for the path replaces it.
        script = scripts_.insert_or_assign(key(rec.method, rec.path), Script{.handler = handler}).first;
        break;
      }
  if (script == scripts_.end()) {
    if (rec.method == "GET" && channels_.contains(rec.path)) start_stream(rec.path, res);
    else res.status = 404;
    return;
  }
  FakeReply reply;
  if (script->second.handler) {
    // Copied because the script may be replaced while the handler runs. The mutex is released so
    // that the handler itself can call this server's methods without deadlock.
    Handler handler = script->second.handler;
    lock.unlock();
    reply = handler(rec);
    lock.lock();
  } else if (!script->second.replies.empty()) {
    auto& s = script->second;
    // With two replies the successive indexes are 0, 1, 1. An empty sequence skips this branch and
    // leaves the default reply, status 200 with no body.
    reply = s.replies[std::min(s.next, s.replies.size() - 1)];
    ++s.next;
  }
  if (reply.delay.count() > 0) cv_.wait_for(lock, reply.delay, [&] { return stopping_; });
  if (reply.open_stream) {
    start_stream(rec.path, res, std::move(reply.stream_first));
    return;
  }
  lock.unlock();
  if (reply.drop) {
    drop_connection(req);
    return;
  }
  res.status = reply.status;
  for (const auto& [n, v] : reply.headers) res.set_header(n, v);
  // The body modes below exclude one another and the first that is set wins: body_delay,
  // piece_bytes, chunked, cut_after, then cut_body.
  if (reply.body_delay.count() > 0) {
    res.set_content_provider(
        reply.body.size(), reply.content_type,
        [this, body = reply.body, delay = reply.body_delay](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          std::unique_lock wait(mutex_);
          // Returning false makes the library give up the reply, so a stopping server does not sit
          // out the delay.
          if (cv_.wait_for(wait, delay, [&] { return stopping_; })) return false;
          wait.unlock();
          return sink.write(body.data() + offset, body.size() - offset);
        });
    return;
  }
  if (reply.piece_bytes > 0) {
    res.set_content_provider(
        reply.body.size(), reply.content_type,
        [this, body = reply.body, piece = reply.piece_bytes, every = reply.piece_every, pause_at = reply.pause_at,
         pause = reply.pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // Each call sends one piece, so offset / piece is its number: 25 bytes in pieces of 10
          // go out at offsets 0, 10 and 20, the last with 5 bytes. An unset pause_at equals no
          // number.
          const auto wait = every + (pause_at == offset / piece ? pause : std::chrono::milliseconds(0));
          std::unique_lock lock(mutex_);
          if (cv_.wait_for(lock, wait, [&] { return stopping_; })) return false;
          lock.unlock();
          return sink.write(body.data() + offset, std::min(piece, body.size() - offset));
        });
    return;
  }
  if (reply.chunked) {
    res.set_chunked_content_provider(reply.content_type, [body = reply.body](std::size_t, httplib::DataSink& sink) {
      for (std::size_t at = 0; at < body.size(); at += 16384)
        sink.write(body.data() + at, std::min<std::size_t>(16384, body.size() - at));
      sink.done();
      return true;
    });
  } else if (reply.cut_after) {
    // With a cut of 5 in a body of 20, the first call sends 5 bytes and the second, at offset 5,
    // returns false and ends the connection. A cut beyond the body is limited to its size, so the
    // body then arrives whole.
    const std::size_t cut = std::min(*reply.cut_after, reply.body.size());
    res.set_content_provider(reply.body.size(), reply.content_type,
                             [body = reply.body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < cut) sink.write(body.data() + offset, cut - offset);
                               return offset < cut;
                             });
  } else if (reply.cut_body) {
    // The announced length is one byte more than what is sent; the failing second call ends the connection.
    res.set_content_provider(reply.body.size() + 1, reply.content_type,
                             [body = reply.body, stall = reply.stall_body](std::size_t offset, std::size_t,
                                                                             httplib::DataSink& sink) {
                               if (offset != 0) std::this_thread::sleep_for(stall);
                               return offset == 0 && sink.write(body.data(), body.size());
                             });
  } else {
    res.set_content(reply.body, reply.content_type);
  }
}

void FakeHttpServer::drop_connection(const httplib::Request& req) { shut_connection(req.remote_port); }

void FakeHttpServer::shut_connection(int client_port) const {
  // The library does not hand out its socket: find the one whose far end is the client's port.
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in local{}, peer{};
    socklen_t n = sizeof local, m = sizeof peer;
    // Descriptors that are closed or are not IPv4 sockets are passed over here, and the listening
    // socket fails the peer check below.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 || local.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0) continue;
    // Both ports must match in this direction. A client in the same process has them the other way
    // round, so its own socket is not taken. The socket is shut down rather than closed because
    // the library still owns the descriptor.
    if (ntohs(local.sin_port) == port_ && ntohs(peer.sin_port) == client_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

void FakeHttpServer::shut_kept_connections() {
  std::map<int, std::size_t> kept;
  {
    std::lock_guard lock(mutex_);
    // Taking the map under the lock also forgets the numbering, so a later connection from the
    // same port counts as new. The shutdowns then run without the lock.
    kept.swap(connection_of_port_);
  }
  for (const auto& [client_port, connection] : kept) shut_connection(client_port);
}

}  // namespace velmora::fakes
