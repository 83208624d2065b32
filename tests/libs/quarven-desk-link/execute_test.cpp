#include "desk_link/execute.hpp"

#include <gtest/gtest.h>

namespace velmora::desk_link {
namespace {

// Records the operation called and answers what the test set.
class FakeHost : public DeskHost {
 public:
  DeskStatus status_answer;
  Marked answer{Outcome::code("x"), false};
  std::vector<std::string> calls;

  DeskStatus status() override {
    calls.push_back("status");
    return status_answer;
  }
  Marked stop_opening(BotSelector s) override { return record("stop_opening", s); }
  Marked close_all(BotSelector s) override { return record("close_all", s); }
  Marked start(BotSelector s) override { return record("start", s); }

 private:
  Marked record(const char* op, BotSelector s) {
    calls.push_back(std::string(op) + " " + std::string(json::Codec<BotSelector>::name(s)));
    return answer;
  }
};

TEST(DeskExecute, StatusAnswersTheStatusMessage) {
  FakeHost host;
  host.status_answer.bots_running = {"spot"};
  host.status_answer.open_positions = 2;
  const auto reply = execute(host, {CommandKind::Status, BotSelector::All}, 4, 99);
  ASSERT_TRUE(std::holds_alternative<DeskStatus>(reply));
  EXPECT_EQ(std::get<DeskStatus>(reply), host.status_answer);
  EXPECT_EQ(host.calls, std::vector<std::string>{"status"});
}

TEST(DeskExecute, OtherCommandsAnswerAnAckWithTheOutcomeAndItsText) {
  struct Row {
    Command command;
    Marked answer;
    const char* call;
    const char* json;
  };
  for (const Row& r : std::vector<Row>{
           {{CommandKind::CloseAll, BotSelector::Futures}, applied(Outcome::closed(3, 0)), "close_all futures",
            R"({"msg":"ack","for_seq":12,"applied":true,"at_ms":1700000000000,"detail":"3 positions closed",)"
            R"("reply":{"code":"closed","closed":3}})"},
           {{CommandKind::StopOpening, BotSelector::Pump}, applied(Outcome::stopped(1)), "stop_opening pump",
            R"({"msg":"ack","for_seq":12,"applied":true,"at_ms":1700000000000,)"
            R"("detail":"not opening new positions; 1 open position still managed","reply":{"code":"stopped","open":1}})"},
           {{CommandKind::Start, BotSelector::Spot}, refused(Outcome::code("nothing_to_start")), "start spot",
            R"({"msg":"ack","for_seq":12,"applied":false,"at_ms":1700000000000,"detail":"no configured bot to start",)"
            R"("reply":{"code":"nothing_to_start"}})"},
           {{CommandKind::Start, BotSelector::All}, applied(Outcome::started({BotSelector::Futures, BotSelector::Pump})),
            "start all",
            R"({"msg":"ack","for_seq":12,"applied":true,"at_ms":1700000000000,"detail":"started: futures, pump",)"
            R"("reply":{"code":"started","futures":1,"pump":1}})"},
       }) {
    FakeHost host;
    host.answer = r.answer;
    const auto reply = execute(host, r.command, 12, 1700000000000);
    EXPECT_EQ(host.calls, std::vector<std::string>{r.call});
    EXPECT_EQ(write_message(reply), r.json);
  }
}

}  // namespace
}  // namespace velmora::desk_link
