#include "lib/dispatch.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace velmora::lib {
namespace detail {

std::string describe(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::Value::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::Value::value_t::string: return fmt::format("string {}", v.dump());
    case json::Value::value_t::array: return "sequence";
    case json::Value::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

namespace {
Error invalid_type(const json::Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}
Error invalid_value(const json::Value& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

template <class U>
Result<U> read_unsigned(const json::Value& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max()) return fail(invalid_value(v, name));
    return static_cast<U>(n);
  }
  if (v.is_number_integer()) return fail(invalid_value(v, name));  // negative
  return fail(invalid_type(v, name));
}
}  // namespace

Result<std::string> ArgReader<std::string>::read(const json::Value& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}
Result<double> ArgReader<double>::read(const json::Value& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  return v.get<double>();
}
Result<bool> ArgReader<bool>::read(const json::Value& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}
Result<std::uint32_t> ArgReader<std::uint32_t>::read(const json::Value& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> ArgReader<std::uint64_t>::read(const json::Value& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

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

void Dispatcher::run(const Command& cmd, Invocation inv) {
  if (cmd.run == Run::at_once) {
    CallContext c{app_, inv.payload, inv.bytes_payload, cmd.name};
    auto r = cmd.call(c);
    if (inv.reply) inv.reply(std::move(r));
    return;
  }
  app_.runtime().spawn([this, &cmd, inv = std::move(inv)]() mutable {
    CallContext c{app_, inv.payload, inv.bytes_payload, cmd.name};
    auto r = cmd.call(c);
    if (inv.reply) inv.reply(std::move(r));
  });
}

}  // namespace velmora::lib
