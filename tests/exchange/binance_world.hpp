#pragma once
// The shared fake Binance with a clean client state for each test, and no venue adapter installed (a backend
// assembled by an earlier test in the process installs one for the whole process).
#include <gtest/gtest.h>

#include "exchange/manager.hpp"
#include "exchange/providers/binance_http.hpp"
#include "exchange/venue/adapter.hpp"
#include "fakes/exchange_prices.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::testing {

inline vault::ExchangeCredential credential(std::string exchange, std::string key, std::string secret,
                                            vault::KeyType type = vault::KeyType::Hmac, std::string label = "main") {
  vault::ExchangeCredential c;
  c.exchange_id = std::move(exchange);
  c.label = std::move(label);
  c.api_key = platform::SecretString(key);
  c.api_secret = platform::SecretString(secret);
  c.key_type = type;
  return c;
}

class BinanceWorld : public ::testing::Test {
 protected:
  using BinanceError = providers::binance_http::BinanceError;
  using Kind = BinanceError::Kind;
  static constexpr const char* kFutures = fakes::FakeBinance::kFutures;
  static constexpr const char* kSpot = fakes::FakeBinance::kSpot;

  BinanceWorld() : binance(fakes::ExchangePrices::shared().binance()), installed_adapter(venue::venue_adapter()) {
    venue::install_venue_adapter(nullptr);
    ::unsetenv("VELMORA_BINANCE_FUTURES_BASE");
    binance.reset();
    binance.add_hmac_key("hmac-key", "hmac-secret");
    providers::binance_http::reset_state();
    providers::binance_http::use_clock(nullptr);
  }
  ~BinanceWorld() override {
    binance.reset();
    providers::binance_http::reset_state();
    providers::binance_http::use_clock(nullptr);
    venue::install_venue_adapter(installed_adapter);
  }

  std::size_t count(const char* host, std::string_view method, std::string_view path) const {
    return binance.requests(host, method, path).size();
  }

  fakes::FakeBinance& binance;
  std::shared_ptr<venue::VenueAdapter> installed_adapter;
  vault::ExchangeCredential hmac = credential("binance", "hmac-key", "hmac-secret");
  ExchangeManager manager;
};

}  // namespace velmora::exchange::testing
