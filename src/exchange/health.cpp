#include "exchange/health.hpp"

#include <thread>

#include "lib/dispatch.hpp"
#include "market/manager.hpp"
#include "membership/manager.hpp"
#include "signal/manager.hpp"
#include "vault/commands.hpp"
#include "vault/manager.hpp"

namespace velmora::exchange::health {

std::vector<HealthExchange> probe_all(const Prober& probe) {
  const auto table = exchange_table();
  std::vector<HealthExchange> out(table.size());
  {
    std::vector<std::jthread> running;
    running.reserve(table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
      running.emplace_back([&, i] {
        const auto [listing, status] = probe(table[i]);
        out[i] = HealthExchange{listing.id, listing.name, status.healthy ? HealthLevel::Ok : HealthLevel::Down,
                                status.latency_ms};
      });
  }  // every probe joined: none is cancelled, each is bounded by its client's time-out
  return out;
}

HealthSnapshot snapshot(lib::App& app, vault::VaultManager& vault, membership::MembershipManager& membership,
                        signal::SignalManager& signals, market::MarketManager& market, const Prober& probe) {
  HealthSnapshot s;
  s.generated_at = app.clock().wall_ms();
  if (const auto path = vault::commands::vault_path(app)) {
    switch (vault.status(*path).state) {
      case vault::VaultState::Unlocked: s.vault = VaultHealth::Unlocked; break;
      case vault::VaultState::Locked: s.vault = VaultHealth::Locked; break;
      case vault::VaultState::Absent: s.vault = VaultHealth::Absent; break;
    }
  }
  s.exchanges = probe_all(probe);
  const auto stream = signals.status();
  s.signal.connected = stream.phase == signal::StreamPhase::Live;
  s.signal.level = s.signal.connected ? HealthLevel::Ok : HealthLevel::Down;
  s.signal.last_signal_secs = stream.last_signal_secs;
  s.signal.latency_ms = stream.latency_ms;
  const std::string base = membership.api_base();
  if (const auto macro = market.refresh_macro(base)) {
    s.btc.trend = macro->trend;
    s.btc.strength = macro->trend_strength;
    s.btc.phase = macro->market_phase;
    s.btc.price = macro->price;
    s.btc.change_pct = macro->change_pct;
  }
  return s;
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command(
      "get_health_snapshot", Run::task,
      [](App& app, const std::shared_ptr<vault::VaultManager>& vm,
         const std::shared_ptr<membership::MembershipManager>& membership,
         const std::shared_ptr<ExchangeManager>& exchanges, const std::shared_ptr<signal::SignalManager>& signals,
         const std::shared_ptr<market::MarketManager>& market) {
        ExchangeManager& m = *exchanges;
        return snapshot(app, *vm, *membership, *signals, *market,
                        [&m](const ExchangeEntry& entry) { return m.probe(entry, "BTCUSDT"); });
      },
      app_handle(), managed<vault::VaultManager>("vault"), managed<membership::MembershipManager>("membership"),
      managed<ExchangeManager>("exchange"), managed<signal::SignalManager>("signal"),
      managed<market::MarketManager>("market")));
}

}  // namespace velmora::exchange::health
