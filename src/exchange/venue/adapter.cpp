#include "exchange/venue/adapter.hpp"

#include <mutex>

namespace velmora::exchange::venue {
namespace {

using providers::binance_http::BinanceError;
using providers::binance_http::BinanceResult;
using providers::binance_http::failure;

class Unavailable final : public VenueAdapter {
 public:
  BinanceResult<AccountSnapshot> account_snapshot(ExchangeManager&, const vault::ExchangeCredential&,
                                                  std::stop_token) override {
    return failure(setup_failed());
  }
  BinanceResult<SymbolRules> symbol_rules(ExchangeManager&, const vault::ExchangeCredential&, std::string_view,
                                          std::stop_token) override {
    return failure(setup_failed());
  }
  std::string client_order_id(std::string_view, std::string_view id) const override { return std::string(id); }

 private:
  static BinanceError setup_failed() { return BinanceError::rejected(0, "venue setup failed"); }
};

std::mutex g_mu;
std::shared_ptr<VenueAdapter> g_adapter;

}  // namespace

BinanceResult<KeyFlags> VenueAdapter::key_flags(ExchangeManager&, const vault::ExchangeCredential&, std::stop_token) {
  return failure(BinanceError::rejected(0, "venue setup failed"));
}

std::shared_ptr<VenueAdapter> venue_adapter() {
  static const auto stand_in = std::make_shared<Unavailable>();
  std::lock_guard lk(g_mu);
  return g_adapter ? g_adapter : stand_in;
}

void install_venue_adapter(std::shared_ptr<VenueAdapter> adapter) {
  std::lock_guard lk(g_mu);
  g_adapter = std::move(adapter);
}

}  // namespace velmora::exchange::venue
