#include "lib/dispatch.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>


namespace velmora::lib {
namespace detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

}  // namespace detail

void Dispatcher::add(Command c) {
  auto name = c.name;
  if (!table_.emplace(name, std::move(c)).second) {
    std::fprintf(stderr, "command declared twice: %s\n", name.c_str());
    std::abort();
  }
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [n, _] : table_) out.push_back(n);
  return out;
}

const Command* Dispatcher::find(std::string_view name) const {
  auto it = table_.find(name);
  return it == table_.end() ? nullptr : &it->second;
}

void Dispatcher::ready() {
  std::vector<Invocation> pending;
  {
    std::lock_guard lk(mu_);
    ready_ = true;
    pending.swap(pending_);
  }
  for (auto& inv : pending) dispatch(std::move(inv));
}

bool Dispatcher::invoke_handler(Invocation inv) {
  const Command* cmd = find(inv.name);
  if (!cmd) return false;
  {
    std::lock_guard lk(mu_);
    if (!ready_) {
      pending_.push_back(std::move(inv));
      return true;
    }
  }
  run(*cmd, std::move(inv));
  return true;
}

void Dispatcher::dispatch(Invocation inv) {
  auto reply = inv.reply;
  const auto name = inv.name;
  if (!invoke_handler(std::move(inv)) && reply) reply(fail("Command " + name + " not found"));
}

EncodedReply encode_reply(const Reply& r) {
  if (!r) return {false, json::Value(r.error()).dump(-1, ' ', false, json::Value::error_handler_t::replace)};
  try {
    return {true, r->dump(-1, ' ', false, json::Value::error_handler_t::strict)};
  } catch (const std::exception& e) {
    // A result the writer cannot serialise becomes a failure with the writer's message.
    return {false, json::Value(e.what()).dump(-1, ' ', false, json::Value::error_handler_t::replace)};
  }
}

namespace {
// Arguments can carry passwords and keys; their text is wiped once the body is done with it.
void scrub(json::Value& v) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    OPENSSL_cleanse(s.data(), s.size());
  } else if (v.is_structured()) {
    for (auto& e : v) scrub(e);
  }
}

void call_and_reply(App& app, const Command& cmd, Invocation& inv) {
  CallContext c{app, inv.payload, inv.bytes_payload, cmd.name};
  auto r = cmd.call(c);
  scrub(inv.payload);
  if (inv.reply) inv.reply(std::move(r));
}
}  // namespace

void Dispatcher::run(const Command& cmd, Invocation inv) {
  if (cmd.run == Run::at_once) return call_and_reply(app_, cmd, inv);
  app_.runtime().spawn([this, &cmd, inv = std::move(inv)]() mutable { call_and_reply(app_, cmd, inv); });
}

}  // namespace velmora::lib
