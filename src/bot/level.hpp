#pragma once
// A take-profit or stop level: an absolute price or a distance in percent that its user applies to the
// entry price. The pending entries of the TradingView link and of the Pine bot hold it as `tp` and `sl`.
#include <array>
#include <cstdint>
#include <string_view>

#include "json/shape.hpp"

namespace velmora::bot {

enum class LevelKind : std::uint8_t { Price, Pct };

struct Level {
  LevelKind kind = LevelKind::Price;
  double value = 0.0;
  bool operator==(const Level&) const = default;
};

}  // namespace velmora::bot

namespace velmora::json {

template <>
struct Codec<bot::LevelKind> : UnitEnumCodec<bot::LevelKind> {
  static constexpr std::array<std::string_view, 2> kNames{"price", "pct"};
};

// An adjacently tagged enum: {"kind": <tag>, "value": <number>} with the members in any order and others
// skipped, or the sequence [<tag>, <number>].
template <>
struct Codec<bot::Level> : CodecBase<bot::Level> {
  static Result<bot::Level> read_in(In in);
  static Value write(const bot::Level& l);
  static shape::Type describe(shape::Registry& r) {
    return r.define<bot::Level>([](shape::Registry& reg) {
      shape::Definition d;
      d.members = {shape::Member{"kind", shape::of<bot::LevelKind>(reg), true},
                   shape::Member{"value", shape::of<double>(reg), true}};
      return d;
    });
  }
};

}  // namespace velmora::json
