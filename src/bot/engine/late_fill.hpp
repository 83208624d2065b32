#pragma once
// Adopting a live entry whose order was sent but never confirmed: the exchange is asked what became of the
// order, and a fill joins the book with its protective stop and take-profit, or is closed at market when it
// cannot be protected.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bot/engine/live_open.hpp"
#include "bot/engine/position.hpp"
#include "bot/level.hpp"
#include "bot/records.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::bot::engine::user_entry {

struct LateFillFilled {
  std::int64_t order_id = 0;
  double avg_price = 0.0;
  double qty = 0.0;
  bool operator==(const LateFillFilled&) const = default;
};
struct LateFillFailed {
  bool operator==(const LateFillFailed&) const = default;
};
struct LateFillUnconfirmed {
  // The order filled, but the position could be neither protected nor closed: it is on the exchange, and its
  // owner keeps at it rather than giving up.
  bool filled = false;
  bool operator==(const LateFillUnconfirmed&) const = default;
};
using LateFillOutcome = std::variant<LateFillFilled, LateFillFailed, LateFillUnconfirmed>;

// An order the exchange does not know (-2013) counts as never sent once it went out this long ago.
inline constexpr std::uint64_t kUnknownOrderAfterMs = 120'000;

// How the settling of a journaled entry after a restart differs from a caller's pending entry: any kind, the
// symbol's resting orders are the entry's own and are cancelled before the protection, its own ring words,
// and "stopped" follows the trade mode rather than the armed flag that every restart clears.
struct AdoptionRules {
  bool journaled = false;
};

// One adopter per position id at a time: a second caller gets none and asks again later.
class AdoptionClaim {
 public:
  static std::optional<AdoptionClaim> take(std::string_view position_id);
  AdoptionClaim(AdoptionClaim&& other) noexcept : id_(std::exchange(other.id_, {})) {}
  AdoptionClaim& operator=(AdoptionClaim&&) = delete;
  AdoptionClaim(const AdoptionClaim&) = delete;
  ~AdoptionClaim();

 private:
  explicit AdoptionClaim(std::string id) : id_(std::move(id)) {}
  std::string id_;
};

LateFillOutcome adopt_late_fill(lib::App& app, const OpenPosition& planned, const Level& take_profit,
                                const Level& stop, std::uint64_t ms_since_sent, BotKind kind,
                                const AdoptionRules& rules = {}, const live::Pacing& pacing = {});

}  // namespace velmora::bot::engine::user_entry
