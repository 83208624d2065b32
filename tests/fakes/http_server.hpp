#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velmora::fakes {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  FakeHeaders headers;
  std::chrono::milliseconds delay{0};  // before the reply head is sent
  // Answer with the path's event stream instead (status and body unused): lets a handler accept or refuse.
  bool open_stream = false;
  // With open_stream: written first on this stream only, before anything pushed to the path.
  std::string stream_first;
  // Send the head and the body's first bytes, then end the connection before the body is whole.
  bool cut_body = false;
  // Sent in chunked transfer coding, so the reply carries no Content-Length.
  bool chunked = false;
  // Announces the whole body's length but ends the connection after this many bytes of it.
  std::optional<std::size_t> cut_after;
  // Close the connection without any reply, after the request was read.
  bool drop = false;
  // Send the head at once and the body only after this long (a reply that stalls after its head).
  std::chrono::milliseconds body_delay{0};
  // With cut_body: wait this long after the first bytes before ending the connection (a stalled body).
  std::chrono::milliseconds stall_body{0};
  // Send the body, its length announced, in pieces of this many bytes, waiting piece_every before each (a slow
  // link); before the piece numbered pause_at (the first is 0) wait `pause` more (a link that stalls a while).
  std::size_t piece_bytes = 0;
  std::chrono::milliseconds piece_every{0};
  std::optional<std::size_t> pause_at;
  std::chrono::milliseconds pause{0};
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  FakeHeaders headers;
  std::string body;
  // The same number for the requests that came over one connection.
  std::size_t connection = 0;

  std::optional<std::string> header(std::string_view name) const;
};

// An HTTP server on 127.0.0.1 with a port the OS chose, serving scripted replies. Every request is
// recorded on arrival. Unscripted paths answer 404 with an empty body. Each connection serves one request
// unless the server is told to keep connections.
class FakeHttpServer {
 public:
  enum class Tls { off, self_signed };
  using Handler = std::function<FakeReply(const RecordedRequest&)>;

  explicit FakeHttpServer(Tls tls = Tls::off);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with Tls::self_signed), without a trailing slash.
  std::string base_url() const;

  // Scripts: the latest call for a method and path wins.
  void reply(std::string method, std::string path, FakeReply reply);
  // Successive replies; the last one repeats.
  void reply_sequence(std::string method, std::string path, std::vector<FakeReply> replies);
  void handle(std::string method, std::string path, Handler handler);
  // Every path that begins with `prefix` and has no script of its own (paths that carry an id).
  void handle_prefix(std::string method, std::string prefix, Handler handler);

  // Whether replies leave the connection open for the client's next request (off: every reply closes it).
  void keep_connections(bool on);

  std::vector<RecordedRequest> requests() const;
  void clear_requests();
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  bool wait_for_requests(std::string_view method, std::string_view path, std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Hold-and-release gate: requests to the path wait (after being recorded) until release.
  void hold(std::string path);
  // Lets every waiting request go on and stops holding the path.
  void release(std::string_view path);
  std::size_t held(std::string_view path) const;
  bool wait_for_held(std::string_view path, std::size_t n,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // GET path answers 200 "text/event-stream" and streams what the test pushes, until closed. Text pushed
  // while no stream is open goes to the next one that opens.
  void event_stream(std::string path);
  void push(std::string_view path, std::string_view raw);
  void push_event(std::string_view path, std::string_view event, std::string_view data);
  // Ends the streams now open on the path; later requests open new ones. From then on they are not counted as
  // open and are sent nothing more, even while their handlers still run.
  void close_streams(std::string_view path);
  std::size_t open_streams(std::string_view path) const;
  bool wait_for_streams(std::string_view path, std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct Script {
    std::vector<FakeReply> replies;
    std::size_t next = 0;
    Handler handler;
  };
  struct Stream {
    std::vector<std::string> queue;
    bool closed = false;
  };
  struct Channel {
    // Until its handler notices, a closed stream stays here; it takes nothing more and counts as gone.
    std::vector<std::shared_ptr<Stream>> open;
    std::string backlog;
    std::size_t live() const;
  };

  void serve(const httplib::Request& req, httplib::Response& res);
  void start_stream(const std::string& path, httplib::Response& res, std::string first = {});
  void drop_connection(const httplib::Request& req);
  void shut_connection(int client_port) const;
  void shut_kept_connections();
  static std::string key(std::string_view method, std::string_view path);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Script, std::less<>> scripts_;
  std::vector<std::tuple<std::string, std::string, Handler>> prefix_handlers_;
  std::vector<RecordedRequest> requests_;
  bool keep_connections_ = false;
  std::size_t connections_ = 0;
  std::map<int, std::size_t> connection_of_port_;  // kept connections by the client's port
  std::set<std::string, std::less<>> holding_;
  std::map<std::string, std::size_t, std::less<>> held_;
  std::map<std::string, std::size_t, std::less<>> generation_;
  std::map<std::string, Channel, std::less<>> channels_;
};

}  // namespace velmora::fakes
