#pragma once
// The TradingView link's records: the relayed alert, the kept result of one alert, the alerts seen lately,
// the live entries awaiting their fill, the saved link state ("tvlink.state") and the front end's preferences.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bot/engine/position.hpp"
#include "bot/level.hpp"
#include "json/codec.hpp"

namespace velmora::tvlink {

// One alert the relay received; read from the relay by the stream and the poll.
struct TvAlertEvent {
  std::string id;
  std::string body;
  bool test = false;
  bool app_offline = false;
  std::optional<std::uint64_t> received_at;
};

struct AlertResult {
  std::string event_id;
  std::optional<std::uint64_t> received_at;
  std::uint64_t handled_at = 0;
  std::optional<std::string> action;
  std::optional<std::string> symbol;
  std::optional<std::string> bot;
  std::string outcome;
  std::optional<std::string> position_id;
  bool test = false;
  std::optional<std::string> bot_name;
  std::optional<std::string> mode;
  std::optional<double> requested_qty;
  std::optional<double> filled_qty;
  std::optional<double> avg_fill;
  std::optional<double> alert_price;
  std::optional<double> slippage_pct;
  std::optional<std::uint64_t> latency_ms;
  std::optional<std::string> strategy;
  bool operator==(const AlertResult&) const = default;
};

struct SeenAlert {
  std::string hash;
  std::optional<std::string> tag;
  std::uint64_t at_ms = 0;
  bool operator==(const SeenAlert&) const = default;
};

struct PendingEntry {
  std::string event_id;
  bot::engine::OpenPosition planned;
  bot::Level tp;
  bot::Level sl;
  std::uint64_t sent_at = 0;
  std::optional<std::uint64_t> received_at;
  bool operator==(const PendingEntry&) const = default;
};

// (day start in ms, opens on that UTC day)
using Opens = std::pair<std::uint64_t, std::uint32_t>;

struct Stored {
  bool receive = false;
  bool execute = false;
  std::optional<std::string> cursor;
  std::vector<AlertResult> results;
  std::vector<SeenAlert> seen;
  std::optional<Opens> opens;
  std::vector<PendingEntry> pending;
  bool notify_touched = false;
  bool operator==(const Stored&) const = default;
};

struct Prefs {
  bool receive = false;
  bool execute = false;
  bool operator==(const Prefs&) const = default;
};

inline constexpr std::size_t kMaxResults = 100;

}  // namespace velmora::tvlink

namespace velmora::json {

// [day start, count]
template <>
struct Codec<tvlink::Opens> : CodecBase<tvlink::Opens> {
  static Result<tvlink::Opens> read_in(In in);
  static Value write(const tvlink::Opens& o);
};

template <>
struct Codec<tvlink::AlertResult> : RecordCodec<tvlink::AlertResult> {
  using T = tvlink::AlertResult;
  static constexpr std::string_view kName = "AlertResult";
  static constexpr auto kFields = std::tuple{
      defaulted("eventId", &T::event_id),
      defaulted("receivedAt", &T::received_at),
      defaulted("handledAt", &T::handled_at),
      defaulted("action", &T::action),
      defaulted("symbol", &T::symbol),
      defaulted("bot", &T::bot),
      defaulted("outcome", &T::outcome),
      defaulted("positionId", &T::position_id),
      defaulted("test", &T::test),
      defaulted("botName", &T::bot_name),
      defaulted("mode", &T::mode),
      defaulted("requestedQty", &T::requested_qty),
      defaulted("filledQty", &T::filled_qty),
      defaulted("avgFill", &T::avg_fill),
      defaulted("alertPrice", &T::alert_price),
      defaulted("slippagePct", &T::slippage_pct),
      defaulted("latencyMs", &T::latency_ms),
      defaulted("strategy", &T::strategy),
  };
};

template <>
struct Codec<tvlink::SeenAlert> : RecordCodec<tvlink::SeenAlert> {
  using T = tvlink::SeenAlert;
  static constexpr std::string_view kName = "SeenAlert";
  static constexpr auto kFields = std::tuple{
      defaulted("hash", &T::hash),
      defaulted("tag", &T::tag),
      defaulted("atMs", &T::at_ms),
  };
};

template <>
struct Codec<tvlink::PendingEntry> : RecordCodec<tvlink::PendingEntry> {
  using T = tvlink::PendingEntry;
  static constexpr std::string_view kName = "PendingEntry";
  static constexpr auto kFields = std::tuple{
      required("eventId", &T::event_id),
      required("planned", &T::planned),
      required("tp", &T::tp),
      required("sl", &T::sl),
      required("sentAt", &T::sent_at),
      defaulted("receivedAt", &T::received_at),
  };
};

template <>
struct Codec<tvlink::Stored> : RecordCodec<tvlink::Stored> {
  using T = tvlink::Stored;
  static constexpr std::string_view kName = "Stored";
  static constexpr auto kFields = std::tuple{
      defaulted("receive", &T::receive),
      defaulted("execute", &T::execute),
      defaulted("cursor", &T::cursor),
      defaulted("results", &T::results),
      defaulted("seen", &T::seen).omit_if([](const std::vector<tvlink::SeenAlert>& v) { return v.empty(); }),
      defaulted("opens", &T::opens).omit_if(is_none<tvlink::Opens>),
      defaulted("pending", &T::pending).omit_if([](const std::vector<tvlink::PendingEntry>& v) { return v.empty(); }),
      defaulted("notifyTouched", &T::notify_touched).omit_if([](const bool& b) { return !b; }),
  };
};

template <>
struct Codec<tvlink::Prefs> : RecordCodec<tvlink::Prefs> {
  using T = tvlink::Prefs;
  static constexpr std::string_view kName = "Prefs";
  static constexpr auto kFields = std::tuple{
      required("receive", &T::receive),
      required("execute", &T::execute),
  };
};

}  // namespace velmora::json
