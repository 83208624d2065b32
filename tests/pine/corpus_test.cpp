// The compile corpus (shared with the engine's own test runner) under QuickJS-ng, through the engine thread: the
// reply of every script, and a nesting deep enough to exhaust the engine's stack answered as a limit; the run
// corpus likewise.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/build_paths.hpp"
#include "json/text.hpp"
#include "pine/runtime.hpp"
#include "files.hpp"

namespace velmora::pine {
namespace {

using test_files::read_file;

// A source is its text, or a list of [text, count] pairs joined.
std::string source_of(const json::Value& c) {
  if (c["source"].is_string()) return c["source"].get<std::string>();
  std::string out;
  for (const auto& part : c["source"]) {
    for (int i = 0; i < part[1].get<int>(); ++i) out += part[0].get<std::string>();
  }
  return out;
}

TEST(PineCorpus, CompileRepliesUnderQuickJs) {
  const std::string script = read_file(fakes::build_paths::pine_test_engine);
  ASSERT_FALSE(script.empty());
  const auto corpus = json::parse_strict(read_file(fakes::build_paths::pine_corpus));
  ASSERT_TRUE(corpus.has_value()) << corpus.error();
  ASSERT_FALSE(corpus->empty());
  // The largest scripts take a while in a sanitizer build on a loaded machine; the outcome is what counts here.
  const runtime::EngineSetup setup{.script = script, .deadline = std::chrono::seconds(120)};
  for (const auto& c : *corpus) {
    const std::string name = c["name"].get<std::string>();
    auto reply = runtime::run_on_engine_thread(runtime::EngineEntry::compile, source_of(c), setup);
    ASSERT_TRUE(reply.has_value()) << name << ": " << reply.error().message;
    json::Value want = c.contains("reply") ? c["reply"]
                                           : json::Value{{"ok", false}, {"error", c["error"]}, {"title", ""},
                                                         {"overlay", false}, {"inputs", json::Value::array()},
                                                         {"triggers", json::Value::array()}};
    EXPECT_EQ(*reply, json::to_text(want)) << name;
  }
}

// Run requests through the run and outputs entry points; a case that depends on the clock names only its message.
TEST(PineCorpus, RunRepliesUnderQuickJs) {
  const std::string script = read_file(fakes::build_paths::pine_test_engine);
  const auto corpus = json::parse_strict(read_file(fakes::build_paths::pine_run_corpus));
  ASSERT_TRUE(corpus.has_value()) << corpus.error();
  ASSERT_FALSE(corpus->empty());
  const runtime::EngineSetup setup{.script = script, .deadline = std::chrono::seconds(120)};
  for (const auto& c : *corpus) {
    const std::string name = c["name"].get<std::string>();
    const auto entry = c["entry"].get<std::string>() == "run" ? runtime::EngineEntry::run
                                                              : runtime::EngineEntry::outputs;
    auto reply = runtime::run_on_engine_thread(entry, json::to_text(c["request"]), setup);
    ASSERT_TRUE(reply.has_value()) << name << ": " << reply.error().message;
    if (c.contains("message")) {
      const auto got = json::parse_strict(*reply);
      ASSERT_TRUE(got.has_value()) << name;
      EXPECT_EQ((*got)["error"]["message"], c["message"]) << name;
    } else {
      EXPECT_EQ(*reply, json::to_text(c["reply"])) << name;
    }
  }
}

}  // namespace
}  // namespace velmora::pine
