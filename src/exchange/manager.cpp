#include "exchange/manager.hpp"

#include <cmath>
#include <limits>

#include "exchange/providers/rest.hpp"

namespace velmora::exchange {
namespace {

std::uint32_t elapsed_ms(std::uint64_t start, const platform::Clock& clock) {
  const std::uint64_t now = clock.mono_ms();
  const std::uint64_t d = now > start ? now - start : 0;
  return d > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(d);
}

}  // namespace

platform::HttpClientOptions exchange_client_options() {
  platform::HttpClientOptions o;
  o.timeout = std::chrono::seconds(8);
  return o;
}

ExchangeManager::ExchangeManager(const platform::Clock& clock, platform::HttpClientOptions http)
    : clock_(clock), http_(std::move(http)) {}

std::optional<ExchangeHealth> ExchangeManager::cached_status(const std::string& key) const {
  std::lock_guard lk(mu_);
  const auto it = status_cache_.find(key);
  if (it == status_cache_.end()) return std::nullopt;
  const std::uint64_t now = clock_.mono_ms();
  const std::uint64_t age = now > it->second.at ? now - it->second.at : 0;
  if (age / 1000 > kStatusFreshSeconds) return std::nullopt;
  return it->second.status;
}

ExchangeHealth ExchangeManager::probe_entry(const ExchangeEntry& entry, std::string_view symbol,
                                            std::stop_token stop) const {
  ExchangeHealth h;
  const std::uint64_t start = clock_.mono_ms();
  if (entry.spot) {
    h.spot_price = providers::rest::fetch_price(http_, symbol, *entry.spot, stop);
    h.latency_ms = elapsed_ms(start, clock_);
  }
  if (entry.futures) h.futures_price = providers::rest::fetch_price(http_, symbol, *entry.futures, stop);
  if (!entry.spot) h.latency_ms = elapsed_ms(start, clock_);
  h.healthy = entry.spot ? h.spot_price.has_value() : h.futures_price.has_value();
  return h;
}

ExchangeHealth ExchangeManager::fetch_status(std::string_view exchange_id, std::string_view symbol,
                                             std::stop_token stop) {
  std::string key = std::string(exchange_id) + ":" + std::string(symbol);
  if (auto cached = cached_status(key)) return *cached;
  const ExchangeEntry* entry = find_exchange(exchange_id);
  const ExchangeHealth status = entry ? probe_entry(*entry, symbol, stop) : ExchangeHealth{};
  std::lock_guard lk(mu_);
  status_cache_.insert_or_assign(std::move(key), Stored{status, clock_.mono_ms()});
  return status;
}

}  // namespace velmora::exchange

namespace velmora::json {

Value Codec<exchange::ExchangeHealth>::write(const exchange::ExchangeHealth& h) {
  auto price = [](const std::optional<double>& p) { return p && std::isfinite(*p) ? Value(*p) : Value(nullptr); };
  return Value{{"healthy", h.healthy},
               {"latencyMs", h.latency_ms ? Value(*h.latency_ms) : Value(nullptr)},
               {"spotPrice", price(h.spot_price)},
               {"futuresPrice", price(h.futures_price)}};
}

}  // namespace velmora::json
