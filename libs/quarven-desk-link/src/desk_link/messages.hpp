#pragma once
// What the signed envelopes carry: the remote desk's commands, the desk's own messages (heartbeat,
// status, ack) and the outcome of a command with its fixed human text.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/codec.hpp"

namespace velmora::desk_link {

// Which signal bots a command aims at; the numeric value of a single kind is its bot kind's position + 1.
enum class BotSelector : std::uint8_t { All, Futures, Spot, Pump };
enum class CommandKind : std::uint8_t { Status, StopOpening, CloseAll, Start };

struct Command {
  CommandKind cmd = CommandKind::Status;
  BotSelector bot = BotSelector::All;  // not carried by Status
  bool operator==(const Command&) const = default;
};

// A command payload: one JSON object tagged by "cmd", then nothing but white space. Anything else
// (arrays included) is refused with the reader's message, so no message of the desk itself, which has no
// "cmd", can ever read as a command.
Result<Command> read_command(std::string_view text);
// Compact, "cmd" first.
std::string write_command(const Command& c);

struct SkipCount {
  std::string reason;
  std::uint32_t count = 0;
  bool operator==(const SkipCount&) const = default;
};

// The desk's state as the remote desk is shown it; the portfolio snapshot fills it.
struct DeskStatus {
  std::vector<std::string> bots_running;
  std::uint32_t open_positions = 0;
  double today_net_pct = 0.0;
  std::vector<SkipCount> skips_today;
  double exposure_pct = 0.0;
  double effective_bets = 0.0;
  bool kill_switch_tripped = false;
  bool operator==(const DeskStatus&) const = default;
};

// The result of a remote command: a code and its counts (kept in byte order of the keys).
class Outcome {
 public:
  using Counts = std::map<std::string, std::int64_t, std::less<>>;

  Outcome() = default;
  Outcome(std::string code, Counts counts) : code_(std::move(code)), counts_(std::move(counts)) {}

  // The code alone, without counts.
  static Outcome code(std::string code);
  // "closed" with the count "closed" when nothing is pending, else "closed_partial" with both counts.
  static Outcome closed(std::int64_t closed, std::int64_t pending);
  // "started" with the count 1 under each single kind listed; "all" counts nothing.
  static Outcome started(const std::vector<BotSelector>& kinds);
  static Outcome stopped(std::int64_t open);

  const std::string& code() const { return code_; }
  const Counts& counts() const { return counts_; }
  // A count the outcome does not hold reads as 0.
  std::int64_t count(std::string_view key) const;

  // The fixed human text of the code; an unknown code is its own text.
  std::string describe() const;

  bool operator==(const Outcome&) const = default;

 private:
  std::string code_;
  Counts counts_;
};

struct Heartbeat {
  std::uint64_t at_ms = 0;
  bool operator==(const Heartbeat&) const = default;
};

struct Ack {
  std::uint64_t for_seq = 0;
  bool applied = false;
  std::uint64_t at_ms = 0;
  std::string detail;
  std::optional<Outcome> reply;  // left out of the JSON when absent
  bool operator==(const Ack&) const = default;
};

// What the desk sends: a heartbeat, its status, or the ack of a command.
using DeskMessage = std::variant<Heartbeat, DeskStatus, Ack>;

// Compact, "msg" first, the status members beside it; non-finite numbers as null.
json::Value message_value(const DeskMessage& m);
std::string write_message(const DeskMessage& m);

}  // namespace velmora::desk_link

namespace velmora::json {

template <>
struct Codec<desk_link::BotSelector> : UnitEnumCodec<desk_link::BotSelector> {
  static constexpr std::array<std::string_view, 4> kNames{"all", "futures", "spot", "pump"};
};

template <>
struct Codec<desk_link::CommandKind> : UnitEnumCodec<desk_link::CommandKind> {
  static constexpr std::array<std::string_view, 4> kNames{"status", "stop_opening", "close_all", "start"};
};

template <>
struct Codec<desk_link::Command> : TaggedCodec<desk_link::Command> {
  using T = desk_link::Command;
  static constexpr std::string_view kName = "Command";
  static constexpr std::string_view kTagKey = "cmd";
  static constexpr auto kTag = &T::cmd;
  static constexpr auto kVariants =
      std::tuple{variant<desk_link::CommandKind::StopOpening>("StopOpening", required("bot", &T::bot)),
                 variant<desk_link::CommandKind::CloseAll>("CloseAll", required("bot", &T::bot)),
                 variant<desk_link::CommandKind::Start>("Start", required("bot", &T::bot))};

  // Only the object form: the positional array form is not a command of this protocol.
  static Result<T> read_in(In in) {
    if (in.kind() != Kind::Object) return invalid_type(in, "internally tagged enum Command");
    return TaggedCodec<T>::read_in(in);
  }
};

template <>
struct Codec<desk_link::SkipCount> : RecordCodec<desk_link::SkipCount> {
  using T = desk_link::SkipCount;
  static constexpr std::string_view kName = "SkipCount";
  static constexpr auto kFields = std::tuple{required("reason", &T::reason), required("count", &T::count)};
};

template <>
struct Codec<desk_link::DeskStatus> : RecordCodec<desk_link::DeskStatus> {
  using T = desk_link::DeskStatus;
  static constexpr std::string_view kName = "DeskStatus";
  static constexpr auto kFields = std::tuple{
      required("bots_running", &T::bots_running),   required("open_positions", &T::open_positions),
      required("today_net_pct", &T::today_net_pct), required("skips_today", &T::skips_today),
      required("exposure_pct", &T::exposure_pct),   required("effective_bets", &T::effective_bets),
      required("kill_switch_tripped", &T::kill_switch_tripped),
  };
};

// Written only: the desk never reads an outcome. Flat, "code" first, then each count in key order.
template <>
struct Codec<desk_link::Outcome> {
  static Value write(const desk_link::Outcome& o);
};

}  // namespace velmora::json
