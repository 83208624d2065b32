#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/codec_fwd.hpp"

namespace velmora::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (ASCII case-insensitive), or none.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // added after the client's defaults; a name given here replaces the default
  std::string body;
  bool follow_redirects = false;
  // Whether the transport may send the request again by itself. libcurl sends a request anew, on a new
  // connection, when the reused connection it went out on dies before any reply byte, although the server may
  // have acted on the first copy. Unset: GET and HEAD may be, every other method may not. One that may not is
  // sent on a connection of its own, at most once; a failure after it went out comes back `connected`.
  std::optional<bool> replayable;

  bool may_replay() const { return replayable.value_or(method == "GET" || method == "HEAD"); }

  // A request whose body is the compact JSON text of `body` with Content-Type "application/json".
  static HttpRequest json(std::string method, std::string url, const json::Value& body);
};

// A request whose address, headers or body carry a secret (a bearer token, a token in the path): wiped when it
// is destroyed, so no copy outlives its sending.
struct WipedRequest : HttpRequest {
  WipedRequest() = default;
  explicit WipedRequest(HttpRequest r) : HttpRequest(std::move(r)) {}
  WipedRequest(WipedRequest&&) = default;
  WipedRequest& operator=(WipedRequest&&) = default;
  WipedRequest(const WipedRequest&) = default;
  WipedRequest& operator=(const WipedRequest&) = default;
  ~WipedRequest();
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;

  bool ok() const { return status >= 200 && status <= 299; }
  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

enum class HttpErrorKind {
  timeout,    // the overall, connect or idle time-out passed
  connect,    // name resolution or the connection failed
  tls,        // handshake or certificate verification failed
  cancelled,  // the caller's callback or stop token ended the transfer
  too_large,  // the body or the headers passed the client's bound
  other,
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::other;
  std::string message;  // libcurl's text
  int status = 0;       // the status when the failure came after the reply head, else 0
  // The connection (and its TLS handshake) was made, so the request may have reached the server.
  bool connected = false;

  // A reply head had arrived before the failure (the body could not be read whole).
  bool after_head() const { return status != 0; }
};

std::string_view to_string(HttpErrorKind kind);

// Overwrite the texts of a request or reply that carried a secret (a token in the address, a header or the
// body) before their memory goes back.
void wipe(HttpRequest& request);
void wipe(HttpResponse& response);

// Only "Authorization: Bearer <token>", its value made by bearer(): for HttpClient::get, which wipes its request
// once sent.
HttpHeaders bearer_headers(std::string_view token);

// The absolute address `base` with its path replaced by the absolute `path`, its query and fragment dropped,
// and one query pair added, form-encoded (a space as "+"); none when base is not an absolute address.
std::optional<std::string> with_root_path(std::string_view base, std::string_view path, std::string_view query_name,
                                          std::string_view query_value);

using HttpResult = std::expected<HttpResponse, HttpError>;

struct HttpClientOptions {
  // Whole-request limit; none for long streams.
  std::optional<std::chrono::milliseconds> timeout;
  std::chrono::milliseconds connect_timeout{10'000};
  HttpHeaders default_headers;
  // Bound for bodies read whole into memory (send); streamed bodies are not bounded here.
  std::size_t max_body_bytes = 32u << 20;
  // Ends any transfer with a time-out when nothing arrives for this long (head or body); a stream's own limit
  // comes first. With no whole-request limit, a slow transfer goes on while a dead one still ends.
  std::optional<std::chrono::milliseconds> idle_timeout;
};

struct StreamHandlers {
  // Once, when the final reply head is in (the body of that reply follows); false cancels.
  std::function<bool(const HttpResponse& head)> on_head;
  // Each piece of the body as it arrives; false cancels.
  std::function<bool(std::string_view chunk)> on_chunk;
  // Ends the transfer with a time-out when nothing arrives for this long (head or body).
  std::optional<std::chrono::milliseconds> idle_timeout;
};

// A libcurl client: TLS verification always on, http and https only, redirects only when a request asks.
// Safe to use from many threads at once; each thread keeps its own handle and connection cache.
// Failures are returned, never thrown.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  const HttpClientOptions& options() const { return options_; }

  // The whole reply, its body read into memory. A body that grows leaves no copy in freed memory, and a failed
  // transfer's body and headers are wiped. get and post_json wipe their own request once sent.
  HttpResult send(const HttpRequest& request, std::stop_token stop = {}) const;
  HttpResult get(std::string url, HttpHeaders headers = {}, std::stop_token stop = {}) const;
  HttpResult post_json(std::string url, const json::Value& body, HttpHeaders headers = {},
                       std::stop_token stop = {}) const;

  // The body handed to the callbacks piece by piece; the result carries status and headers with an empty
  // body. A stop request ends the transfer promptly (the wait is woken, not polled).
  HttpResult stream(const HttpRequest& request, const StreamHandlers& handlers, std::stop_token stop = {}) const;

 private:
  HttpClientOptions options_;
};

}  // namespace velmora::platform
