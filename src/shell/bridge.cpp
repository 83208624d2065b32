#include "shell/bridge.hpp"

#include <array>
#include <cctype>

namespace velmora::shell {

Result<BridgeRequest> decode_request(std::string_view text) {
  auto v = json::Value::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return fail("invalid bridge message");
  auto cmd = v.find("cmd");
  if (cmd == v.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return fail("invalid bridge message");
  BridgeRequest r{cmd->get<std::string>()};
  if (auto args = v.find("args"); args != v.end() && !args->is_null()) r.args = std::move(*args);
  return r;
}

std::string encode_envelope(const lib::Reply& reply) {
  auto enc = lib::encode_reply(reply);
  return (enc.ok ? R"({"ok":)" : R"({"err":)") + enc.json + "}";
}

std::string encode_event(std::string_view name, const json::Value& payload) {
  return json::Value{{"event", name}, {"payload", payload}}.dump(-1, ' ', false,
                                                                 json::Value::error_handler_t::replace);
}

void BridgeHost::invoke(std::string_view message, std::function<void(std::string)> done) {
  auto req = decode_request(message);
  if (!req) return done(encode_envelope(std::unexpected(req.error())));
  // The page reaches no built-in command of the shell: event subscriptions stay inside the bridge script.
  if (req->cmd.starts_with("plugin:"))
    return done(encode_envelope(fail("Command " + req->cmd + " not allowed by ACL")));
  executor_.post([this, req = std::move(*req), done = std::move(done)]() mutable {
    dispatcher_.dispatch(lib::Invocation{std::move(req.cmd), std::move(req.args), false,
                                         [done = std::move(done)](lib::Reply r) { done(encode_envelope(r)); }});
  });
}

bool opens_externally(const LinkClick& c) {
  constexpr std::array<std::string_view, 4> kSchemes{"http:", "https:", "mailto:", "tel:"};
  bool external_scheme = false;
  for (auto s : kSchemes) {
    if (c.url.size() < s.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < s.size(); ++i)
      same = same && std::tolower(static_cast<unsigned char>(c.url[i])) == s[i];
    external_scheme = external_scheme || same;
  }
  if (!external_scheme || c.button > 1 || c.alt || c.meta) return false;
  return c.new_window || c.ctrl || c.shift;
}

namespace {

// The transport supplies send(text) -> Promise<text> and start(deliver) -> Promise that settles once events flow.
constexpr std::string_view kWebkitTransport = R"JS({
  send: ((h) => (m) => h.postMessage(m))(window.webkit.messageHandlers.velmora),
  start: () => Promise.resolve(),
})JS";

constexpr std::string_view kHttpTransport = R"JS({
  send: (m) => fetch('/__bridge/invoke', {
    method: 'POST', headers: {'content-type': 'application/json', 'x-velmora-token': TOKEN}, body: m,
  }).then((r) => r.ok ? r.text() : Promise.reject('bridge request failed: HTTP ' + r.status)),
  start: (deliver) => new Promise((ready) => {
    const es = new EventSource('/__bridge/events?token=' + encodeURIComponent(TOKEN));
    es.onopen = () => ready();
    es.onerror = () => ready();
    es.onmessage = (e) => deliver(e.data);
  }),
})JS";

constexpr std::string_view kBridge = R"JS((() => {
  'use strict';
  if (window !== window.top || window.__velmora || location.protocol === 'about:') return;
  const TOKEN = %TOKEN%;
  const transport = %TRANSPORT%;
  const listeners = new Map();
  let nextId = 1;
  function deliver(text) {
    const msg = JSON.parse(text);
    const set = listeners.get(msg.event);
    if (!set) return;
    for (const fn of Array.from(set.values())) {
      try { fn(msg.payload); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }
  const ready = transport.start(deliver);
  const bridge = {
    invoke(cmd, args) {
      let text;
      try {
        text = JSON.stringify({cmd: String(cmd), args: args === undefined ? null : args});
      } catch (e) {
        return Promise.reject(String(e && e.message || e));
      }
      return ready.then(() => transport.send(text)).then((reply) => {
        const r = JSON.parse(reply);
        if ('ok' in r) return r.ok;
        throw r.err;
      });
    },
    listen(event, handler) {
      if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
      const name = String(event);
      const id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      const unlisten = () => {
        const set = listeners.get(name);
        if (set && set.delete(id) && set.size === 0) listeners.delete(name);
      };
      return ready.then(() => unlisten);
    },
  };
  Object.defineProperty(bridge, '_deliver', {value: deliver});
  Object.defineProperty(window, '__velmora', {value: Object.freeze(bridge)});
})();
)JS";

void replace(std::string& s, std::string_view what, std::string_view with) {
  s.replace(s.find(what), what.size(), with);
}

}  // namespace

std::string bridge_script(Transport transport, std::string_view token) {
  std::string s(kBridge);
  replace(s, "%TOKEN%", json::Value(std::string(token)).dump());
  replace(s, "%TRANSPORT%", transport == Transport::webkit ? kWebkitTransport : kHttpTransport);
  return s;
}

}  // namespace velmora::shell
