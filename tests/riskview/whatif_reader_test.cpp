/*
 * Checks how the `candidate` argument of `riskview_whatif` is read from JSON, in its trade and
 * strategy variants. The fixture registers the command in a real dispatcher with a body that only
 * lists the fields it received, so a test sees the decoded value and no simulation runs. Payloads
 * go through call, which waits for the reply; with wraps a candidate and parses the echoed text,
 * and refusal returns the error message. One test covers the forms that must read the same, the
 * other the exact wording of each refusal.
 */
#include <gtest/gtest.h>

#include <future>

#include "bot/strategy/commands.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/dispatch.hpp"
#include "riskview/whatif.hpp"

namespace velmora::riskview {
namespace {

using json::Value;

// The candidate argument as the dispatcher decodes it, the body only telling what it received.
class CandidateReader : public ::testing::Test {
 protected:
  CandidateReader() : app(lib::AppOptions{.data_dir = dir.path()}), table(app) {
    // The command is added before ready() and dispatched after it; the tests rely on that order.
    table.add(lib::command("riskview_whatif", lib::Run::at_once, [](const Candidate& c) { return describe(c).dump(); },
                           lib::arg<Candidate>("candidate")));
    table.ready();
  }

  // The order of the array is the order kTradeRead expects. Enums are written back through their
  // codecs, so the echo shows the wire names.
  static Value describe(const Candidate& c) {
    if (const auto* t = std::get_if<TradeCandidateVariant>(&c)) {
      const auto& x = t->trade;
      return Value::array({"trade", json::Codec<bot::BotKind>::write(x.bot_kind), x.symbol,
                           json::Codec<bot::Direction>::write(x.direction), x.entry, x.take_profit, x.stop_loss,
                           x.capital, x.notional_usdt, x.effective_leverage, x.leverage});
    }
    // Reached when the candidate is not a trade. std::get throws if a further variant is ever
    // added and not handled above.
    const auto& s = std::get<StrategyCandidate>(c);
    return Value::array({"strategy", s.config->name, s.price});
  }

  lib::Reply call(Value payload) {
    // The handler fulfils a promise, so the test works whether the reply comes at once or from
    // another thread. get() blocks until then: a command that never replies hangs the test, and a
    // second reply would throw from set_value.
    std::promise<lib::Reply> p;
    table.dispatch(lib::Invocation{"riskview_whatif", std::move(payload), false,
                                   [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }
  // The body answers its description as text (a reply is a declared value); read back as JSON here.
  lib::Reply with(Value candidate) {
    // A refusal passes through untouched; a successful reply is replaced by its parsed text.
    auto r = call(Value{{"candidate", std::move(candidate)}});
    if (r) *r = Value::parse(r->get<std::string>());
    return r;
  }
  // Uses EXPECT because the ASSERT macros need a function returning void. If the candidate is
  // accepted after all, the empty string makes the caller's comparison fail too.
  std::string refusal(Value candidate) {
    auto r = with(std::move(candidate));
    EXPECT_FALSE(r) << (r ? r->dump() : "");
    return r ? "" : r.error();
  }

  // The numbers all differ, so two fields swapped by the reader would show up in the echo. They
  // also fit together: 150.5 / 50 = 3.01.
  static Value trade() {
    return Value{{"botKind", "futures"}, {"symbol", "ETHUSDT"},  {"direction", "long"},
                 {"entry", 100},         {"takeProfit", 110},    {"stopLoss", 95},
                 {"capital", 50},        {"notionalUsdt", 150.5}, {"effectiveLeverage", 3.01},
                 {"leverage", 3}};
  }
  static Value trade_without(std::initializer_list<const char*> names) {
    Value t = trade();
    for (const char* n : names) t.erase(n);
    return t;
  }
  // Taking the default configuration through its own serializer keeps the payload in step with the
  // fields the reader requires.
  static Value config() {
    return Value::parse(bot::strategy::commands::default_config(false, "binance", "ETHUSDT").serialize());
  }

  // Members are built from top to bottom and destroyed in reverse. The app needs the directory's
  // path and the table needs the app, so this order must stay, and the directory outlives both.
  fakes::TempDir dir;
  lib::App app;
  lib::Dispatcher table;
};

const Value kTradeRead = Value::array({"trade", "futures", "ETHUSDT", "long", 100.0, 110.0, 95.0, 50.0, 150.5, 3.01, 3});

std::string invalid(const std::string& detail) {
  return "invalid args `candidate` for command `riskview_whatif`: " + detail;
}

TEST_F(CandidateReader, ObjectAndArrayFormsReadTheSame) {
  const Value tc = trade();
  // Here the tag comes after the content, so the reader may not depend on seeing `type` first.
  Value tag_last = Value::object();
  tag_last["trade"] = tc;
  tag_last["type"] = "trade";
  Value extras = Value{{"type", "trade"}, {"trade", tc}, {"note", 1}};
  extras["trade"]["comment"] = "ignored";
  Value arr = Value::array();
  // The array form carries no names, so this sequence is the contract: moving a field in the
  // struct would silently change what such a payload means.
  for (const char* k : {"botKind", "symbol", "direction", "entry", "takeProfit", "stopLoss", "capital",
                        "notionalUsdt", "effectiveLeverage", "leverage"})
    arr.push_back(tc[k]);
  Value unit_objects = tc;
  // A variant without content may also be written as a map with one key, whose value is null or an
  // empty object. A value such as 1 is refused, as the `short` case in the next test shows.
  unit_objects["botKind"] = Value{{"futures", nullptr}};
  unit_objects["direction"] = Value{{"long", Value::object()}};
  for (const Value& c : {Value{{"type", "trade"}, {"trade", tc}}, tag_last, extras, Value::array({"trade", tc}),
                         Value::array({"trade", arr}), Value{{"type", "trade"}, {"trade", unit_objects}}}) {
    auto r = with(c);
    ASSERT_TRUE(r) << c.dump() << " " << r.error();
    EXPECT_EQ(*r, kTradeRead) << c.dump();
  }
  Value spot = tc;
  spot["botKind"] = Value{{"spot", Value::object()}};
  EXPECT_EQ((*with(Value{{"type", "trade"}, {"trade", spot}}))[1], "spot");

  // Zero entry and leverage pass the reader; the simulation answers them.
  Value zeros = tc;
  zeros["entry"] = 0;
  zeros["leverage"] = 0;
  EXPECT_TRUE(with(Value{{"type", "trade"}, {"trade", zeros}}));

  const Value cfg = config();
  for (const Value& c : {Value{{"type", "strategy"}, {"config", cfg}, {"price", 100}},
                         Value{{"price", 100.0}, {"config", cfg}, {"type", "strategy"}},
                         Value::array({"strategy", cfg, 100})}) {
    auto r = with(c);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Value::array({"strategy", cfg["name"], 100.0}));
  }
}

TEST_F(CandidateReader, RefusalsCarryTheReadersMessage) {
  const Value tc = trade();
  const Value cfg = config();
  auto with_member = [&](const char* name, Value v) {
    Value t = tc;
    t[name] = std::move(v);
    return Value{{"type", "trade"}, {"trade", t}};
  };
  struct Case {
    Value candidate;
    std::string message;
  };
  // The tag is taken off an array before its length is counted, so `["trade"]` has length 0 and
  // `["strategy", cfg, 1, 2]` has length 3. When several fields are missing, the first in struct
  // order is named: without leverage and capital the message says `capital`. Variant names are
  // case-sensitive. Leverage must fit in u8, so 2.5 fails by type and 256 by value.
  const std::vector<Case> cases{
      {nullptr, "invalid type: null, expected internally tagged enum Candidate"},
      {5, "invalid type: integer `5`, expected internally tagged enum Candidate"},
      {"trade", "invalid type: string \"trade\", expected internally tagged enum Candidate"},
      {Value::array(), "missing field `type`"},
      {Value{{"trade", tc}}, "missing field `type`"},
      {Value{{"type", "trade"}}, "missing field `trade`"},
      {Value{{"type", "Trade"}, {"trade", tc}}, "unknown variant `Trade`, expected `strategy` or `trade`"},
      {Value{{"type", 1}, {"trade", tc}}, "invalid type: integer `1`, expected variant identifier"},
      {Value{{"type", "trade"}, {"trade", "x"}}, "invalid type: string \"x\", expected struct TradeCandidate"},
      {Value{{"type", "trade"}, {"trade", trade_without({"botKind", "leverage"})}}, "missing field `botKind`"},
      {Value{{"type", "trade"}, {"trade", trade_without({"leverage", "capital"})}}, "missing field `capital`"},
      {Value{{"type", "strategy"}}, "missing field `config`"},
      {Value{{"type", "strategy"}, {"config", cfg}}, "missing field `price`"},
      {Value{{"type", "strategy"}, {"config", cfg}, {"price", "100"}},
       "invalid type: string \"100\", expected f64"},
      {Value::array({"trade"}), "invalid length 0, expected struct variant Candidate::Trade with 1 element"},
      {Value::array({"strategy", cfg}), "invalid length 1, expected struct variant Candidate::Strategy with 2 elements"},
      {Value::array({"strategy", cfg, 1, 2}), "invalid length 3, expected 2"},
      {Value::array({"trade", tc, 1}), "invalid length 2, expected 1"},
      {Value::array({"trade", Value::array({"futures", "ETHUSDT"})}),
       "invalid length 2, expected struct TradeCandidate with 10 elements"},
      {Value::array({"trade", Value::array({"futures", "ETHUSDT", "long", 1, 1, 1, 1, 1, 1, 1, 1})}),
       "invalid length 11, expected 10"},
      {with_member("botKind", Value{{"spot", nullptr}, {"pump", nullptr}}),
       "invalid value: map, expected map with a single key"},
      {with_member("botKind", Value::object()), "invalid value: map, expected map with a single key"},
      {with_member("botKind", 3), "invalid type: integer `3`, expected string or map"},
      {with_member("botKind", "Spot"),
       "unknown variant `Spot`, expected one of `futures`, `spot`, `pump`, `tradingview`, `pine`"},
      {with_member("direction", "up"), "unknown variant `up`, expected `long` or `short`"},
      {with_member("direction", Value{{"short", 1}}), "invalid type: integer `1`, expected unit variant"},
      {with_member("leverage", 2.5), "invalid type: floating point `2.5`, expected u8"},
      {with_member("leverage", 256), "invalid value: integer `256`, expected u8"},
      {with_member("entry", "100"), "invalid type: string \"100\", expected f64"},
      {with_member("symbol", 7), "invalid type: integer `7`, expected a string"},
  };
  // The whole text is compared, with the prefix naming the argument and the command, so a change
  // of wording in either part fails here.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.candidate), invalid(c.message)) << c.candidate.dump();

  // The configuration's own reader speaks for it.
  Value bad_cfg = cfg;
  // The message names the missing field alone, without saying that it lies inside `config`.
  bad_cfg.erase("symbol");
  EXPECT_EQ(refusal(Value{{"type", "strategy"}, {"config", bad_cfg}, {"price", 1}}),
            invalid("missing field `symbol`"));

  // Without the key the candidate reader has nothing to read, but the error still gets the same
  // prefix.
  auto absent = call(Value::object());
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), invalid("command riskview_whatif missing required key candidate"));
}

}  // namespace
}  // namespace velmora::riskview
