#pragma once
// The texts that cross between the application and the engine script: the error record of the whole
// engine boundary, the bars of a run request, the compile and run replies, and what the two operations
// answer.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/shape.hpp"

namespace velmora::pine {

struct PineErrorInfo {
  std::string kind;
  std::string message;
  std::uint32_t line = 1;
  std::uint32_t col = 1;
  bool operator==(const PineErrorInfo&) const = default;
};

// An error the host or the operations make themselves: kind "runtime", line 1, col 1.
PineErrorInfo runtime_error(std::string message);

struct PineBar {
  std::uint64_t t = 0;
  double o = 0.0;
  double h = 0.0;
  double l = 0.0;
  double c = 0.0;
  double v = 0.0;
};

enum class TriggerKind : std::uint8_t { Alert, Shape };

struct TriggerInfo {
  std::string id;
  TriggerKind kind = TriggerKind::Alert;
  std::string title;
  std::uint32_t line = 0;
  bool operator==(const TriggerInfo&) const = default;
};

struct CompileReply {
  bool ok = false;
  std::optional<PineErrorInfo> error;
  std::string title;
  bool overlay = false;
  json::Value inputs = json::Value::array();  // the engine's input records, carried on unread
  std::vector<TriggerInfo> triggers;
};

// The reply's members, then the hash of the script's bytes.
struct CompileOutcome : CompileReply {
  std::string hash;
};

// The run reply's result members, taken together: present only when all three are present and well formed.
struct RunResultGroup {
  std::vector<std::string> fired;
  std::uint64_t bars = 0;
  std::vector<std::pair<std::string, double>> numeric_inputs;
};

struct RunReply {
  bool ok = false;
  std::optional<PineErrorInfo> error;
  std::optional<RunResultGroup> result;
};

struct RunOutcome {
  std::vector<std::string> fired;
  std::vector<std::pair<std::string, double>> numeric_inputs;
  std::uint64_t bars = 0;
  std::uint64_t run_ms = 0;
};

// The replies as the strict text reader sees them (a member given twice, a required one missing or of the
// wrong type make the text unreadable); the error is the reader's description.
Result<CompileReply> read_compile_reply(std::string_view text);
Result<RunReply> read_run_reply(std::string_view text);

}  // namespace velmora::pine

namespace velmora::json {

template <>
struct Codec<pine::PineErrorInfo> : RecordCodec<pine::PineErrorInfo> {
  using T = pine::PineErrorInfo;
  static constexpr std::string_view kName = "PineErrorInfo";
  static constexpr auto kFields = std::tuple{
      required("kind", &T::kind),
      required("message", &T::message),
      required("line", &T::line),
      required("col", &T::col),
  };
};

template <>
struct Codec<pine::TriggerKind> : UnitEnumCodec<pine::TriggerKind> {
  static constexpr std::array<std::string_view, 2> kNames{"alert", "shape"};
};

template <>
struct Codec<pine::TriggerInfo> : RecordCodec<pine::TriggerInfo> {
  using T = pine::TriggerInfo;
  static constexpr std::string_view kName = "TriggerInfo";
  static constexpr auto kFields = std::tuple{
      required("id", &T::id),
      required("kind", &T::kind),
      required("title", &T::title),
      required("line", &T::line),
  };
};

// A JSON array of any values, kept as read (member order included).
struct AnyArray {
  static Result<Value> read_in(In in) {
    if (in.kind() != Kind::Array) return invalid_type(in, "a sequence");
    return in.to_value();
  }
  static Value write(const Value& v) { return v; }
  static shape::Type describe(shape::Registry&) { return shape::Type::wrap(shape::Kind::List, {}); }
};

template <>
struct Codec<pine::CompileReply> : RecordCodec<pine::CompileReply> {
  using T = pine::CompileReply;
  static constexpr std::string_view kName = "CompileReply";
  static constexpr auto kFields = std::tuple{
      required("ok", &T::ok),
      defaulted("error", &T::error),
      required("title", &T::title),
      required("overlay", &T::overlay),
      required<AnyArray>("inputs", &T::inputs),
      required("triggers", &T::triggers),
  };
};

template <>
struct Codec<pine::CompileOutcome> : RecordCodec<pine::CompileOutcome> {
  using T = pine::CompileOutcome;
  static constexpr std::string_view kName = "CompileOutcome";
  static constexpr auto kFields =
      std::tuple_cat(Codec<pine::CompileReply>::kFields, std::tuple{required("hash", &T::hash)});
};

}  // namespace velmora::json
