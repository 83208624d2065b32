/*
 * Checks the combo_catalog command at three levels: through the backend's dispatcher, by calling
 * the fetch function directly, and through the command-line program. In each, a local server
 * supplies the catalogue, and the tests compare the JSON or the error sentence that comes back.
 */
#include "market/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fakes/cli.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/startup.hpp"

namespace velmora::market {
namespace {

using fakes::FakeReply;
using fakes::MakerService;

class ComboCatalogTest : public ::testing::Test {
 protected:
  // Turns the callback style of the dispatcher into a plain return value. The callback refers to
  // the local promise, and get() keeps this frame alive until the reply is set.
  lib::Reply call() {
    std::promise<lib::Reply> p;
    backend.dispatcher->dispatch(lib::Invocation{"combo_catalog", json::Value::object(), false,
                                                 [&](lib::Reply r) { p.set_value(std::move(r)); }});
    return p.get_future().get();
  }

  MakerService svc;
  // Stands between svc and backend on purpose: it needs the server's address, and the variable
  // must be set before assemble() runs.
  fakes::ScopedEnv base{"VELMORA_API_BASE", svc.base_url().c_str()};
  fakes::TempDir dir;
  lib::Backend backend = [this] {
    auto b = lib::assemble(lib::AppOptions{.data_dir = dir.path(),
                                           .credentials = std::make_shared<platform::MemoryCredentialStore>()});
    b.dispatcher->ready();
    return b;
  }();
};

TEST_F(ComboCatalogTest, AnswersTheCatalogueInCamelCaseWithoutAToken) {
  // Only some fields are sent. Missing texts come out as "" and the missing backtest as zeros,
  // while the whole number -1 is written as -1.0.
  svc.serve_combos(R"([{"id":"c1","name":"Trend","sequence_human":"A → B","live":{"n":12,"win_rate":0.5,"avg_pnl":-1}}])");
  const auto r = call();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(),
            R"([{"id":"c1","name":"Trend","description":"","sequenceHuman":"A → B","status":"",)"
            R"("live":{"n":12,"winRate":0.5,"avgPnl":-1.0},"backtest":{"n":0,"winRate":0.0,"avgPnl":0.0}}])");
  const auto req = svc.server().requests("GET", MakerService::kCombos).at(0);
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_FALSE(req.header("Authorization"));
}

TEST_F(ComboCatalogTest, ErrorSentences) {
  struct Row {
    FakeReply reply;
    const char* error;
  };
  // The status is judged before the body, so a 503 with a valid "[]" still fails by its status. An
  // entry with an id but no name spoils the whole reply, as does text after the array.
  for (const Row& r : std::vector<Row>{
           {{503, "[]"}, "combo catalog failed (503)"},
           {{404, ""}, "combo catalog failed (404)"},
           {{200, R"({"combos":[]})"}, "unexpected combo catalog response"},
           {{200, R"([{"id":"c1"}])"}, "unexpected combo catalog response"},
           {{200, "[] []"}, "unexpected combo catalog response"},
       }) {
    svc.server().reply("GET", MakerService::kCombos, r.reply);
    const auto reply = call();
    ASSERT_FALSE(reply) << r.error;
    EXPECT_EQ(reply.error(), r.error);
  }
  // Blanks around the array are accepted, and an empty catalogue is a success, not an error.
  svc.server().reply("GET", MakerService::kCombos, {200, " [ ]\n"});
  const auto empty = call();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, json::Value::array());
}

TEST(FetchComboCatalog, NoAnswerInTimeIsANetworkError) {
  MakerService svc;
  // The reply is held back for 600 ms against a timeout of 200 ms, so the client gives up first.
  svc.server().reply("GET", MakerService::kCombos, {200, "[]", "application/json", {}, std::chrono::milliseconds(600)});
  const platform::HttpClient http(platform::HttpClientOptions{.timeout = std::chrono::milliseconds(200)});
  EXPECT_EQ(fetch_combo_catalog(http, svc.base_url()), Result<std::vector<ComboEntry>>(fail("network error loading combo catalog")));
  EXPECT_EQ(fetch_combo_catalog(http, "http://127.0.0.1:1"),
            Result<std::vector<ComboEntry>>(fail("network error loading combo catalog")));
}

TEST(ComboCatalogCli, ThroughTheHeadlessProgram) {
  MakerService svc;
  svc.serve_combos(R"([{"id":"c1","name":"N"}])");
  const auto r = fakes::run_cli({{"VELMORA_API_BASE", svc.base_url()}}, "invoke combo_catalog");
  ASSERT_EQ(r.status, 0) << r.out;
  // The program prints the same JSON as the dispatcher returns, followed by a newline.
  EXPECT_EQ(r.out,
            R"([{"id":"c1","name":"N","description":"","sequenceHuman":"","status":"",)"
            R"("live":{"n":0,"winRate":0.0,"avgPnl":0.0},"backtest":{"n":0,"winRate":0.0,"avgPnl":0.0}}])"
            "\n");
}

}  // namespace
}  // namespace velmora::market
