#include "desk_link/messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/text.hpp"

namespace velmora::desk_link {
namespace {

using K = CommandKind;
using S = BotSelector;

TEST(DeskCommand, ReadsEveryForm) {
  struct Row {
    const char* text;
    Command want;
  };
  for (const Row& r : std::vector<Row>{
           {R"({"cmd":"status"})", {K::Status, S::All}},
           {R"({"cmd":"start","bot":"futures"})", {K::Start, S::Futures}},
           {R"({"cmd":"close_all","bot":"all"})", {K::CloseAll, S::All}},
           {R"({"bot":"spot","cmd":"stop_opening","extra":1})", {K::StopOpening, S::Spot}},
           {R"({"cmd":"status","bot":"tradingview"})", {K::Status, S::All}},
           {R"({"cmd":"status","bot":[1,{"x":2}]})", {K::Status, S::All}},
           {R"({"cmd":"close_all","bot":{"pump":null}})", {K::CloseAll, S::Pump}},
           {" {\"cmd\" : \"start\", \"bot\" : \"spot\"}\r\n\t ", {K::Start, S::Spot}},
       }) {
    auto c = read_command(r.text);
    ASSERT_TRUE(c) << r.text << ": " << c.error();
    EXPECT_EQ(*c, r.want) << r.text;
  }
}

TEST(DeskCommand, RefusesEverythingElse) {
  for (const char* text : {
           R"({"bot":"all"})",                                 // no "cmd"
           R"({"cmd":"status","cmd":"status"})",               // "cmd" twice
           R"({"cmd":"START","bot":"all"})",                   // case matters
           R"({"cmd":"restart","bot":"all"})",
           R"({"cmd":"start"})",                               // no "bot"
           R"({"cmd":"start","bot":"all","bot":"spot"})",      // "bot" twice
           R"({"bot":"spot","cmd":"close_all","bot":"spot"})",
           R"({"cmd":"status","bot":"all","bot":"spot"})",     // twice where it would be ignored
           R"({"cmd":"start","bot":"all","extra":1,"extra":1})",
           R"({"cmd":"close_all","bot":"all","x":{"y":1,"y":2}})",
           R"({"cmd":"start","bot":"tradingview"})",
           R"({"cmd":"start","bot":"ALL"})",
           R"({"cmd":"start","bot":{"pump":1}})",
           R"({"cmd":"start","bot":{"pump":null,"spot":null}})",
           R"({"cmd":{"status":null}})",
           R"({"cmd":"status"} x)",                            // trailing text
           R"({"cmd":"status"}{})",
           R"(["start","all"])",                                // the array form is no command
           R"(["status"])",
           R"("status")", "1", "true", "null", "",
           R"({"msg":"heartbeat","at_ms":1})",
       }) {
    auto c = read_command(text);
    ASSERT_FALSE(c) << text;
    EXPECT_FALSE(c.error().empty()) << text;
  }
}

TEST(DeskCommand, WrittenFormReadsBackEqual) {
  for (const Command& c : {Command{K::Status, S::All}, Command{K::Start, S::Pump}, Command{K::CloseAll, S::All},
                           Command{K::StopOpening, S::Spot}}) {
    auto back = read_command(write_command(c));
    ASSERT_TRUE(back) << write_command(c);
    EXPECT_EQ(*back, c);
  }
  EXPECT_EQ(write_command({K::Start, S::Futures}), R"({"cmd":"start","bot":"futures"})");
}

TEST(DeskOutcome, JsonAndTexts) {
  struct Row {
    Outcome outcome;
    const char* json;
    const char* text;
  };
  for (const Row& r : std::vector<Row>{
           {Outcome::closed(0, 0), R"({"code":"closed","closed":0})", "0 positions closed"},
           {Outcome::closed(1, 0), R"({"code":"closed","closed":1})", "1 position closed"},
           {Outcome::closed(3, 0), R"({"code":"closed","closed":3})", "3 positions closed"},
           {Outcome::closed(1, 2), R"({"code":"closed_partial","closed":1,"pending":2})",
            "1 position closed, 2 could not be priced and will close next round"},
           {Outcome::closed(2, 1), R"({"code":"closed_partial","closed":2,"pending":1})",
            "2 positions closed, 1 could not be priced and will close next round"},
           {Outcome::started({S::Pump, S::Futures}), R"({"code":"started","futures":1,"pump":1})",
            "started: futures, pump"},
           {Outcome::started({S::All, S::Spot, S::Spot}), R"({"code":"started","spot":1})", "started: spot"},
           {Outcome::started({}), R"({"code":"started"})", "started: "},
           {Outcome::started({S::All}), R"({"code":"started"})", "started: "},
           {Outcome("started", {{"spot", 2}, {"pump", 1}, {"pine", 1}}), R"({"code":"started","pine":1,"pump":1,"spot":2})",
            "started: pump"},
           {Outcome::stopped(1), R"({"code":"stopped","open":1})",
            "not opening new positions; 1 open position still managed"},
           {Outcome::stopped(0), R"({"code":"stopped","open":0})",
            "not opening new positions; 0 open positions still managed"},
           {Outcome::stopped(-1), R"({"code":"stopped","open":-1})",
            "not opening new positions; -1 open positions still managed"},
           {Outcome::code("closed"), R"({"code":"closed"})", "0 positions closed"},
           {Outcome::code("start_failed"), R"({"code":"start_failed"})", "the bot could not be started"},
           {Outcome::code("nothing_to_start"), R"({"code":"nothing_to_start"})", "no configured bot to start"},
           {Outcome::code("kill_switch_tripped"), R"({"code":"kill_switch_tripped"})",
            "daily loss stop is active; cannot start until the next UTC day"},
           {Outcome::code("Closed"), R"({"code":"Closed"})", "Closed"},
           {Outcome::code("no_such_code"), R"({"code":"no_such_code"})", "no_such_code"},
           {Outcome::code(""), R"({"code":""})", ""},
       }) {
    EXPECT_EQ(json::to_text(json::Codec<Outcome>::write(r.outcome)), r.json);
    EXPECT_EQ(r.outcome.describe(), r.text) << r.json;
  }
}

TEST(DeskMessageWriter, WritesEachMessageCompactWithMsgFirst) {
  EXPECT_EQ(write_message(Heartbeat{1700000000123}), R"({"msg":"heartbeat","at_ms":1700000000123})");

  DeskStatus empty;
  EXPECT_EQ(write_message(empty),
            R"({"msg":"status","bots_running":[],"open_positions":0,"today_net_pct":0.0,"skips_today":[],)"
            R"("exposure_pct":0.0,"effective_bets":0.0,"kill_switch_tripped":false})");

  DeskStatus busy{{"futures", "pump", "dca"}, 5, std::numeric_limits<double>::quiet_NaN(),
                  {{"stale", 3}, {"funding", 1}}, -std::numeric_limits<double>::infinity(), 2.9, true};
  EXPECT_EQ(write_message(busy),
            R"({"msg":"status","bots_running":["futures","pump","dca"],"open_positions":5,"today_net_pct":null,)"
            R"("skips_today":[{"reason":"stale","count":3},{"reason":"funding","count":1}],"exposure_pct":null,)"
            R"("effective_bets":2.9,"kill_switch_tripped":true})");

  Ack with{7, true, 1700000000000, Outcome::closed(3, 0).describe(), Outcome::closed(3, 0)};
  EXPECT_EQ(write_message(with),
            R"({"msg":"ack","for_seq":7,"applied":true,"at_ms":1700000000000,"detail":"3 positions closed",)"
            R"("reply":{"code":"closed","closed":3}})");
  Ack without{8, false, 5, "", std::nullopt};
  EXPECT_EQ(write_message(without), R"({"msg":"ack","for_seq":8,"applied":false,"at_ms":5,"detail":""})");
}

}  // namespace
}  // namespace velmora::desk_link
