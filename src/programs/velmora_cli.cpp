// The back end without a window, for scripts and end-to-end tests.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/startup.hpp"
#include "platform/allocators.hpp"
#include "platform/clock.hpp"

using namespace velmora;

namespace {

std::mutex out_mu;

void write_line(const std::string& line) {
  std::lock_guard lk(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

lib::Reply invoke_and_wait(lib::Dispatcher& d, std::string name, json::Value payload) {
  std::promise<lib::Reply> done;
  auto fut = done.get_future();
  lib::Invocation inv{std::move(name), std::move(payload), false,
                      [&done](lib::Reply r) { done.set_value(std::move(r)); }};
  d.dispatch(std::move(inv));
  return fut.get();
}

std::optional<json::Value> parse_payload(std::string_view text) {
  if (text.find_first_not_of(" \t\r") == std::string_view::npos) return json::Value::object();
  auto v = json::Value::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// The wall clock shifted by VELMORA_TEST_CLOCK_OFFSET_MS (signed milliseconds): a test of work that runs at a
// given time of day sets where in the day the program finds itself. Monotonic time is left alone.
class ShiftedClock final : public platform::Clock {
 public:
  explicit ShiftedClock(std::int64_t offset) : offset_(offset) {}
  std::uint64_t wall_ms() const override {
    const auto now = static_cast<std::int64_t>(platform::SystemClock::instance().wall_ms());
    return static_cast<std::uint64_t>(std::max<std::int64_t>(now + offset_, 0));
  }
  std::uint64_t mono_ms() const override { return platform::SystemClock::instance().mono_ms(); }

 private:
  std::int64_t offset_;
};

// A whole number of milliseconds, or none.
std::optional<std::int64_t> parse_offset(std::string_view text) {
  std::int64_t offset = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), offset);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return offset;
}

int usage() {
  std::fputs("usage: velmora-cli [invoke <command> [<json>]]\n"
             "  with no arguments, reads \"<command> <json>\" lines from standard input\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto took = platform::install_wiping_allocators(); !took.openssl || !took.curl)
    std::fputs("memory of OpenSSL or libcurl is not wiped\n", stderr);
  if (argc > 1 && std::string_view(argv[1]) != "invoke") return usage();
  if (argc > 1 && (argc < 3 || argc > 4)) return usage();

  std::optional<ShiftedClock> shifted;
  if (const char* offset = std::getenv("VELMORA_TEST_CLOCK_OFFSET_MS"); offset && *offset) {
    const auto ms = parse_offset(offset);
    if (!ms) {  // never run at a time the test did not mean
      std::fputs("VELMORA_TEST_CLOCK_OFFSET_MS is not a whole number of milliseconds\n", stderr);
      return 2;
    }
    shifted.emplace(*ms);
  }
  auto context = lib::build_context();
  if (!context) return 101;
  lib::AppOptions opts;
  if (shifted) opts.clock = &*shifted;
  opts.events = [](std::string_view name, const json::Value& payload) {
    write_line(json::Value{{"event", name}, {"payload", payload}}.dump(
        -1, ' ', false, json::Value::error_handler_t::replace));
  };
  auto backend = lib::assemble(std::move(opts));
  backend.app->manage(std::make_shared<lib::Context>(std::move(*context)));
  if (auto code = lib::setup(*backend.app, nullptr)) return *code;
  backend.dispatcher->ready();

  if (argc > 1) {
    auto payload = parse_payload(argc == 4 ? argv[3] : "");
    if (!payload) {
      std::fputs("invalid JSON payload\n", stderr);
      return 2;
    }
    auto r = invoke_and_wait(*backend.dispatcher, argv[2], std::move(*payload));
    auto enc = lib::encode_reply(r);
    write_line(enc.ok ? enc.json : r.error());
    return enc.ok ? 0 : 1;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    std::string_view sv = line;
    const auto start = sv.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) continue;
    sv.remove_prefix(start);
    const auto sp = sv.find_first_of(" \t");
    const std::string name(sv.substr(0, sp));
    auto payload = parse_payload(sp == std::string_view::npos ? "" : sv.substr(sp + 1));
    if (!payload) {
      write_line(R"({"err":"invalid JSON payload"})");
      continue;
    }
    auto enc = lib::encode_reply(invoke_and_wait(*backend.dispatcher, name, std::move(*payload)));
    write_line((enc.ok ? R"({"ok":)" : R"({"err":)") + enc.json + "}");
  }
  return 0;
}
