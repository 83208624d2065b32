#include "platform/http.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/secret.hpp"

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeaders = 512;
constexpr long kMaxRedirects = 5;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool starts_with_icase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Header injection guard: names and values that came from outside must not split the request.
bool safe_header_text(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

bool valid_method(std::string_view m) {
  return !m.empty() && std::all_of(m.begin(), m.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

void global_init() {
  // Runs once, before any handle exists; curl_global_init itself is not thread-safe.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

struct Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // TLS sessions for resumption: an easy handle keeps its own, and each transfer gets a fresh easy handle.
  CURLSH* share = nullptr;

  bool ready() {
    if (!easy) easy = curl_easy_init();
    if (!multi) multi = curl_multi_init();
    if (!share) {
      share = curl_share_init();
      if (share) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    return easy && multi && share;
  }
  ~Handles() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
  }
};

// Every handle set made, free or in a transfer: as many as transfers ever ran at once, each reused by any thread
// once free. They belong to the process, not to a thread: a leak checker that takes a live thread for an ended
// one with the same kernel id (ids come back on a busy machine) never scans the live thread's own storage, and
// would count what only that storage holds as lost. So no thread-local object holds a handle, and none has a
// destructor to run at thread exit.
class Pool {
 public:
  // The set `preferred` when it is free (so a thread keeps its open connections), else the one freed last (its
  // connections are the likeliest to be wanted again), else a new one.
  Handles* take(Handles* preferred) {
    std::lock_guard lk(mu_);
    Handles* h = nullptr;
    if (const auto it = std::find(free_.begin(), free_.end(), preferred); it != free_.end()) {
      h = *it;
      free_.erase(it);
    } else if (!free_.empty()) {
      h = free_.back();
      free_.pop_back();
    } else {
      h = all_.emplace_back(std::make_unique<Handles>()).get();
    }
    return h;
  }
  void give_back(Handles* h) {
    std::lock_guard lk(mu_);
    free_.push_back(h);
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Handles>> all_;
  std::vector<Handles*> free_;
};

// Never destroyed: a detached thread may still be in a transfer while the process exits.
Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}

// The set this thread used last; the pool keeps every set alive, so the pointer stays valid.
thread_local Handles* t_last = nullptr;

class Lease {
 public:
  // A nested request from inside a callback finds the thread's set busy and takes another.
  Lease() : handles_(pool().take(t_last)) {
    t_last = handles_;
    ok_ = handles_->ready();
  }
  // The easy handle keeps the last address, headers and buffers (an address may carry a token): each transfer
  // gets a fresh one, and libcurl's wiping allocator clears the old one's memory. Open connections and the name
  // cache stay in the multi handle, TLS sessions in the share handle; both live on.
  ~Lease() {
    if (handles_->easy) curl_easy_cleanup(handles_->easy);
    handles_->easy = nullptr;
    pool().give_back(handles_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  bool ok() const { return ok_; }
  CURL* easy() const { return handles_->easy; }
  CURLM* multi() const { return handles_->multi; }
  CURLSH* share() const { return handles_->share; }

 private:
  Handles* handles_;
  bool ok_ = false;
};

struct Transfer {
  const StreamHandlers* handlers = nullptr;  // streamed when set
  std::string* body = nullptr;               // read whole otherwise
  std::size_t max_body = 0;
  bool follow = false;
  bool once = false;  // never started a second time
  bool resend_refused = false;

  HttpResponse head;
  bool head_done = false;
  bool connected = false;
  bool cancelled = false;
  bool too_large = false;
  std::string too_large_what;
  Clock::time_point last_activity = Clock::now();

  bool finish_head() {
    head_done = true;
    if (handlers && handlers->on_head && !handlers->on_head(head)) {
      cancelled = true;
      return false;
    }
    return true;
  }
};

int parse_status(std::string_view line) {
  const auto sp = line.find(' ');
  if (sp == line.npos) return 0;
  int status = 0;
  std::size_t digits = 0;
  for (std::size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
    status = status * 10 + (line[i] - '0');
    if (++digits > 3) return 0;
  }
  return digits == 3 ? status : 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  t.last_activity = Clock::now();
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx reply or a redirect that is being followed came before it.
    t.head = HttpResponse{.status = parse_status(line)};
    t.head_done = false;
    if (t.body) wipe(*t.body);
    return n;
  }
  const auto content = trim(line);
  if (content.empty()) {
    const int s = t.head.status;
    const bool redirect_followed =
        t.follow && (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && t.head.header("location");
    if (t.head.status >= 200 && !redirect_followed && !t.head_done && !t.finish_head()) return 0;
    return n;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t.head.headers.empty()) {
    auto& value = t.head.headers.back().second;
    value.append(" ").append(content);
    return n;
  }
  if (t.head.headers.size() >= kMaxHeaders) {
    t.too_large = true;
    t.too_large_what = "more than 512 reply headers";
    return 0;
  }
  const auto colon = content.find(':');
  if (colon == content.npos) return n;
  t.head.headers.emplace_back(std::string(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1))));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t.last_activity = Clock::now();
  if (!t.head_done && !t.finish_head()) return 0;
  if (t.handlers) {
    if (t.handlers->on_chunk && !t.handlers->on_chunk(std::string_view(data, n))) {
      t.cancelled = true;
      return 0;
    }
    // The wait for the next piece starts once this one is handled.
    t.last_activity = Clock::now();
    return n;
  }
  if (t.body->size() + n > t.max_body) {
    t.too_large = true;
    t.too_large_what = "reply body larger than " + std::to_string(t.max_body) + " bytes";
    return 0;
  }
  // Grown by hand so that each smaller buffer is wiped before it is freed (a body may carry a token).
  std::string& body = *t.body;
  if (body.size() + n > body.capacity()) {
    std::string grown;
    grown.reserve(std::max(body.size() + n, std::min(t.max_body, 2 * body.capacity())));
    grown.append(body);
    wipe(body);
    body.swap(grown);
  }
  body.append(data, n);
  return n;
}

// Runs once the connection and any TLS handshake are up, right before the request is sent; again when libcurl
// sends the request anew (a dead reused connection, a refused HTTP/2 stream), which a request sent once refuses.
int on_prereq(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.connected && t.once) {
    t.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t.connected = true;
  return CURL_PREREQFUNC_OK;
}

HttpErrorKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return HttpErrorKind::tls;
    default:
      return HttpErrorKind::other;
  }
}

HttpError error(HttpErrorKind kind, std::string message, int status = 0, bool connected = false) {
  return HttpError{.kind = kind, .message = std::move(message), .status = status, .connected = connected};
}

// Header lines may carry a bearer token or a key: wiped before the memory goes back.
struct SlistDeleter {
  void operator()(curl_slist* l) const {
    for (curl_slist* n = l; n; n = n->next)
      if (n->data) OPENSSL_cleanse(n->data, std::strlen(n->data));
    curl_slist_free_all(l);
  }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::expected<Slist, HttpError> build_headers(const HttpHeaders& defaults, const HttpHeaders& extra) {
  Slist list;
  bool has_expect = false;
  auto add = [&](const std::string& name, const std::string& value) -> bool {
    if (name.empty() || !safe_header_text(name) || !safe_header_text(value) || name.find(':') != name.npos)
      return false;
    if (iequals(name, "expect")) has_expect = true;
    // "Name;" is curl's way to send a header with an empty value.
    std::string line;
    line.reserve(name.size() + 2 + value.size());  // one buffer, so no copy is left in a freed one
    line.append(name).append(value.empty() ? ";" : ": ").append(value);
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    OPENSSL_cleanse(line.data(), line.size());
    if (!next) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  for (const auto& [name, value] : defaults) {
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& h) { return iequals(h.first, name); });
    if (!replaced && !add(name, value)) return std::unexpected(error(HttpErrorKind::other, "invalid header " + name));
  }
  for (const auto& [name, value] : extra)
    if (!add(name, value)) return std::unexpected(error(HttpErrorKind::other, "invalid header " + name));
  // A large body would otherwise wait for "100 Continue" first.
  if (!has_expect) {
    curl_slist* next = curl_slist_append(list.get(), "Expect:");
    if (!next) return std::unexpected(error(HttpErrorKind::other, "out of memory"));
    (void)list.release();
    list.reset(next);
  }
  return list;
}

HttpResult perform_once(const HttpClientOptions& options, const HttpRequest& request, Transfer& t,
                        std::optional<std::chrono::milliseconds> idle_timeout, std::stop_token stop) {
  global_init();
  if (!valid_method(request.method)) return std::unexpected(error(HttpErrorKind::other, "invalid method"));
  auto headers = build_headers(options.default_headers, request.headers);
  if (!headers) return std::unexpected(headers.error());

  Lease lease;
  if (!lease.ok()) return std::unexpected(error(HttpErrorKind::other, "curl handle unavailable"));
  CURL* e = lease.easy();
  CURLM* m = lease.multi();
  curl_easy_reset(e);
  curl_easy_setopt(e, CURLOPT_SHARE, lease.share());
  char errbuf[CURL_ERROR_SIZE] = {};

  const bool plain_origin = starts_with_icase(request.url, "http://");
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A followed redirect never downgrades an https request to plain http.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, plain_origin ? "http,https" : "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, options.timeout ? static_cast<long>(options.timeout->count()) : 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_prereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  // libcurl only sends a request anew after a reused connection died: a connection of its own rules that out.
  t.once = !request.may_replay();
  if (t.once) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);

  const std::string& method = request.method;
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (method == "POST") curl_easy_setopt(e, CURLOPT_POST, 1L);
    else curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST" || method == "PUT" || method == "PATCH" || !request.body.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.c_str());
    }
  }

  if (curl_multi_add_handle(m, e) != CURLM_OK)
    return std::unexpected(error(HttpErrorKind::other, "curl multi handle refused the transfer"));

  bool stopped = false;
  bool idled = false;
  CURLcode rc = CURLE_OK;
  bool finished = false;
  {
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
    t.last_activity = Clock::now();
    for (;;) {
      if (stop.stop_requested()) {
        stopped = true;
        break;
      }
      int running = 0;
      if (const CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
        finished = true;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
          rc = msg->data.result;
          finished = true;
        }
      }
      if (finished || running == 0) {
        finished = true;
        break;
      }
      int wait_ms = 1000;
      if (idle_timeout) {
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.last_activity);
        if (idle >= *idle_timeout) {
          idled = true;
          break;
        }
        wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, (*idle_timeout - idle).count() + 1));
      }
      curl_multi_poll(m, nullptr, 0, wait_ms, nullptr);
    }
  }
  curl_multi_remove_handle(m, e);
  const int head_status = t.head_done ? t.head.status : 0;

  const bool connected = t.connected || head_status != 0;
  if (t.cancelled || stopped)
    return std::unexpected(error(HttpErrorKind::cancelled, "transfer cancelled", head_status, connected));
  if (idled)
    return std::unexpected(error(HttpErrorKind::timeout,
                                 "nothing received for " + std::to_string(idle_timeout->count()) + " ms", head_status,
                                 connected));
  if (t.too_large) return std::unexpected(error(HttpErrorKind::too_large, t.too_large_what, head_status, connected));
  if (rc == CURLE_OK && !t.head_done && !t.finish_head())
    return std::unexpected(error(HttpErrorKind::cancelled, "transfer cancelled", t.head.status, true));
  if (t.resend_refused)
    return std::unexpected(error(HttpErrorKind::other, "connection lost after the request went out", 0, true));
  if (rc != CURLE_OK) {
    std::string message = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return std::unexpected(error(kind_of(rc), std::move(message), head_status, connected));
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse out = std::move(t.head);
  out.status = static_cast<int>(status);
  if (t.body) out.body = std::move(*t.body);
  return out;
}

// A failed transfer's partial body and headers are wiped: nobody reads them, and they may carry a token.
HttpResult perform(const HttpClientOptions& options, const HttpRequest& request, Transfer& t,
                   std::optional<std::chrono::milliseconds> idle_timeout, std::stop_token stop) {
  auto result = perform_once(options, request, t, idle_timeout, std::move(stop));
  if (!result) {
    if (t.body) wipe(*t.body);
    wipe(t.head);
  }
  return result;
}

}  // namespace

void wipe(HttpRequest& request) {
  platform::wipe(request.url);
  for (auto& [name, value] : request.headers) platform::wipe(value);
  platform::wipe(request.body);
}

WipedRequest::~WipedRequest() { wipe(*this); }

HttpHeaders bearer_headers(std::string_view token) {
  HttpHeaders headers;
  headers.emplace_back("Authorization", bearer(token));
  return headers;
}

void wipe(HttpResponse& response) {
  for (auto& [name, value] : response.headers) platform::wipe(value);
  platform::wipe(response.body);
}

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

HttpRequest HttpRequest::json(std::string method, std::string url, const json::Value& body) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = body.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  return r;
}

std::string_view to_string(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::timeout: return "timeout";
    case HttpErrorKind::connect: return "connect";
    case HttpErrorKind::tls: return "tls";
    case HttpErrorKind::cancelled: return "cancelled";
    case HttpErrorKind::too_large: return "too_large";
    case HttpErrorKind::other: break;
  }
  return "other";
}

std::optional<std::string> with_root_path(std::string_view base, std::string_view path, std::string_view query_name,
                                          std::string_view query_value) {
  struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string base_text(base);
  if (curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  const std::string path_text(path);
  // Only the text after "=" is encoded by the append; the name is encoded here by the same rule.
  char* name = curl_easy_escape(nullptr, query_name.data(), static_cast<int>(query_name.size()));
  if (!name) return std::nullopt;
  const std::string pair = std::string(name) + "=" + std::string(query_value);
  curl_free(name);
  if (curl_url_set(url.get(), CURLUPART_PATH, path_text.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK)
    return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &out, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK || !out) return std::nullopt;
  std::string result(out);
  curl_free(out);
  return result;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) { global_init(); }

HttpResult HttpClient::send(const HttpRequest& request, std::stop_token stop) const {
  std::string body;
  Transfer t{.body = &body, .max_body = options_.max_body_bytes, .follow = request.follow_redirects};
  return perform(options_, request, t, options_.idle_timeout, std::move(stop));
}

HttpResult HttpClient::get(std::string url, HttpHeaders headers, std::stop_token stop) const {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  auto result = send(r, std::move(stop));
  wipe(r);
  return result;
}

HttpResult HttpClient::post_json(std::string url, const json::Value& body, HttpHeaders headers,
                                 std::stop_token stop) const {
  HttpRequest r = HttpRequest::json("POST", std::move(url), body);
  for (auto& h : headers) r.headers.push_back(std::move(h));
  auto result = send(r, std::move(stop));
  wipe(r);
  return result;
}

HttpResult HttpClient::stream(const HttpRequest& request, const StreamHandlers& handlers, std::stop_token stop) const {
  Transfer t{.handlers = &handlers, .follow = request.follow_redirects};
  return perform(options_, request, t, handlers.idle_timeout ? handlers.idle_timeout : options_.idle_timeout,
                 std::move(stop));
}

}  // namespace velmora::platform
