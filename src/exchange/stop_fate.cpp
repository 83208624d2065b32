#include "exchange/stop_fate.hpp"

#include "exchange/protective.hpp"
#include "exchange/venue/spec.hpp"
#include "platform/tasks.hpp"
#include "vault/credential.hpp"

namespace velmora::exchange::orders {

namespace {

using Kind = bh::BinanceError::Kind;

bool not_found(const bh::BinanceError& e) { return e.kind == Kind::Rejected && e.code == -2013; }

}  // namespace

StopFate fate_of(const bh::BinanceResult<std::string>& status) {
  if (!status) return not_found(status.error()) ? StopFate::NotFired : StopFate::Undecided;
  const std::string& s = *status;
  return s == "FINISHED" || s == "TRIGGERED" || s == "TRIGGERING" ? StopFate::Fired : StopFate::NotFired;
}

StopFate stop_fate(ExchangeManager& manager, const vault::ExchangeCredential& credential, std::string_view symbol,
                   std::int64_t id, std::stop_token stop) {
  // Binance's own read waits for its read side already; the venues answer "not found" at once.
  const bool waits = venue::adapter::is_supported(credential.exchange_id);
  for (std::size_t round = 0;; ++round) {
    const auto status = algo_status(manager, credential, symbol, id, stop);
    if (status || !not_found(status.error()) || !waits || round == kReadSideWaits.size()) return fate_of(status);
    if (!platform::Runtime::sleep_for(stop, kReadSideWaits[round])) return StopFate::Undecided;
  }
}

bool refusal_says_no_position(const bh::BinanceError& error, std::string_view exchange_id) {
  if (error.kind != Kind::Rejected) return false;
  if (exchange_id == "bybit") return true;
  if (error.msg.find("no open position") != std::string::npos) return true;
  return exchange_id == "okx" && error.msg.find("okx 51169") != std::string::npos;
}

bool placement_lost(const bh::BinanceError& error) {
  return (error.kind == Kind::Unknown || error.kind == Kind::NetworkUnavailable) && !unconfirmed_key(error);
}

}  // namespace velmora::exchange::orders
