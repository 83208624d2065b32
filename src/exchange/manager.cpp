#include "exchange/manager.hpp"

#include <cmath>
#include <limits>

#include "exchange/providers/binance_http.hpp"
#include "exchange/providers/binance_symbols.hpp"
#include "exchange/providers/rest.hpp"
#include "platform/endpoint_override.hpp"
#include "util/text.hpp"

namespace velmora::exchange {
namespace {

std::uint32_t elapsed_ms(std::uint64_t start, const platform::Clock& clock) {
  const std::uint64_t now = clock.mono_ms();
  const std::uint64_t d = now > start ? now - start : 0;
  return d > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(d);
}

std::uint64_t age_seconds(std::uint64_t at, std::uint64_t now) { return (now > at ? now - at : 0) / 1000; }

}  // namespace

ExchangeListing listing_of(const ExchangeEntry& entry) {
  static constexpr std::string_view kVerified[] = {"binance"};
  return ExchangeListing{entry.id, entry.name, venue::adapter::venue_info(entry.id, kVerified),
                         entry.futures.has_value(), entry.spot.has_value()};
}

std::vector<ExchangeListing> list_exchanges() {
  std::vector<ExchangeListing> out;
  for (const ExchangeEntry& e : exchange_table()) out.push_back(listing_of(e));
  return out;
}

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
  if (age / 1000 > kStatusFreshSeconds) return std::nullopt;  // stale: treated as missing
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
  const std::uint64_t now = clock_.mono_ms();
  std::lock_guard lk(mu_);
  // Any caller can name any id and symbol, so entries past their use are dropped instead of kept forever.
  std::erase_if(status_cache_, [&](const auto& kv) { return age_seconds(kv.second.at, now) > kStatusFreshSeconds; });
  status_cache_.insert_or_assign(std::move(key), Stored{status, now});
  return status;
}

std::size_t ExchangeManager::status_cache_size() const {
  std::lock_guard lk(mu_);
  return status_cache_.size();
}

std::pair<ExchangeListing, ExchangeHealth> ExchangeManager::probe(const ExchangeEntry& entry, std::string_view symbol,
                                                                  std::stop_token stop) {
  return {listing_of(entry), fetch_status(entry.id, symbol, std::move(stop))};
}

std::vector<std::string> ExchangeManager::symbols(std::string_view exchange_id, bool futures, std::stop_token stop) {
  if (exchange_id != "binance") return {};
  const std::string key = futures ? "binance:futures" : "binance:spot";
  {
    std::lock_guard lk(symbols_mu_);
    if (const auto it = symbol_cache_.find(key);
        it != symbol_cache_.end() && age_seconds(it->second.at, clock_.mono_ms()) <= kSymbolsFreshSeconds)
      return it->second.symbols;
  }
  std::string body;
  if (futures) {
    auto reply = providers::binance_http::public_get(http_, "/fapi/v1/exchangeInfo", std::move(stop));
    if (!reply) return {};
    body = std::move(*reply);
  } else {
    const auto reply = http_.get(
        platform::endpoint_override(std::string(providers::binance_http::kSpotBase) +
                                    "/api/v3/exchangeInfo?permissions=SPOT"),
        {}, std::move(stop));
    if (!reply || reply->status >= 400) return {};
    body = text::to_valid_utf8(reply->body);
  }
  auto list = providers::binance_symbols::tradable_symbols(body, futures);
  if (!list || list->empty()) return {};
  std::lock_guard lk(symbols_mu_);
  symbol_cache_.insert_or_assign(key, SymbolList{*list, clock_.mono_ms()});
  return std::move(*list);
}

}  // namespace velmora::exchange
