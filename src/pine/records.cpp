#include "pine/records.hpp"

#include "json/text.hpp"

namespace velmora::pine::detail {

// The run reply as read: the result members kept as values until the group is judged as a whole.
struct RawRunReply {
  bool ok = false;
  std::optional<PineErrorInfo> error;
  std::optional<json::Value> fired;
  std::optional<json::Value> bars;
  std::optional<json::Value> numeric_inputs;
};

}  // namespace velmora::pine::detail

namespace velmora::json {

template <>
struct Codec<pine::detail::RawRunReply> : RecordCodec<pine::detail::RawRunReply> {
  using T = pine::detail::RawRunReply;
  static constexpr std::string_view kName = "RunReply";
  static constexpr auto kFields = std::tuple{
      required("ok", &T::ok),
      defaulted("error", &T::error),
      defaulted<Nullable<Value, AnyValue>>("fired", &T::fired),
      defaulted<Nullable<Value, AnyValue>>("bars", &T::bars),
      defaulted<Nullable<Value, AnyValue>>("numeric_inputs", &T::numeric_inputs),
  };
};

}  // namespace velmora::json

namespace velmora::pine {

PineErrorInfo runtime_error(std::string message) { return PineErrorInfo{"runtime", std::move(message), 1, 1}; }

namespace {

std::optional<RunResultGroup> result_group(const detail::RawRunReply& r) {
  if (!r.fired || !r.bars || !r.numeric_inputs) return std::nullopt;
  if (!r.fired->is_array() || !r.bars->is_number_unsigned() || !r.numeric_inputs->is_array()) return std::nullopt;
  RunResultGroup g;
  g.bars = r.bars->get<std::uint64_t>();
  g.fired.reserve(r.fired->size());
  for (const auto& f : *r.fired) {
    if (!f.is_string()) return std::nullopt;
    g.fired.push_back(f.get<std::string>());
  }
  g.numeric_inputs.reserve(r.numeric_inputs->size());
  for (const auto& p : *r.numeric_inputs) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_number()) return std::nullopt;
    g.numeric_inputs.emplace_back(p[0].get<std::string>(), p[1].get<double>());
  }
  return g;
}

// Replies are JSON objects only; the codec's array form of a record is not one of them.
template <class T>
Result<T> read_reply(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(std::move(node.error()));
  const json::In in(*node);
  if (in.kind() != json::Kind::Object) return json::invalid_type(in, "struct " + std::string(json::Codec<T>::kName));
  return json::Codec<T>::read_in(in);
}

}  // namespace

Result<CompileReply> read_compile_reply(std::string_view text) { return read_reply<CompileReply>(text); }

Result<RunReply> read_run_reply(std::string_view text) {
  auto raw = read_reply<detail::RawRunReply>(text);
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto group = result_group(*raw);
  return RunReply{raw->ok, std::move(raw->error), std::move(group)};
}

}  // namespace velmora::pine
