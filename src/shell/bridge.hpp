#pragma once
// The page's side of the back end: `invoke(command, args)` and event `listen`, the only calls the page can make.
// The window and the browser-test host share the script, the message codec and the dispatch path; only the
// transport differs.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec_fwd.hpp"
#include "lib/dispatch.hpp"
#include "shell/executor.hpp"

namespace velmora::shell {

// One invocation as the page sends it: {"cmd": name, "args": value}.
struct BridgeRequest {
  std::string cmd;
  json::Value args = json::Value::object();
};

Result<BridgeRequest> decode_request(std::string_view text);

// The reply as the page's promise settles on it: {"ok": value} or {"err": "text"}.
std::string encode_envelope(const lib::Reply& reply);

// One event as the page's listeners get it: {"event": name, "payload": value}.
std::string encode_event(std::string_view name, const json::Value& payload);

enum class Transport {
  webkit,  // the window's script message handler with reply, events pushed by the shell
  http,    // the browser-test host: POST for invocations, server-sent events for events
};

// The script that defines `window.__velmora` = {invoke, listen}; `token` guards the http transport.
std::string bridge_script(Transport transport, std::string_view token = {});

// Takes the page's messages and runs them through the dispatcher: every invocation passes one serial executor
// (so at-once commands never run together and never on the caller's thread); tasks go on to the runtime.
class BridgeHost {
 public:
  explicit BridgeHost(lib::Dispatcher& dispatcher) : dispatcher_(dispatcher), executor_("velmora-invoke") {}

  // `done` gets the reply envelope once, on whichever thread finishes the command.
  void invoke(std::string_view message, std::function<void(std::string)> done);

 private:
  lib::Dispatcher& dispatcher_;
  SerialExecutor executor_;
};

// A link activation the web view is about to follow.
struct LinkClick {
  std::string_view url;
  bool new_window = false;  // the link targets a new window
  unsigned button = 0;      // 0 without a mouse (keyboard), 1 the primary button
  bool ctrl = false, shift = false, alt = false, meta = false;
};

// True when the click goes to the system's default handler instead of the web view: http, https, mailto and
// tel links opened with the primary button, without Alt or Meta, that target a new window or are Ctrl- or
// Shift-clicked.
bool opens_externally(const LinkClick& click);

}  // namespace velmora::shell
