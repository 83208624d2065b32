#include "bot/strategy/symbol_minimum.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "exchange/manager.hpp"
#include "lib/app.hpp"

namespace velmora::bot::strategy::commands {
namespace {

struct RulesCache {
  std::mutex mu;
  std::map<std::string, std::pair<std::uint64_t, exchange::SymbolRules>> entries;  // stored at (ms)
};

RulesCache& cache() {
  static RulesCache c;
  return c;
}

}  // namespace

Result<exchange::SymbolRules> symbol_minimum(lib::App& app, std::string_view symbol) {
  std::string key(symbol);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::uint64_t now = app.clock().wall_ms();
  {
    std::lock_guard lk(cache().mu);
    if (const auto it = cache().entries.find(key); it != cache().entries.end()) {
      const std::uint64_t stored = it->second.first;
      if (now >= stored && (now - stored) / 1000 < kSymbolRulesTtlS) return it->second.second;
    }
  }
  const auto exchanges = app.state<exchange::ExchangeManager>();
  if (!exchanges) return fail("exchangeUnavailable");
  auto rules = exchange::live_orders::symbol_rules(*exchanges, key);
  if (!rules) return fail(rules.error().diagnostic());
  std::lock_guard lk(cache().mu);
  cache().entries.insert_or_assign(key, std::pair{now, *rules});
  return *rules;
}

}  // namespace velmora::bot::strategy::commands
