#include "bot/strategy/read_commands.hpp"

#include "commands_fixture.hpp"
#include "fakes/error_of.hpp"

namespace velmora::bot::strategy::commands {
namespace {

using fakes::error_of;

using StrategyReadCommands = StrategyCommandsWorld;

TEST_F(StrategyReadCommands, ArgumentRules) {
  struct Case {
    const char* command;
    const char* args;
    bool accepted;
  };
  for (const auto& c : std::vector<Case>{
           {"strategy_cycles", R"({"id":"sb_a"})", true},
           {"strategy_cycles", R"({"id":"sb_a","limit":null})", true},
           {"strategy_cycles", R"({"id":"sb_a","limit":0})", true},
           {"strategy_cycles", R"({"id":"sb_a","limit":4294967295})", true},
           {"strategy_cycles", R"({"id":"sb_a","limit":4294967296})", false},
           {"strategy_cycles", R"({"id":"sb_a","limit":-1})", false},
           {"strategy_cycles", R"({"id":"sb_a","limit":2.5})", false},
           {"strategy_cycles", R"({"id":"sb_a","limit":"5"})", false},
           {"strategy_cycles", R"({"limit":5})", false},
           {"strategy_cycles", R"({"id":null})", false},
           {"strategy_fills", R"({"id":"sb_a","limit":-1})", false},
           {"strategy_pnl", R"({"limit":2.5})", false},
           {"strategy_pnl", R"({"limit":null})", true},
           {"strategy_equity", R"({"id":"sb_a","fromMs":null})", true},
           {"strategy_equity", R"({"id":"sb_a","fromMs":-1})", false},
           {"strategy_equity", R"({"id":"sb_a","fromMs":1.5})", false},
           {"strategy_detail", R"({"id":7})", false},
           {"strategy_detail", R"({})", false},
           {"strategy_default", R"({"kind":"grid","exchangeId":"binance","symbol":"BTCUSDT"})", true},
           {"strategy_default", R"({"kind":"Grid","exchangeId":"binance","symbol":"BTCUSDT"})", false},
           {"strategy_stats", R"({"scope":"all","id":null})", true},
           {"strategy_list", R"({})", true},
           {"strategy_notes", R"({})", true},
       }) {
    const auto r = call(c.command, json::Value::parse(c.args));
    // An argument error is the dispatcher's own text; the commands' codes are single words.
    const bool argument_error = !r && r.error().find(' ') != std::string::npos;
    EXPECT_EQ(!argument_error, c.accepted) << c.command << " " << c.args << ": " << error_of(r);
  }
  EXPECT_EQ(error_of(call("strategy_stats", {{"scope", "ALL"}})), "scopeInvalid");
}

TEST_F(StrategyReadCommands, ListIsByCreationTimeThenIdAndLeavesNothingOut) {
  EXPECT_EQ(call("strategy_list").value(), json::Value::array());
  auto late = put("sb_a", RunState::Stopped);
  late.created_at = 5;
  manager().upsert_bot(late);
  put("sb_c", RunState::Armed, 200.0, "ETHUSDT");
  put("sb_b", RunState::Stopped);
  std::vector<std::string> ids;
  const auto list = call("strategy_list").value();
  for (const auto& v : list) ids.push_back(v["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"sb_b", "sb_c", "sb_a"}));
  EXPECT_EQ(call("strategy_list").value()[1], json::Codec<StrategyBotView>::write(*manager().bot_view("sb_c")));
}

TEST_F(StrategyReadCommands, DetailWithOpenOrdersByClientId) {
  EXPECT_EQ(error_of(call("strategy_detail", {{"id", "sb_none"}})), "botUnknown");
  const auto b = put("sb_a", RunState::Stopped);
  auto d = call("strategy_detail", {{"id", "sb_a"}}).value();
  EXPECT_EQ(d["openOrders"], json::Value::array());
  EXPECT_EQ(d["config"], json::Codec<StrategyConfig>::write(b.config));

  CycleState c;
  c.core.bot_id = b.id;
  c.core.seq = 1;
  c.core.open = true;
  c.core.budget = b.config.budget;
  c.core.leverage = 1.0;
  c.engine = DcaState{};
  OpenOrders orders;
  for (const char* id : {"sb_a-1-so2", "sb_a-1-base", "sb_a-1-so1"}) {
    PlannedOrder o;
    o.client_id = id;
    o.price = 90;
    o.qty = 1;
    orders.emplace(id, o);
  }
  manager().put_cycle(b, c, orders);
  d = call("strategy_detail", {{"id", "sb_a"}}).value();
  std::vector<std::string> ids;
  for (const auto& o : d["openOrders"]) ids.push_back(o["clientId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"sb_a-1-base", "sb_a-1-so1", "sb_a-1-so2"}));
  EXPECT_EQ(d["view"]["id"], "sb_a");
  std::vector<std::string> members;
  for (const auto& [k, _] : d.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"view", "config", "openOrders"}));
}

TEST_F(StrategyReadCommands, NotesAreTheLastFiftyOldestFirst) {
  EXPECT_EQ(call("strategy_notes").value(), json::Value::array());
  for (int i = 0; i < 60; ++i) manager().push_note("sb_a", "BTCUSDT", "k" + std::to_string(i), std::nullopt, 1000 + i);
  const auto notes = call("strategy_notes").value();
  ASSERT_EQ(notes.size(), 50u);
  EXPECT_EQ(notes.front()["key"], "k10");
  EXPECT_EQ(notes.back()["key"], "k59");
  EXPECT_EQ(notes.back()["atMs"], 1059);
}

TEST(StrategyExitReasonName, ExactTextsOnly) {
  for (const auto& [text, label] : std::vector<std::pair<std::string, std::string>>{
           {"sl", "sl"},
           {"tp", "tp"},
           {"horizon", "horizon"},
           {"max_loss", "maxLoss"},
           {"breakeven", "breakeven"},
           {"liquidation", "liq"},
           {"Liquidation", "other"},
           {"max-loss", "other"},
           {"", "other"}})
    EXPECT_EQ(exit_reason_name(std::string_view(text)), label) << text;
}

TEST(StrategyPresetKinds, GridOrDcaByTheirParameters) {
  const auto list = presets::all();
  const auto kinds = preset_kinds(list);
  ASSERT_EQ(kinds.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(kinds[i].first, list[i].id);
    EXPECT_EQ(kinds[i].second, list[i].config.params.kind() == StrategyKind::Grid ? "grid" : "dca");
  }
  EXPECT_TRUE(std::ranges::any_of(kinds, [](const auto& k) { return k.second == "grid"; }));
  EXPECT_TRUE(std::ranges::any_of(kinds, [](const auto& k) { return k.second == "dca"; }));
}

}  // namespace
}  // namespace velmora::bot::strategy::commands
