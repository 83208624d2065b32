// Every command of the real table with an arbitrary JSON payload (or a bytes payload): never a
// crash or a hang, one reply each, and argument refusals in the dispatcher's form.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/temp_dir.hpp"
#include "lib/startup.hpp"
#include "support.hpp"

namespace {

using namespace velmora;

// Commands that would act outside the private data folder even with the capturing opener.
constexpr std::array<std::string_view, 0> kSkipped{};

class CapturingOpener final : public platform::UrlOpener {
 public:
  Status open(const std::string& target) override {
    std::lock_guard lk(mu_);
    last_ = target;
    return {};
  }

 private:
  std::mutex mu_;
  std::string last_;
};

// Nothing leaves the process: the data folder is private, secrets stay in memory, links are only captured
// and every service points at a closed loopback port.
struct Fixture {
  fakes::TempDir dir;
  fakes::ScopedEnv api{"VELMORA_API_BASE", "http://127.0.0.1:9"};
  fakes::ScopedEnv exchange{"VELMORA_BINANCE_FUTURES_BASE", "http://127.0.0.1:9"};
  fakes::ScopedEnv relay{"VELMORA_RELAY_URL", "ws://127.0.0.1:9"};
  lib::Backend backend;
  std::vector<std::string> names;

  Fixture()
      : backend(lib::assemble(lib::AppOptions{.data_dir = dir.path(),
                                              .events = [](std::string_view, const json::Value&) {},
                                              .opener = std::make_shared<CapturingOpener>(),
                                              .credentials = std::make_shared<platform::MemoryCredentialStore>()})) {
    backend.dispatcher->ready();
    for (auto& n : backend.dispatcher->names())
      if (std::find(kSkipped.begin(), kSkipped.end(), n) == kSkipped.end()) names.push_back(n);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// "invalid args `<key>` for command `<name>`: <detail>" with a detail the argument readers give.
void check_refusal(const std::string& name, const std::string& error) {
  const std::string head = "invalid args `";
  if (!error.starts_with(head)) return;  // the command's own answer
  const std::string middle = "` for command `" + name + "`: ";
  const auto at = error.find(middle);
  fuzz::require(at != std::string::npos, "malformed argument refusal", error);
  const std::string key = error.substr(head.size(), at - head.size());
  const std::string detail = error.substr(at + middle.size());
  const bool ok = detail == "command " + name + " missing required key " + key ||
                  detail == "command " + name + " expected a value for key " + key +
                                " but the IPC call used a bytes payload" ||
                  fuzz::is_reader_message(detail, false);
  fuzz::require(ok, "unexpected argument refusal", error);
}

lib::Reply call(Fixture& f, const std::string& name, json::Value payload, bool bytes) {
  auto done = std::make_shared<std::promise<lib::Reply>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  f.backend.dispatcher->dispatch(lib::Invocation{name, std::move(payload), bytes, [done, calls](lib::Reply r) {
                                                   if (calls->fetch_add(1) == 0) done->set_value(std::move(r));
                                                 }});
  auto reply = done->get_future();
  fuzz::require(reply.wait_for(std::chrono::seconds(20)) == std::future_status::ready, "no reply", name);
  lib::Reply r = reply.get();
  fuzz::require(calls->load() == 1, "more than one reply", name);
  if (!r) check_refusal(name, r.error());
  (void)lib::encode_reply(r);
  return r;
}

// The key a refusal says is missing, so that the next call can carry it.
std::optional<std::string> missing_key(const std::string& name, const std::string& error) {
  const std::string marker = ": command " + name + " missing required key ";
  const auto at = error.find(marker);
  if (!error.starts_with("invalid args `") || at == std::string::npos) return std::nullopt;
  return error.substr(at + marker.size());
}

}  // namespace

// The input picks a command and gives a JSON value. An object is the payload as it stands. An array
// supplies values for the keys the command asks for: each refusal for a missing key is followed by a
// call with that key holding the next element, so every argument reader is reached without knowing
// the keys in advance.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  if (f.names.empty()) return 0;
  FuzzedDataProvider in(data, size);
  const std::string name = f.names[in.ConsumeIntegralInRange<std::size_t>(0, f.names.size() - 1)];
  const bool bytes = in.ConsumeIntegral<std::uint8_t>() == 0xFF;
  // Parsed as the bridge parses the page's arguments: no depth limit, repeated members allowed.
  const auto given = json::Value::parse(in.ConsumeRemainingBytesAsString(), nullptr, false);
  if (given.is_discarded()) return -1;  // not JSON: the bridge refuses it before any command

  json::Value payload = given.is_object() ? given : json::Value::object();
  std::size_t next = 0;
  for (lib::Reply r = call(f, name, payload, bytes); !r && given.is_array() && next < given.size();
       r = call(f, name, payload, bytes)) {
    auto key = missing_key(name, r.error());
    if (!key) break;
    payload[*key] = given[next++];
  }
  return 0;
}
