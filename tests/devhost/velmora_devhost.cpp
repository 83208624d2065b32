// Test tool, never shipped: the embedded front end served over HTTP on 127.0.0.1 (a port the system chooses),
// with the page bridge carried over HTTP and server-sent events to a back end started as velmora-cli starts it.
// A browser test injects the bridge script (GET /__bridge/bridge.js) before the page's own scripts run.
//
// Prints one JSON line {"url": …, "token": …} once it listens; ends when its standard input closes, with status 3
// when a reply it carried did not have its command's declared shape (each such reply is told on standard error).
#include <httplib.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "app/commands.hpp"
#include "lib/startup.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/test_commands.hpp"
#include "util/ids.hpp"

using namespace velmora;

namespace {

// Every open event stream gets every event, in emission order.
class EventHub {
 public:
  struct Subscriber {
    std::deque<std::string> queue;
  };

  std::list<Subscriber>::iterator subscribe() {
    std::lock_guard lk(mu_);
    return subs_.emplace(subs_.end());
  }
  void unsubscribe(std::list<Subscriber>::iterator it) {
    std::lock_guard lk(mu_);
    subs_.erase(it);
  }
  void publish(std::string message) {
    {
      std::lock_guard lk(mu_);
      for (auto& s : subs_) s.queue.push_back(message);
    }
    cv_.notify_all();
  }
  void close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // The next message, "" after a quiet while (a keep-alive), nothing once closed.
  std::optional<std::string> next(std::list<Subscriber>::iterator it) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return closed_ || !it->queue.empty(); });
    if (closed_) return std::nullopt;
    if (it->queue.empty()) return std::string();
    auto m = std::move(it->queue.front());
    it->queue.pop_front();
    return m;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Subscriber> subs_;
  bool closed_ = false;
};

// Tests never start the desktop's handlers; what would be opened is reported instead.
class ReportingOpener final : public platform::UrlOpener {
 public:
  Status open(const std::string& target) override {
    std::fprintf(stderr, "open: %s\n", target.c_str());
    return {};
  }
};

// Every reply against the shape its command declares, so that a page's types cannot drift from what is sent.
class ReplyCheck {
 public:
  explicit ReplyCheck(const lib::Dispatcher& table) {
    for (const auto& name : table.names()) replies_.emplace(name, table.find(name)->signature(shapes_).reply);
  }

  void check(std::string_view request, const std::string& envelope) {
    auto req = shell::decode_request(request);
    if (!req) return;
    auto it = replies_.find(req->cmd);
    if (it == replies_.end()) return;
    const auto env = json::Value::parse(envelope, nullptr, false);
    if (!env.is_object() || !env.contains("ok")) return;
    if (auto problem = json::shape::mismatch(env["ok"], it->second, shapes_)) {
      ++mismatches_;
      std::fprintf(stderr, "velmora-devhost: the reply of %s is not its declared shape: %s\n", req->cmd.c_str(),
                   problem->c_str());
    }
  }
  int mismatches() const { return mismatches_; }

 private:
  json::shape::Registry shapes_;
  std::map<std::string, json::shape::Type, std::less<>> replies_;
  std::atomic<int> mismatches_{0};
};

std::string random_token() {
  std::array<std::uint8_t, 16> b{};
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  return util::hex_lower(b);
}

}  // namespace

extern "C" bool velmora_wipe_first(bool* curl);

int main() {
  // cpp-httplib initialises OpenSSL as it is loaded: the wiping allocators went in earlier, by the first
  // initialiser of the process (tests/wipe_first.cpp).
  bool curl = false;
  if (!velmora_wipe_first(&curl) || !curl) std::fputs("memory of OpenSSL or libcurl is not wiped\n", stderr);
  if (!lib::build_context()) return 101;
  EventHub hub;
  lib::AppOptions opts;
  opts.events = [&hub](std::string_view name, const json::Value& payload) {
    hub.publish(shell::encode_event(name, payload));
  };
  opts.opener = std::make_shared<ReportingOpener>();
  auto backend = lib::assemble(std::move(opts));
  backend.app->manage(std::make_shared<app::ShellInfo>(app::ShellInfo{"devhost", app::kVersion, std::nullopt}));
  shell::register_test_commands(*backend.dispatcher);
  if (auto code = lib::setup(*backend.app, nullptr)) return *code;
  backend.dispatcher->ready();
  shell::BridgeHost host(*backend.dispatcher);
  ReplyCheck replies(*backend.dispatcher);

  const std::string token = random_token();
  const std::string script = shell::bridge_script(shell::Transport::http, token);
  httplib::Server svr;

  svr.Post("/__bridge/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("x-velmora-token") != token) {
      res.status = 403;
      return;
    }
    std::promise<std::string> done;
    host.invoke(req.body, [&done](std::string envelope) { done.set_value(std::move(envelope)); });
    auto envelope = done.get_future().get();
    replies.check(req.body, envelope);
    // A body of known length goes out as it is: the server would otherwise Brotli-compress every reply the browser
    // accepts that way, which costs seconds for a reply of megabytes (10,000 trades) and is no part of the bridge.
    auto body = std::make_shared<std::string>(std::move(envelope));
    res.set_content_provider(body->size(), "application/json",
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, std::min(length, body->size() - offset));
                             });
  });

  svr.Get("/__bridge/events", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("token") != token) {
      res.status = 403;
      return;
    }
    // Subscribed before the stream opens, so nothing emitted after the page sees it open is missed.
    auto sub = hub.subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&hub, sub, first = true](std::size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            const std::string hello = ": open\n\n";
            return sink.write(hello.data(), hello.size());
          }
          auto m = hub.next(sub);
          if (!m) return false;
          const std::string chunk = m->empty() ? std::string(": keep-alive\n\n") : "data: " + *m + "\n\n";
          return sink.write(chunk.data(), chunk.size());
        },
        [&hub, sub](bool) { hub.unsubscribe(sub); });
  });

  svr.Get("/__bridge/bridge.js", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("token") != token) {
      res.status = 403;
      return;
    }
    res.set_content(script, "text/javascript");
  });

  svr.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    // The raw path: the asset rules do their own percent-decoding.
    const auto r = shell::serve(shell::embedded_assets(), req.target.substr(0, req.target.find('?')));
    res.status = r.status;
    if (!r.policy.empty()) res.set_header("Content-Security-Policy", r.policy);
    res.set_content(r.body, r.mime.c_str());
  });

  const int port = svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fputs("velmora-devhost: cannot listen on 127.0.0.1\n", stderr);
    return 1;
  }
  std::thread stdin_watch([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    hub.close();
    svr.stop();
  });
  std::printf("%s\n", json::Value{{"url", "http://127.0.0.1:" + std::to_string(port) + "/"}, {"token", token}}
                          .dump()
                          .c_str());
  std::fflush(stdout);
  svr.listen_after_bind();
  stdin_watch.join();
  return replies.mismatches() > 0 ? 3 : 0;
}
