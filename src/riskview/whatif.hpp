#pragma once
// The what-if: the paper book under BTC −20 % without and with one candidate trade or strategy. Nothing is
// kept; the candidate lives for one call.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "bot/records.hpp"
#include "bot/strategy/config.hpp"
#include "json/shape.hpp"
#include "riskview/records.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::riskview {

struct TradeCandidate {
  bot::BotKind bot_kind = bot::BotKind::Futures;
  std::string symbol;
  bot::Direction direction = bot::Direction::Long;
  double entry = 0.0;
  double take_profit = 0.0;
  double stop_loss = 0.0;
  double capital = 0.0;
  double notional_usdt = 0.0;
  double effective_leverage = 0.0;
  std::uint8_t leverage = 0;
  bool operator==(const TradeCandidate&) const = default;
};

// A complete configuration with the price it would start at; the configuration is large, so it lives apart.
struct StrategyCandidate {
  std::unique_ptr<bot::strategy::StrategyConfig> config = std::make_unique<bot::strategy::StrategyConfig>();
  double price = 0.0;
};

struct TradeCandidateVariant {
  TradeCandidate trade;
};

struct Candidate : std::variant<StrategyCandidate, TradeCandidateVariant> {
  using variant::variant;
};

inline constexpr double kWhatIfMovePct = -20.0;
inline constexpr std::string_view kWhatIfBotId = "sb_whatifwhatif";

struct WhatIfResult {
  double btc_move_pct = kWhatIfMovePct;
  bool live = false;
  std::optional<WhatIfBook> before;
  std::optional<WhatIfBook> after;
  std::optional<double> candidate_pnl;
  std::optional<BetaInfo> candidate_beta;
  std::optional<std::string> error;
  bool sample = false;
};

namespace whatif {

// The candidate as one more exposure of the paper book, or the code that says why it cannot be simulated.
std::expected<ExposureEntry, std::string> simulate_candidate(const Candidate& candidate, std::uint8_t ceiling,
                                                             std::uint64_t hour_start);

// The command's body: waits for the compute gate and holds it to the end.
WhatIfResult run(lib::App& app, const Candidate& candidate);

}  // namespace whatif

}  // namespace velmora::riskview

namespace velmora::json {

namespace detail {
// botKind and direction of a candidate: the toolkit's forms, plus an empty object as the unit value.
template <class E>
struct CandidateEnum {
  static Result<E> read_in(In in) {
    if (in.kind() == Kind::Object && in.size() == 1) {
      Result<E> out = std::unexpected(Error{});
      (void)in.for_each_member([&](std::string_view key, Where, In value) -> Status {
        out = Codec<E>::from_name(value, key);
        if (out && !value.is_null() && !(value.kind() == Kind::Object && value.size() == 0))
          out = invalid_type(value, "unit variant");
        return {};
      });
      return out;
    }
    return Codec<E>::read_in(in);
  }
  static Value write(E e) { return Codec<E>::write(e); }
  static shape::Type describe(shape::Registry& r) { return shape::of<E>(r); }
};

// Members by position from arr[offset..]; a short array names the record, a long one the member count.
template <class T, class Fields>
Status read_all_elements(In arr, std::size_t offset, T& out, const Fields& fields, const RecordName& rn) {
  constexpr std::size_t N = field_count<Fields>;
  const std::size_t len = arr.size() - offset;
  for (std::size_t i = 0; i < len && i < N; ++i)
    if (auto s = read_index(fields, i, arr.element(offset + i), out); !s) return s;
  if (len < N) return too_short(arr, len, rn, N);
  if (len > N) return invalid_length(arr, len, std::to_string(N));
  return {};
}
}  // namespace detail

template <>
struct Codec<riskview::TradeCandidate> : RecordCodec<riskview::TradeCandidate> {
  using T = riskview::TradeCandidate;
  static constexpr std::string_view kName = "TradeCandidate";
  static constexpr auto kFields = std::tuple{
      required<detail::CandidateEnum<bot::BotKind>>("botKind", &T::bot_kind),
      required("symbol", &T::symbol),
      required<detail::CandidateEnum<bot::Direction>>("direction", &T::direction),
      required("entry", &T::entry),
      required("takeProfit", &T::take_profit),
      required("stopLoss", &T::stop_loss),
      required("capital", &T::capital),
      required("notionalUsdt", &T::notional_usdt),
      required("effectiveLeverage", &T::effective_leverage),
      required("leverage", &T::leverage),
  };
  static Result<T> read_in(In in) {
    T out{};
    Status s = in.kind() == Kind::Array ? detail::read_all_elements(in, 0, out, kFields, record_name())
                                        : read_record(in, out, kFields, record_name());
    if (!s) return std::unexpected(std::move(s.error()));
    return out;
  }
};

template <>
struct Codec<riskview::TradeCandidateVariant> : RecordCodec<riskview::TradeCandidateVariant> {
  using T = riskview::TradeCandidateVariant;
  static constexpr std::string_view kVariantOf = "Candidate";
  static constexpr std::string_view kName = "Trade";
  static constexpr auto kFields = std::tuple{required("trade", &T::trade)};
};

// The configuration is read by its own reader with all its rules and defaults.
struct StrategyConfigBox {
  using Box = std::unique_ptr<bot::strategy::StrategyConfig>;
  static Result<Box> read_in(In in) {
    auto v = Codec<bot::strategy::StrategyConfig>::read_in(in);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::make_unique<bot::strategy::StrategyConfig>(std::move(*v));
  }
  static Value write(const Box& b) { return Codec<bot::strategy::StrategyConfig>::write(*b); }
  static shape::Type describe(shape::Registry& r) { return shape::of<bot::strategy::StrategyConfig>(r); }
};

template <>
struct Codec<riskview::StrategyCandidate> : RecordCodec<riskview::StrategyCandidate> {
  using T = riskview::StrategyCandidate;
  static constexpr std::string_view kVariantOf = "Candidate";
  static constexpr std::string_view kName = "Strategy";
  static constexpr auto kFields = std::tuple{required<StrategyConfigBox>("config", &T::config),
                                             required("price", &T::price)};
};

template <>
struct Codec<riskview::Candidate> : VariantCodec<riskview::Candidate> {
  static constexpr std::string_view kName = "Candidate";
  static constexpr std::string_view kTagKey = "type";
  static constexpr std::array<std::string_view, 2> kTags{"strategy", "trade"};

  static Result<riskview::Candidate> read_in(In in) {
    if (in.kind() == Kind::Array && in.size() > 0 && in.element(0).kind() == Kind::String) {
      const std::string_view tag = in.element(0).str();
      if (tag == kTags[0]) return read_array<riskview::StrategyCandidate>(in);
      if (tag == kTags[1]) return read_array<riskview::TradeCandidateVariant>(in);
    }
    return VariantCodec<riskview::Candidate>::read_in(in);
  }

 private:
  template <class A>
  static Result<riskview::Candidate> read_array(In in) {
    A alt{};
    if (auto s = detail::read_all_elements(in, 1, alt, Codec<A>::kFields, Codec<A>::record_name()); !s)
      return std::unexpected(std::move(s.error()));
    return riskview::Candidate{std::move(alt)};
  }
};

template <>
struct Codec<riskview::WhatIfResult> : WriteOnlyRecord<riskview::WhatIfResult> {
  using T = riskview::WhatIfResult;
  static constexpr auto kFields = std::tuple{
      required<FiniteOrNull>("btcMovePct", &T::btc_move_pct),
      required("live", &T::live),
      required("before", &T::before),
      required("after", &T::after),
      required<FiniteOrNull>("candidatePnl", &T::candidate_pnl),
      required("candidateBeta", &T::candidate_beta),
      required("error", &T::error),
      required("sample", &T::sample),
  };
};

}  // namespace velmora::json
