// The fake of the maker's service as a program, for manual runs and end-to-end tests. Prints its base URL
// on the first line of standard output, then takes commands on standard input, one a line:
//   event <name> <data>     an event on the open signal streams
//   heartbeat               a heartbeat event
//   disconnect              ends the open streams cleanly
//   pending <json>          the body of the pending page
//   vetoed <json>           the body of the vetoed page
//   briefing <lang|-> <status> <file>   the briefing reply for that `lang` ("-": none) from a file
//   briefing-text <lang|-> <status> <text>, briefing-hold, briefing-release, briefing-hits <lang|->
//   presets <status> <file>, presets-text <status> <text>, presets-hits   the presets' live document
//   feed, package, hold-package, release-package   the update feed and packages (fakes/maker_updates.hpp)
//   btc-macro <json>        the BTC macro reply
//   funding <json>          the funding-rates reply
//   depth <symbol> <bid usd> <ask usd>   the order-book depth of a symbol
//   combos <json>           the combo catalogue
//   history-walk <interval ms> <bars> <seed> [first price]   the candle history of every symbol: a seeded
//                           random walk whose last bar ends at the current interval, pages with coverage
//   history-replay <seed> <late|-> <sparse|-> [<symbol>:<beta>]...   the crash replay's windows before that
//                           history (MakerService::serve_replay_windows)
//   history-hold, history-release   history requests wait until released (a run's progress can be watched)
//   tv-alert <body>, tv-drop, tv-refuse <status>, tv-serve, tv-offline-ms <n>   the TradingView relay (fakes/maker_tvrelay.hpp)
//   tg-link <label>, tg-send <status> <body>, tg-available <0|1>   the Telegram relay (fakes/maker_tgrelay.hpp)
//   pair <link>, desk <payload>, desk-close, desk-drop, desk-refuse <status>   the desk relay and a remote desk on
//                           its far side (fakes/maker_desk.hpp); its address goes to standard error at start
//   link-health <status>, link-health-hold, link-health-release   the relay's health probe
//   issued-masked           one line: every token issued so far, each byte XORed with 0x5A, in hex, separated by
//                           spaces (a test that scans its own memory never holds a token in the clear)
//   quit                    ends the program (so do the end of standard input, SIGINT and SIGTERM)
// Options: --account <email>:<password>[:<display name>] (repeatable; default demo@velmora.test:demo-password) and
// --heartbeat-ms <n> (heartbeats on the stream every n ms; 0, the default, sends none) and --random-tokens (token
// pairs are random 40-character texts).
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/tasks.hpp"

#include "fakes/maker_briefings.hpp"
#include "fakes/maker_desk.hpp"
#include "fakes/maker_health.hpp"
#include "fakes/maker_service.hpp"
#include "fakes/maker_tvrelay.hpp"
#include "fakes/maker_tgrelay.hpp"
#include "fakes/maker_updates.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  using velmora::fakes::FakeAccount;
  using velmora::fakes::MakerService;
  std::vector<FakeAccount> accounts;
  long heartbeat_ms = 0;
  bool random_tokens = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--account" && i + 1 < argc) {
      const std::string v = argv[++i];
      const auto colon = v.find(':');
      if (colon == v.npos) {
        std::fprintf(stderr, "--account wants <email>:<password>[:<display name>]\n");
        return 2;
      }
      const auto n = std::to_string(accounts.size() + 1);
      const auto rest = v.substr(colon + 1);
      const auto name_at = rest.find(':');
      accounts.push_back({"user-" + n, v.substr(0, colon), rest.substr(0, name_at), "member",
                          name_at == rest.npos ? "User " + n : rest.substr(name_at + 1)});
    } else if (a == "--heartbeat-ms" && i + 1 < argc) {
      heartbeat_ms = std::stol(argv[++i]);
    } else if (a == "--random-tokens") {
      random_tokens = true;
    } else {
      std::fprintf(stderr, "usage: %s [--account email:password[:name]]... [--heartbeat-ms n] [--random-tokens]\n", argv[0]);
      return 2;
    }
  }
  if (accounts.empty()) accounts.push_back({"user-1", "demo@velmora.test", "demo-password", "member", "Demo"});

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  MakerService service;
  velmora::fakes::MakerBriefings briefings(service.server());
  for (auto& a : accounts) service.add_account(std::move(a));
  service.set_random_tokens(random_tokens);
  velmora::fakes::MakerUpdates updates(service.server());
  velmora::fakes::MakerHealth health(service.server());
  velmora::fakes::MakerTvRelay tvrelay(service);
  velmora::fakes::MakerTgRelay tgrelay(service);
  velmora::fakes::MakerDesk desk(service);
  std::printf("%s\n", service.base_url().c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "desk relay: VELMORA_RELAY_URL=%s\n", desk.relay_url().c_str());

  std::jthread heartbeats;
  if (heartbeat_ms > 0)
    heartbeats = std::jthread([&service, heartbeat_ms](std::stop_token st) {
      while (velmora::platform::Runtime::sleep_for(st, std::chrono::milliseconds(heartbeat_ms))) service.send_heartbeat();
    });

  std::string line;
  while (!g_stop && std::getline(std::cin, line)) {
    const auto sp = line.find(' ');
    const std::string cmd = line.substr(0, sp);
    const std::string rest = sp == line.npos ? "" : line.substr(sp + 1);
    if (cmd == "quit") return 0;
    if (cmd == "heartbeat") service.send_heartbeat();
    else if (cmd == "issued-masked") {
      std::string out;
      for (const auto& token : service.issued_tokens()) {
        if (!out.empty()) out += ' ';
        for (const char c : token) out += fmt::format("{:02x}", static_cast<unsigned char>(c) ^ 0x5A);
      }
      std::printf("%s\n", out.c_str());
      std::fflush(stdout);
    }
    else if (cmd == "disconnect") service.disconnect();
    else if (cmd == "pending") service.set_pending(rest);
    else if (cmd == "vetoed") service.set_vetoed(rest);
    else if (cmd == "btc-macro") service.serve_btc_macro(rest);
    else if (cmd == "funding") service.serve_funding_rates(rest);
    else if (cmd == "combos") service.serve_combos(rest);
    else if (cmd == "depth") {
      std::istringstream in(rest);
      std::string symbol;
      double bid = 0.0, ask = 0.0;
      if (in >> symbol >> bid >> ask) service.serve_depth(symbol, bid, ask);
      else std::fprintf(stderr, "depth wants <symbol> <bid usd> <ask usd>\n");
    }
    else if (cmd == "history-walk") {
      std::istringstream in(rest);
      std::uint64_t interval = 0, seed = 0;
      std::size_t bars = 0;
      double first = 100.0;
      if (in >> interval >> bars >> seed && interval > 0) {
        in >> first;
        const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::system_clock::now().time_since_epoch())
                                                        .count());
        service.set_candle_coverage(interval);
        service.serve_candles(MakerService::random_walk(interval, bars, seed, now, first));
      } else {
        std::fprintf(stderr, "history-walk wants <interval ms> <bars> <seed> [first price]\n");
      }
    }
    else if (cmd == "history-hold") service.server().hold(MakerService::kCandlesHistory);
    else if (cmd == "history-release") service.server().release(MakerService::kCandlesHistory);
    else if (cmd == "history-replay") {
      std::istringstream in(rest);
      std::uint64_t seed = 0;
      std::string late, sparse, pair;
      std::vector<std::pair<std::string, double>> betas;
      if (in >> seed >> late >> sparse) {
        while (in >> pair)
          if (const auto colon = pair.find(':'); colon != pair.npos)
            betas.emplace_back(pair.substr(0, colon), std::stod(pair.substr(colon + 1)));
        service.serve_replay_windows(seed, betas, late == "-" ? "" : late, sparse == "-" ? "" : sparse);
      } else {
        std::fprintf(stderr, "history-replay wants <seed> <late|-> <sparse|-> [<symbol>:<beta>]...\n");
      }
    }
    else if (briefings.command(cmd, rest)) continue;
    else if (tvrelay.command(cmd, rest)) continue;
    else if (tgrelay.command(cmd, rest)) continue;
    else if (desk.command(cmd, rest)) continue;
    else if (health.command(cmd, rest, [&service] { service.serve_signals(); })) continue;
    else if (cmd == "event") {
      const auto sp2 = rest.find(' ');
      service.send_event(rest.substr(0, sp2), sp2 == rest.npos ? "" : rest.substr(sp2 + 1));
    } else if (updates.command(cmd, rest)) {
    } else if (!cmd.empty()) std::fprintf(stderr, "unknown command: %s\n", cmd.c_str());
  }
  return 0;
}
