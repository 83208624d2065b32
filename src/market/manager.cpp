#include "market/manager.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace velmora::market {

platform::HttpClientOptions market_client_options() {
  platform::HttpClientOptions o;
  o.timeout = std::chrono::seconds(8);
  return o;
}

MarketManager::MarketManager(const platform::Clock& clock, platform::HttpClientOptions http)
    : clock_(clock), http_(std::move(http)) {}

Result<BtcMacro> MarketManager::refresh_macro(std::string_view base, std::stop_token stop) {
  {
    std::lock_guard lk(macro_mu_);
    if (auto fresh = client::fresh_entry(macro_cache_, kMacroMaxAgeMs, clock_)) return std::move(*fresh);
  }
  auto macro = client::fetch_btc_macro(http_, base, stop);
  if (!macro) return macro;
  std::lock_guard lk(macro_mu_);
  macro_cache_ = CachedEntry<BtcMacro>{*macro, clock_.mono_ms()};
  return macro;
}

std::optional<std::vector<FundingRate>> MarketManager::funding_rates(std::string_view base,
                                                                     std::optional<std::string_view> token,
                                                                     std::stop_token stop) {
  if (!token) return std::nullopt;
  {
    std::lock_guard lk(funding_mu_);
    if (auto fresh = client::fresh_entry(funding_cache_, kFundingMaxAgeMs, clock_)) return std::move(*fresh);
  }
  auto reply = client::fetch_funding_rates(http_, base, *token, stop);
  if (!reply || !reply->usable()) return std::nullopt;
  if (!reply->stale) {
    std::lock_guard lk(funding_mu_);
    funding_cache_ = CachedEntry<std::vector<FundingRate>>{reply->rates, clock_.mono_ms()};
  }
  return std::move(reply->rates);
}

std::optional<DepthAnalysis> MarketManager::depth(std::string_view base, std::optional<std::string_view> token,
                                                  DepthMarket market, std::string_view symbol, std::stop_token stop) {
  if (!token) return std::nullopt;
  DepthKey key{market, std::string(symbol)};
  {
    std::lock_guard lk(depth_mu_);
    if (auto it = depth_cache_.find(key); it != depth_cache_.end())
      if (client::age_ms(it->second.fetched_at, clock_) < kDepthMaxAgeMs) return it->second.value;
  }
  auto reply = depth_with_fallback(*this, base, *token, market, symbol, stop);
  if (!reply) return std::nullopt;
  std::lock_guard lk(depth_mu_);
  depth_cache_.insert_or_assign(std::move(key), CachedEntry<DepthAnalysis>{*reply, clock_.mono_ms()});
  return std::move(*reply);
}

bool MarketManager::spot_depth_fallback_recent() const {
  std::lock_guard lk(fallback_mu_);
  return spot_depth_fallback_at_ &&
         client::age_ms(*spot_depth_fallback_at_, clock_) / 1000 < kSpotDepthFallbackSeconds;
}

void MarketManager::note_market_param_ignored() {
  std::lock_guard lk(fallback_mu_);
  spot_depth_fallback_at_ = clock_.mono_ms();
}

bool depth_source_matches(DepthMarket market, std::string_view source) {
  return source.empty() || source.find("." + std::string(to_string(market)) + ".") != std::string_view::npos;
}

Result<DepthAnalysis> depth_with_fallback(MarketManager& manager, std::string_view base, std::string_view token,
                                          DepthMarket market, std::string_view symbol, std::stop_token stop) {
  if (manager.spot_depth_fallback_recent())
    return client::fetch_depth(manager.client(), base, token, symbol, std::nullopt, stop);
  auto warn_and_mark = [&] {
    std::fputs(fmt::format("depth: server does not support market= (asked {} for {}); using its futures default "
                           "for {} min\n",
                           to_string(market), symbol, kSpotDepthFallbackSeconds / 60)
                   .c_str(),
               stderr);
    manager.note_market_param_ignored();
  };
  auto reply = client::fetch_depth(manager.client(), base, token, symbol, market, stop);
  if (!reply && reply.error() == "liquidityRefused|400") {
    reply = client::fetch_depth(manager.client(), base, token, symbol, std::nullopt, stop);
    warn_and_mark();
    return reply;
  }
  if (reply && !depth_source_matches(market, reply->source)) warn_and_mark();
  return reply;
}

}  // namespace velmora::market
