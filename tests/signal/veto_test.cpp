/*
 * Checks the two ways a regime veto event comes about: read directly from JSON text, or derived
 * from an invalidation entry. The first is strict and returns an error message for bad input. The
 * second returns nothing for entries that are not about the BTC regime, and tolerates gaps in
 * those that are.
 */
#include "signal/veto.hpp"

#include <gtest/gtest.h>

namespace velmora::signal {
namespace {

TEST(RegimeVetoEvent, ReadsWithDefaults) {
  auto e = RegimeVetoEvent::from_json(R"({"signal_id":"a","symbol":"BTCUSDT","reason_code":"r","extra":[1]})");
  ASSERT_TRUE(e) << e.error();
  // Unknown members are ignored, and optional fields left out keep their defaults.
  EXPECT_EQ(*e, (RegimeVetoEvent{.signal_id = "a", .symbol = "BTCUSDT", .reason_code = "r"}));

  // An array is read by position, so the order of the fields is part of the format. A direction
  // may also be written as an object with one null member.
  auto full = RegimeVetoEvent::from_json(
      R"(["a","ETHUSDT",{"short":null},"btc_regime_turn_bearish","t","trig",50000,"down",0.7,-2.5,"2024"])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->direction, Direction::Short);
  EXPECT_EQ(full->btc_change_1h_pct, -2.5);

  struct Row {
    const char* in;
    const char* message;
  };
  // Leaving out btc_price or reason_text is fine, as the first case shows, but an explicit null is
  // an error. The direction is different: null reads as no direction.
  for (const Row& r : std::vector<Row>{
           {R"({"signal_id":"a","symbol":"B"})", "missing field `reason_code`"},
           {R"({"signal_id":"a","symbol":"B","reason_code":"r","btc_price":null})",
            "invalid type: null, expected f64"},
           {R"({"signal_id":"a","symbol":"B","reason_code":"r","reason_text":null})",
            "invalid type: null, expected a string"},
           {R"({"signal_id":"a","signal_id":"b","symbol":"B","reason_code":"r"})", "duplicate field `signal_id`"},
       }) {
    auto got = RegimeVetoEvent::from_json(r.in);
    ASSERT_FALSE(got) << r.in;
    // Only the start is compared, so the message may go on with further detail.
    EXPECT_TRUE(got.error().starts_with(r.message)) << got.error();
  }
  EXPECT_FALSE(RegimeVetoEvent::from_json(R"({"signal_id":"a","symbol":"B","reason_code":"r","direction":null})")
                   ->direction.has_value());
}

TEST(EventFromInvalidation, OnlyBtcRegimeReasonsWithTextIds) {
  auto e = veto::event_from_invalidation(json::Value::parse(
      R"({"id":"s1","symbol":"SOLUSDT","direction":"short","invalidation_reason":"btc_regime_turn_bullish",)"
      R"("invalidated_at":"2024-05-01T10:00:00Z","other":1})"));
  ASSERT_TRUE(e);
  // The entry's id and invalidated_at become signal_id and vetoed_at, and the text is derived from
  // the reason code.
  EXPECT_EQ(*e, (RegimeVetoEvent{.signal_id = "s1",
                                 .symbol = "SOLUSDT",
                                 .direction = Direction::Short,
                                 .reason_code = "btc_regime_turn_bullish",
                                 .reason_text = "BTC turned bullish",
                                 .vetoed_at = "2024-05-01T10:00:00Z"}));

  // A missing symbol becomes empty text and the unknown direction "up" becomes none; neither stops
  // the event.
  auto bare = veto::event_from_invalidation(
      json::Value::parse(R"({"id":"s2","direction":"up","invalidation_reason":"btc_extreme_move_down"})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->symbol, "");
  EXPECT_FALSE(bare->direction);
  EXPECT_EQ(bare->reason_text, "BTC extreme move down");
  EXPECT_EQ(veto::event_from_invalidation(json::Value::parse(
                R"({"id":"s","direction":{"long":null},"invalidation_reason":"btc_extreme_move_up"})"))
                ->direction,
            Direction::Long);

  // Reason codes are case-sensitive, the id must be text, and the array form is not accepted here.
  for (const char* skipped : {
           R"({"id":"s","invalidation_reason":"BTC_REGIME_TURN_BULLISH"})",
           R"({"id":"s","invalidation_reason":"tp_hit"})",
           R"({"id":"s"})",
           R"({"id":5,"invalidation_reason":"btc_regime_turn_bearish"})",
           R"(["s","btc_regime_turn_bearish"])",
       })
    EXPECT_FALSE(veto::event_from_invalidation(json::Value::parse(skipped))) << skipped;
}

}  // namespace
}  // namespace velmora::signal
