// The Telegram Bot API fake as a program, for manual runs and end-to-end tests: one bot token on 127.0.0.1.
// Prints the value of VELMORA_TEST_ENDPOINTS for api.telegram.org on the first line of standard output, then takes
// commands on standard input, one a line:
//   update <chat id> <text>   a message from a user in a private chat, handed to the next getUpdates
//   fail-sends <kind> [retry after s]   the next sendMessage replies fail: none, unauthorized, blocked,
//                             chat-not-found, rate-limited, bad-gateway-html, ok-html
//   quit                      ends the program (so do the end of standard input, SIGINT and SIGTERM)
// Every message the bot sends is written to standard error as "sent <chat id> <text>" (line breaks as "\n").
// Options: --token <bot token> (default 123456789:AAFakeTokenOfTheLocalTelegramBot01) and --username <bot name>
// (default velmora_test_bot).
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

#include "fakes/telegram_api.hpp"

namespace {

constexpr const char* kDefaultToken = "123456789:AAFakeTokenOfTheLocalTelegramBot01";

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

std::string one_line(std::string text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using Failure = velmora::fakes::FakeTelegramApi::Failure;
  std::string token = kDefaultToken, username = "velmora_test_bot";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--token" && i + 1 < argc) token = argv[++i];
    else if (a == "--username" && i + 1 < argc) username = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--token <bot token>] [--username <bot name>]\n", argv[0]);
      return 2;
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  velmora::fakes::FakeTelegramApi api(token, username);
  std::printf("%s\n", api.endpoint_pair().c_str());
  std::fflush(stdout);

  // Reports the bot's messages as they arrive; stopped before the fake goes.
  std::jthread reporter([&api](std::stop_token st) {
    std::size_t shown = 0;
    while (!st.stop_requested()) {
      if (!api.wait_for_messages(shown + 1, std::chrono::milliseconds(200))) continue;
      const auto all = api.messages();
      for (; shown < all.size(); ++shown)
        std::fprintf(stderr, "sent %lld %s\n", static_cast<long long>(all[shown].chat_id), one_line(all[shown].text).c_str());
    }
  });

  static const std::map<std::string, Failure> failures{
      {"none", Failure::none},
      {"unauthorized", Failure::unauthorized},
      {"blocked", Failure::blocked},
      {"chat-not-found", Failure::chat_not_found},
      {"rate-limited", Failure::rate_limited},
      {"bad-gateway-html", Failure::bad_gateway_html},
      {"ok-html", Failure::ok_html},
  };
  std::string line;
  while (!g_stop && std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "quit") break;
    if (cmd == "update") {
      std::int64_t chat = 0;
      std::string text;
      if (in >> chat && std::getline(in >> std::ws, text)) api.queue_update(chat, text);
      else std::fprintf(stderr, "update wants <chat id> <text>\n");
    } else if (cmd == "fail-sends") {
      std::string kind;
      int retry_after = 30;
      in >> kind;
      const auto it = failures.find(kind);
      if (it == failures.end()) {
        std::fprintf(stderr, "fail-sends wants one of none, unauthorized, blocked, chat-not-found, rate-limited, "
                             "bad-gateway-html, ok-html\n");
        continue;
      }
      in >> retry_after;
      api.fail_sends(it->second, retry_after);
    } else if (!cmd.empty()) {
      std::fprintf(stderr, "unknown command: %s\n", cmd.c_str());
    }
  }
  reporter.request_stop();
  return 0;
}
