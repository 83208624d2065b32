// The engine host with small scripts of the tests' own: every failure row, the limits, isolation between calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "json/text.hpp"
#include "pine/bytecode.hpp"
#include "pine/runtime.hpp"
#include "platform/tasks.hpp"

namespace velmora::pine::runtime {
namespace {

using namespace std::chrono_literals;

// Lowered limits keep the tests quick; one test keeps the real ones.
EngineSetup small(std::string_view script, std::chrono::milliseconds deadline = 1500ms) {
  return EngineSetup{.script = script, .deadline = deadline, .memory_limit = 64u << 20};
}

std::string host_with_run(std::string_view body) {
  return "var PineHost = { compile: function (s) { return 'c:' + s; }, run: function (s) { " + std::string(body) +
         " } };";
}

constexpr std::string_view kEcho =
    "var PineHost = { compile: function (s) { return 'c:' + s; }, run: function (s) { return 'r:' + s; },"
    " outputs: function (s) { return 'o:' + s; } };";

TEST(PineEngine, CallsTheRequestedEntryWithTheRequestText) {
  EXPECT_EQ(run_on_engine_thread(EngineEntry::compile, "x\u00e9", small(kEcho)).value(), "c:x\u00e9");
  EXPECT_EQ(run_on_engine_thread(EngineEntry::run, "{}", small(kEcho)).value(), "r:{}");
  EXPECT_EQ(run_on_engine_thread(EngineEntry::outputs, "{}", small(kEcho)).value(), "o:{}");
}

struct Row {
  std::string script;
  EngineEntry entry;
  std::string message;  // exact, or a prefix when it ends in "…"
};

TEST(PineEngine, FailuresBecomeRuntimeErrorsOfTheEngine) {
  const Row rows[] = {
      {"var x = 1;", EngineEntry::run, "Pine engine: global PineHost is undefined, not an object"},
      {"var PineHost = 5;", EngineEntry::run, "Pine engine: global PineHost is a number, not an object"},
      {"var PineHost = { run: 1 };", EngineEntry::run, "Pine engine: PineHost.run is a number, not a function"},
      {host_with_run("return 'x';"), EngineEntry::outputs, "Pine engine: PineHost.outputs is undefined, not a function"},
      {host_with_run("throw new Error('boom');"), EngineEntry::run, "Pine engine: boom"},
      {host_with_run("throw new Error();"), EngineEntry::run, "Pine engine: exception"},
      {host_with_run("throw new TypeError('');"), EngineEntry::run, "Pine engine: exception"},
      {host_with_run("throw 'boom';"), EngineEntry::run, "Pine engine: \"boom\""},
      {host_with_run("throw 42;"), EngineEntry::run, "Pine engine: 42"},
      {host_with_run("throw { message: 'not an error' };"), EngineEntry::run, "Pine engine: thrown value: an object"},
      {host_with_run("throw null;"), EngineEntry::run, "Pine engine: out of memory"},
      {host_with_run("return { ok: true };"), EngineEntry::run, "Pine engine: the reply is an object, not a string"},
      {host_with_run("return 7;"), EngineEntry::run, "Pine engine: the reply is a number, not a string"},
      {host_with_run("return;"), EngineEntry::run, "Pine engine: the reply is undefined, not a string"},
      {"var PineHost = {", EngineEntry::run, "Pine engine: …"},
      // Strict global code: an undeclared assignment throws.
      {"undeclared = 1; " + std::string(kEcho), EngineEntry::run, "Pine engine: undeclared is not defined"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.script);
    auto out = run_on_engine_thread(r.entry, "req", small(r.script));
    ASSERT_FALSE(out.has_value()) << *out;
    EXPECT_EQ(out.error().kind, "runtime");
    EXPECT_EQ(out.error().line, 1u);
    EXPECT_EQ(out.error().col, 1u);
    if (r.message.ends_with("…"))
      EXPECT_TRUE(out.error().message.starts_with(r.message.substr(0, r.message.size() - 3))) << out.error().message;
    else
      EXPECT_EQ(out.error().message, r.message);
  }
}

TEST(PineEngine, OffersOnlyTheEcmascriptBuiltIns) {
  const std::string script = host_with_run(
      "return [typeof console, typeof setTimeout, typeof atob, typeof performance, typeof DOMException,"
      " typeof require, typeof std, typeof os, typeof JSON, typeof Math, typeof Date.now(), typeof Map,"
      " typeof Proxy, typeof WeakRef].join(',');");
  EXPECT_EQ(run_on_engine_thread(EngineEntry::run, "", small(script)).value(),
            "undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,object,object,number,"
            "function,function,function");
}

const PineErrorInfo kWallTime{"limit", "Run stopped: wall time limit of 3000 ms exceeded", 1, 1};

TEST(PineEngine, EndlessLoopsStopAtTheDeadlineWithTheWallTimeMessage) {
  const std::string loop = "var PineHost = { compile: function () { for (;;) {} }, run: function () { for (;;) {} } };";
  EXPECT_EQ(run_on_engine_thread(EngineEntry::compile, "", small(loop, 300ms)).error(), kWallTime);
  EXPECT_EQ(run_on_engine_thread(EngineEntry::run, "", small(loop, 300ms)).error(), kWallTime);
  // The abandoned code's own error, and one raised on the way out, never stand.
  const std::string late = host_with_run("try { for (;;) {} } finally { throw new Error('late'); }");
  EXPECT_EQ(run_on_engine_thread(EngineEntry::run, "", small(late, 300ms)).error(), kWallTime);
  const std::string caught = host_with_run("try { for (;;) {} } catch (e) { return 'caught'; }");
  EXPECT_EQ(run_on_engine_thread(EngineEntry::run, "", small(caught, 300ms)).error(), kWallTime);
}

TEST(PineEngine, RealLimitsStopAnEndlessLoopAfterFourSeconds) {
  const std::string loop = host_with_run("for (;;) {}");
  const auto start = std::chrono::steady_clock::now();
  auto out = run_on_engine_thread(EngineEntry::run, "", EngineSetup{.script = loop});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(out.error(), kWallTime);
}

TEST(PineEngine, MemoryExhaustionIsCatchableAndOtherwiseOutOfMemory) {
  // A small limit and a generous deadline: filling memory is slow under the sanitizers.
  auto tight = [](const std::string& script) {
    return EngineSetup{.script = script, .deadline = 60s, .memory_limit = 16u << 20};
  };
  const std::string caught = host_with_run(
      "var a = []; try { for (;;) a.push(1.5); } catch (e) { a = null; return 'caught: ' + e.message; }");
  auto out = run_on_engine_thread(EngineEntry::run, "", tight(caught));
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(*out, "caught: out of memory");
  const std::string escaping = host_with_run("var a = []; for (;;) a.push(1.5);");
  EXPECT_EQ(run_on_engine_thread(EngineEntry::run, "", tight(escaping)).error(),
            (PineErrorInfo{"runtime", "Pine engine: out of memory", 1, 1}));
  const std::string objects = host_with_run("var a = []; for (var i = 0;; i++) a.push({ i: i, s: 'x' + i });");
  EXPECT_EQ(run_on_engine_thread(EngineEntry::run, "", tight(objects)).error(),
            (PineErrorInfo{"runtime", "Pine engine: out of memory", 1, 1}));
}

constexpr std::string_view kDeepRecursion =
    "function down(n) { return down(n + 1) + 1; }"
    "var PineHost = { run: function () { try { down(0); return 'no limit'; }"
    " catch (e) { return e.name + ':' + (e instanceof RangeError); } } };";

TEST(PineEngine, DeepRecursionRaisesACatchableRangeError) {
  EXPECT_EQ(run_on_engine_thread(EngineEntry::run, "", small(kDeepRecursion)).value(), "RangeError:true");
}

TEST(PineEngine, RunsOnItsOwnThreadNeverOnTheCallers) {
  // A caller with a small stack: the engine's 8 MiB script stack would overflow it.
  EngineResult out;
  ASSERT_TRUE(platform::Runtime::run_on_thread_with_stack(
      256u << 10, [&] { out = run_on_engine_thread(EngineEntry::run, "", small(kDeepRecursion)); }));
  EXPECT_EQ(out.value(), "RangeError:true");

  const std::string loop = host_with_run("for (;;) {}");
  auto call = std::async(std::launch::async, [&] { return run_on_engine_thread(EngineEntry::run, "", small(loop, 1s)); });
  bool seen = false;
  while (!seen && call.wait_for(10ms) != std::future_status::ready) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      seen = seen || name == "pine-quickjs";
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(call.get().error(), kWallTime);
}

TEST(PineEngine, CallsShareNothing) {
  const std::string leak = host_with_run("var seen = typeof globalThis.leak; globalThis.leak = s; return seen;");
  EXPECT_EQ(run_on_engine_thread(EngineEntry::run, "a", small(leak)).value(), "undefined");
  EXPECT_EQ(run_on_engine_thread(EngineEntry::run, "b", small(leak)).value(), "undefined");

  const std::string slow = host_with_run("var t = Date.now(); while (Date.now() - t < 200) {} return s;");
  auto a = std::async(std::launch::async, [&] { return run_on_engine_thread(EngineEntry::run, "one", small(slow)); });
  auto b = std::async(std::launch::async, [&] { return run_on_engine_thread(EngineEntry::run, "two", small(slow)); });
  EXPECT_EQ(a.get().value(), "one");
  EXPECT_EQ(b.get().value(), "two");
}

TEST(PineEngine, TheEmbeddedScriptIsPlainAsciiAndAnswersCompile) {
  const std::string_view script = engine_script();
  ASSERT_FALSE(script.empty());
  for (char ch : script) ASSERT_LT(static_cast<unsigned char>(ch), 0x80);
  auto out = compile("");
  EXPECT_FALSE(out.ok);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->message, "The script must declare indicator(...)");
  EXPECT_EQ(out.hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto outputs = run_on_engine_thread(EngineEntry::outputs, R"({"source":"","bars":[]})");
  ASSERT_TRUE(outputs.has_value()) << outputs.error().message;
  EXPECT_TRUE(outputs->starts_with(R"({"ok":false,"error":{)")) << *outputs;
}

TEST(PineEngine, AKeptEngineServesCallsUntilOneIsStopped) {
  const std::string counter = host_with_run(
      "globalThis.calls = (globalThis.calls || 0) + 1; if (s === 'loop') for (;;) {} return String(calls);");
  KeptEngine engine(small(counter, 300ms));
  EXPECT_EQ(engine.call(EngineEntry::run, "a").value(), "1");
  EXPECT_EQ(engine.call(EngineEntry::run, "b").value(), "2");
  // Each call has a deadline of its own, counted from its start. The engine measures it on the real clock, so
  // more real time than one deadline passes here; a deadline counted from the first call would stop "c".
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(engine.call(EngineEntry::run, "c").value(), "3");
  EXPECT_EQ(engine.call(EngineEntry::run, "loop").error(), kWallTime);
  EXPECT_EQ(engine.call(EngineEntry::run, "d").value(), "1");
  EXPECT_EQ(engine.call(EngineEntry::compile, "e").value(), "c:e");
}

// The real engine script: a Pine script that exhausts the engine's memory or outruns the deadline is stopped with
// the same errors as ever, from inside the code compiled from it.
TEST(PineEngine, TheEngineScriptStopsScriptsAtTheMemoryLimitAndTheDeadline) {
  std::string bars;
  for (int i = 0; i < 200; ++i) {
    bars += fmt::format(R"({}{{"t":{},"o":1,"h":2,"l":0.5,"c":1.5,"v":10}})", i ? "," : "", i * 60000);
  }
  auto request = [&](std::string_view source, int wall_ms) {
    return fmt::format(R"({{"source":{},"bars":[{}],"inputs":{{}},"symbol":"BTCUSDT","intervalMs":60000,"wallMs":{}}})",
                       json::to_text(json::Value(std::string(source))), bars, wall_ms);
  };
  const EngineSetup tight{.deadline = 60s, .memory_limit = 32u << 20};
  // A text that doubles on every bar.
  const std::string doubling =
      "//@version=6\nindicator(\"M\")\nvar s = \"xxxxxxxxxxxxxxxx\"\ns := str.format(\"{0}{0}\", s)";
  auto memory = run_on_engine_thread(EngineEntry::run, request(doubling, 60000), tight);
  ASSERT_TRUE(memory.has_value()) << memory.error().message;
  EXPECT_EQ(*memory, R"({"ok":false,"error":{"kind":"runtime","message":"Internal Zare-daro error: out of memory",)"
                     R"("line":1,"col":1}})");
  // A million steps on every bar: the engine's own clock stops it, then the host's deadline with the same message.
  const std::string busy = "//@version=6\nindicator(\"B\")\nfor i = 1 to 9000\n    for j = 1 to 50\n        x = 1";
  auto own = run_on_engine_thread(EngineEntry::run, request(busy, 300), tight);
  ASSERT_TRUE(own.has_value()) << own.error().message;
  EXPECT_TRUE(own->starts_with(
      R"({"ok":false,"error":{"kind":"limit","message":"Run stopped: wall time limit of 300 ms exceeded")"))
      << *own;
  EXPECT_EQ(run_on_engine_thread(EngineEntry::run, request(busy, 60000), EngineSetup{.deadline = 500ms}).error(),
            kWallTime);
}

// Every call loads the build-time bytecode in place of the text: it must be the compile of exactly that text.
TEST(PineEngine, TheEmbeddedBytecodeIsTheCompileOfTheEmbeddedText) {
  const auto compiled = compile_bytecode(engine_script());
  ASSERT_TRUE(compiled.has_value());
  const auto embedded = engine_bytecode();
  EXPECT_TRUE(std::ranges::equal(*compiled, embedded)) << compiled->size() << " bytes against " << embedded.size();
}

}  // namespace
}  // namespace velmora::pine::runtime
