#pragma once
// The maker's signal service as the feed reads it.
#include <expected>
#include <string>

#include "signal/records.hpp"

namespace velmora::signal::client {

// A signal the reader refused: the value's own id and symbol texts ("—" when absent or not
// text) and the reader's message.
struct SignalRejection {
  std::string id;
  std::string symbol;
  std::string message;
  bool operator==(const SignalRejection&) const = default;
};

inline constexpr std::string_view kNoText = "—";

// One signal of a stream event or backfill page: an object by member names, an array by
// position; nothing of a refused signal is kept.
std::expected<Signal, SignalRejection> parse_signal(const json::Value& v);

}  // namespace velmora::signal::client
