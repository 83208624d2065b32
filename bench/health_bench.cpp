// The health snapshot's exchange probes against one loopback server per exchange host, each answering after
// the same fixed delay. The probes run at once, so one snapshot should take about the delay of one probe
// (a spot and a futures request, one after the other), not the sum over all eighteen exchanges.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "exchange/health.hpp"
#include "fakes/http_server.hpp"

namespace {

using velmora::exchange::ExchangeManager;
using velmora::fakes::FakeHttpServer;
using velmora::fakes::FakeReply;

constexpr std::chrono::milliseconds kDelay{100};

std::string authority(std::string_view url) {
  const auto host_at = url.find("://") + 3;
  return std::string(url.substr(0, url.find('/', host_at)));
}

std::string path_of(std::string_view url) {
  const auto host_at = url.find("://") + 3;
  const auto path_at = url.find('/', host_at);
  return std::string(url.substr(path_at, url.find('?') - path_at));
}

// One server per host of the table; every price path answers 200 after the delay. Set up once per process,
// before any exchange URL is built.
std::map<std::string, std::unique_ptr<FakeHttpServer>>& hosts() {
  static auto servers = [] {
    std::map<std::string, std::unique_ptr<FakeHttpServer>> s;
    std::string endpoints;
    for (const auto& entry : velmora::exchange::exchange_table())
      for (const auto* ep : {entry.spot ? &*entry.spot : nullptr, entry.futures ? &*entry.futures : nullptr}) {
        if (!ep) continue;
        auto& server = s[authority(ep->url_template)];
        if (!server) server = std::make_unique<FakeHttpServer>();
        server->reply(ep->body ? "POST" : "GET", path_of(ep->url_template), FakeReply{200, "{}", "application/json", {}, kDelay});
      }
    for (const auto& [host, server] : s) endpoints += (endpoints.empty() ? "" : ",") + host + "=" + server->base_url();
    ::setenv("VELMORA_TEST_ENDPOINTS", endpoints.c_str(), 1);
    return s;
  }();
  return servers;
}

void BM_HealthProbes(benchmark::State& state) {
  state.counters["hosts"] = static_cast<double>(hosts().size());
  state.counters["delay_ms"] = static_cast<double>(kDelay.count());
  for (auto _ : state) {
    ExchangeManager manager;  // a fresh status cache: every probe asks
    auto list = velmora::exchange::health::probe_all(
        [&manager](const velmora::exchange::ExchangeEntry& e) { return manager.probe(e, "BTCUSDT"); });
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_HealthProbes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
