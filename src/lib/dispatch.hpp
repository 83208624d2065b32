#pragma once
// The command table and its dispatcher. A command is declared once with its parameters in order:
//
//   table.add(command("bot_start", Run::at_once, &bot::commands::start,
//                     app_handle(), managed<BotManager>("bots"), arg<BotKind>("kind")));
//
// Parameters are obtained in that order; the first that cannot be obtained fails the invocation with the
// shell's fault text and the body does not run. Bodies return a value, Result<value>, Status or void.
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/codec.hpp"
#include "json/shape.hpp"
#include "lib/app.hpp"

namespace velmora::lib {

enum class Run { at_once, task };

using Reply = Result<json::Value>;

struct Invocation {
  std::string name;
  json::Value payload = json::Value::object();
  bool bytes_payload = false;  // the page sent raw bytes instead of a JSON object
  std::function<void(Reply)> reply;
};

struct CallContext {
  App& app;
  const json::Value& payload;
  bool bytes_payload;
  std::string_view command;
};

// What a command takes and answers, for the front end's types and the checks of replies.
struct Argument {
  std::string key;
  json::shape::Type type;
  bool optional = false;  // may be missing or null
};
struct Signature {
  std::vector<Argument> args;
  json::shape::Type reply;
};

struct Command {
  std::string name;
  Run run;
  std::function<Reply(CallContext&)> call;
  std::function<Signature(json::shape::Registry&)> signature;
};

// ---- argument reading ---------------------------------------------------------------------------------------

namespace detail {
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

template <class T>
struct ArgReader {
  static Result<T> read(const json::Value& v) { return json::Codec<T>::read(v); }
};
template <>
struct ArgReader<json::Value> {
  static Result<json::Value> read(const json::Value& v) { return v; }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using inner = T;
};
}  // namespace detail

// A JSON argument read by key; std::optional<T> arguments may be missing or null.
template <class T>
struct arg {
  using type = T;
  std::string_view key;
  explicit arg(std::string_view k) : key(k) {}

  Result<T> obtain(CallContext& c) const {
    if (c.bytes_payload)
      return fail(detail::invalid_args(key, c.command,
                                       "command " + std::string(c.command) + " expected a value for key " +
                                           std::string(key) + " but the IPC call used a bytes payload"));
    const json::Value* v = nullptr;
    if (c.payload.is_object())
      if (auto it = c.payload.find(key); it != c.payload.end()) v = &*it;
    if constexpr (detail::IsOptional<T>::value) {
      if (!v || v->is_null()) return T{};
      auto r = detail::ArgReader<typename detail::IsOptional<T>::inner>::read(*v);
      if (!r) return fail(detail::invalid_args(key, c.command, r.error()));
      return T{std::move(*r)};
    } else {
      if (!v)
        return fail(detail::invalid_args(key, c.command,
                                         "command " + std::string(c.command) + " missing required key " +
                                             std::string(key)));
      auto r = detail::ArgReader<T>::read(*v);
      if (!r) return fail(detail::invalid_args(key, c.command, r.error()));
      return r;
    }
  }
};

// The application handle.
struct app_handle {
  using type = std::reference_wrapper<App>;
  Result<type> obtain(CallContext& c) const { return std::ref(c.app); }
};

// A registered manager, fetched by type.
template <class T>
struct managed {
  using type = std::shared_ptr<T>;
  std::string_view key;
  explicit managed(std::string_view k) : key(k) {}
  Result<type> obtain(CallContext& c) const {
    if (auto s = c.app.state<T>()) return s;
    return fail("state not managed for field `" + std::string(key) + "` on command `" + std::string(c.command) +
                "`. You must register the state before this command is used.");
  }
};

// ---- replies ------------------------------------------------------------------------------------------------

template <class T>
json::Value to_reply(const T& v);

namespace detail {
template <class T>
concept HasCodec = requires(const T& t) { json::Codec<T>::write(t); };
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

template <class T>
json::Value to_reply(const T& v) {
  if constexpr (std::is_same_v<T, json::Value>) {
    return v;
  } else if constexpr (detail::HasCodec<T>) {
    return json::Codec<T>::write(v);
  } else if constexpr (detail::IsOptional<T>::value) {
    return v ? to_reply(*v) : json::Value(nullptr);
  } else if constexpr (detail::IsVector<T>::value) {
    json::Value a = json::Value::array();
    for (const auto& e : v) a.push_back(to_reply(e));
    return a;
  } else {
    return json::Value(v);
  }
}

namespace detail {
template <class R>
Reply finish(R&& r) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    if (!r) return std::unexpected(r.error());
    return json::Value(nullptr);
  } else if constexpr (requires { typename T::value_type; typename T::error_type; r.has_value(); }) {
    if (!r) return std::unexpected(r.error());
    if constexpr (std::is_void_v<typename T::value_type>) return json::Value(nullptr);
    else return to_reply(*r);
  } else {
    return to_reply(r);
  }
}

template <class Body, class... P, std::size_t... I>
Reply call_body(const Body& body, CallContext& c, const std::tuple<P...>& params, std::index_sequence<I...>) {
  std::tuple<std::optional<typename P::type>...> values;
  Error err;
  const bool ok = ([&] {
    auto r = std::get<I>(params).obtain(c);
    if (!r) {
      err = std::move(r.error());
      return false;
    }
    std::get<I>(values).emplace(std::move(*r));
    return true;
  }() && ...);
  if (!ok) return std::unexpected(std::move(err));
  if constexpr (std::is_void_v<std::invoke_result_t<const Body&, typename P::type&...>>) {
    std::invoke(body, *std::get<I>(values)...);
    return json::Value(nullptr);
  } else {
    return finish(std::invoke(body, *std::get<I>(values)...));
  }
}
}  // namespace detail

// ---- signatures -----------------------------------------------------------------------------------------------

namespace detail {
template <class>
inline constexpr bool kUndeclaredReply = false;

// The shape to_reply writes.
template <class T>
json::shape::Type value_shape(json::shape::Registry& r) {
  using json::shape::Kind;
  using json::shape::Type;
  if constexpr (std::is_same_v<T, json::Value>) {
    static_assert(kUndeclaredReply<T>, "a command's reply must be declared, not a JSON value assembled by hand");
    return {};
  } else if constexpr (HasCodec<T>) {
    return json::shape::of<T>(r);
  } else if constexpr (IsOptional<T>::value) {
    return Type::wrap(Kind::Nullable, value_shape<typename IsOptional<T>::inner>(r));
  } else if constexpr (IsVector<T>::value) {
    return Type::wrap(Kind::List, value_shape<typename T::value_type>(r));
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return Type{Kind::Null};
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    return Type{Kind::String};
  } else if constexpr (std::is_arithmetic_v<T>) {
    return Type{Kind::Number};
  } else {
    static_assert(kUndeclaredReply<T>, "a command's reply must be a declared record, a list of one or a plain value");
    return {};
  }
}

// The shape finish() writes for a body's result.
template <class R>
json::shape::Type reply_shape(json::shape::Registry& r) {
  using T = std::decay_t<R>;
  if constexpr (std::is_void_v<T> || std::is_same_v<T, Status>) {
    return json::shape::Type{json::shape::Kind::Null};
  } else if constexpr (requires { typename T::value_type; typename T::error_type; }) {
    if constexpr (std::is_void_v<typename T::value_type>) return json::shape::Type{json::shape::Kind::Null};
    else return value_shape<typename T::value_type>(r);
  } else {
    return value_shape<T>(r);
  }
}

template <class P>
struct IsArg : std::false_type {};
template <class T>
struct IsArg<arg<T>> : std::true_type {};

template <class P>
void add_argument(std::vector<Argument>& out, const P& p, json::shape::Registry& r) {
  if constexpr (IsArg<P>::value) {
    using T = typename P::type;
    if constexpr (IsOptional<T>::value)
      out.push_back(Argument{std::string(p.key), json::shape::of<typename IsOptional<T>::inner>(r), true});
    else
      out.push_back(Argument{std::string(p.key), json::shape::of<T>(r), false});
  }
}
}  // namespace detail

template <class Body, class... P>
Command command(std::string name, Run run, Body body, P... params) {
  auto signature = [params...](json::shape::Registry& r) {
    Signature s;
    (detail::add_argument(s.args, params, r), ...);
    s.reply = detail::reply_shape<std::invoke_result_t<const Body&, typename P::type&...>>(r);
    return s;
  };
  return Command{std::move(name), run,
                 [body = std::move(body), params = std::make_tuple(std::move(params)...)](CallContext& c) {
                   return detail::call_body(body, c, params, std::index_sequence_for<P...>{});
                 },
                 std::move(signature)};
}

// The reply as JSON text: ok and the value, or not ok and the error as a JSON string.
struct EncodedReply {
  bool ok;
  std::string json;
};
EncodedReply encode_reply(const Reply& r);

// ---- the table ----------------------------------------------------------------------------------------------

class Dispatcher {
 public:
  explicit Dispatcher(App& app) : app_(app) {}

  void add(Command c);
  std::size_t size() const { return table_.size(); }
  std::vector<std::string> names() const;
  const Command* find(std::string_view name) const;

  // Invocations that arrive before set-up has returned wait here; ready() runs them in order.
  void ready();

  // False only when the name is not in the table; otherwise the reply was sent or the task will send it.
  bool invoke_handler(Invocation inv);

  // invoke_handler, with the shell's answer for an unknown name.
  void dispatch(Invocation inv);

 private:
  void run(const Command& cmd, Invocation inv);

  App& app_;
  std::map<std::string, Command, std::less<>> table_;
  std::mutex mu_;
  bool ready_ = false;
  std::vector<Invocation> pending_;
};

}  // namespace velmora::lib
