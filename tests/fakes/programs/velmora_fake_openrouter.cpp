// OpenRouter's API (fakes/openrouter.hpp) as a program, for manual runs and end-to-end tests. Prints the value of
// VELMORA_TEST_ENDPOINTS for https://openrouter.ai on the first line of standard output, then takes commands on
// standard input, one a line:
//   models <json>            the body of GET /api/v1/models (at start: the fixture list)
//   models-fail <status>     GET /api/v1/models answers that status
//   chat <json array>        the assistant messages of the next completion rounds, in order (the last repeats);
//                            each is answered with 120 prompt and 40 completion tokens at 0.004 USD
//   chat-text <text>         one round answering with that text
//   chat-fail <status> <code>   every completion answers OpenRouter's error body
//   chat-hits                prints the number of completion requests so far
//   chat-hold, chat-release  completion requests wait until released
//   quit                     ends the program (so do the end of standard input, SIGINT and SIGTERM)
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "fakes/openrouter.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

int to_int(const std::string& s, int fallback) {
  try {
    return std::stoi(s);
  } catch (...) {
    return fallback;
  }
}

}  // namespace

int main() {
  using velmora::fakes::FakeOpenRouter;
  using Json = FakeOpenRouter::Json;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  FakeOpenRouter& fake = FakeOpenRouter::shared();
  std::printf("%s\n", fake.test_endpoints().c_str());
  std::fflush(stdout);
  const auto usage = FakeOpenRouter::usage_of(120, 40, 0.004);

  std::string line;
  while (!g_stop && std::getline(std::cin, line)) {
    const auto sp = line.find(' ');
    const std::string cmd = line.substr(0, sp);
    const std::string rest = sp == line.npos ? "" : line.substr(sp + 1);
    if (cmd == "quit") return 0;
    if (cmd == "models") fake.models_body(rest);
    else if (cmd == "models-fail") fake.models_body("{}", to_int(rest, 500));
    else if (cmd == "chat-text") fake.chat({FakeOpenRouter::completion(FakeOpenRouter::text(rest), usage)});
    else if (cmd == "chat") {
      const Json messages = Json::parse(rest, nullptr, false);
      if (!messages.is_array() || messages.empty()) {
        std::fprintf(stderr, "chat wants a JSON array of assistant messages\n");
        continue;
      }
      std::vector<velmora::fakes::FakeReply> rounds;
      for (const auto& m : messages) rounds.push_back(FakeOpenRouter::completion(m, usage));
      fake.chat(std::move(rounds));
    } else if (cmd == "chat-fail") {
      const auto sp2 = rest.find(' ');
      const int status = to_int(rest.substr(0, sp2), 500);
      fake.chat({FakeOpenRouter::error(status, sp2 == rest.npos ? status : to_int(rest.substr(sp2 + 1), status))});
    } else if (cmd == "chat-hits") {
      std::printf("%zu\n", fake.chat_requests().size());
      std::fflush(stdout);
    } else if (cmd == "chat-hold") fake.hold_chat();
    else if (cmd == "chat-release") fake.release_chat();
    else if (!cmd.empty()) std::fprintf(stderr, "unknown command: %s\n", cmd.c_str());
  }
  return 0;
}
