#include "exchange/venue/spec.hpp"

#include <algorithm>
#include <array>

namespace velmora::exchange::venue::adapter {
namespace {

using I = IsolatedStyle;
using S = StopStyle;
using M = StopMoveStyle;
using K = KeyFields;
using C = ClientIdStyle;
using Cur = MarginCurrency;

constexpr std::array<VenueSpec, 8> kVenues{{
    {"Binance testnet (testnet.binancefuture.com)", "binance", "Binance", I::SetMode, Cur::Usdt, M::StopBeside,
     C::Plain, S::ClosesPosition, true, K::KeySecret, true},
    {"Bybit testnet (api-testnet.bybit.com)", "bybit", "Bybit", I::SetMode, Cur::Usdt, M::InPlace, C::Plain,
     S::ClosesPosition, true, K::KeySecret, true},
    {"OKX demo trading (same host, x-simulated-trading: 1)", "okx", "OKX", I::PerOrder, Cur::Usdt, M::InPlace,
     C::Plain, S::ClosesPosition, true, K::KeySecretPassphrase, true},
    {"Bitget demo trading (demo API key, paptrading: 1)", "bitget", "Bitget", I::SetMode, Cur::Usdt,
     M::PlaceThenCancel, C::Plain, S::ClosesPosition, true, K::KeySecretPassphrase, true},
    {"Gate testnet (fx-api-testnet.gateio.ws, test API key)", "gate", "Gate", I::ViaLeverage, Cur::Usdt,
     M::PlaceThenCancel, C::TPrefixed, S::ReduceOnlyFullSize, true, K::KeySecret, true, true},
    {"BingX VST demo (open-api-vst.bingx.com)", "bingx", "BingX", I::SetMode, Cur::Usdt, M::PlaceThenCancel, C::Plain,
     S::ClosesPosition, true, K::KeySecret, true},
    {"WOO X staging (api.staging.woox.io)", "woo", "WOO X", I::PerOrder, Cur::Usdt, M::PlaceThenCancel, C::Numeric,
     S::ReduceOnlyFullSize, true, K::KeySecret, true, true},
    {"Deribit testnet (test.deribit.com)", "deribit", "Deribit", I::NotOffered, Cur::Usdc, M::PlaceThenCancel,
     C::Plain, S::ReduceOnlyFullSize, true, K::KeySecret, false, true},
}};

struct PaperOnly {
  std::string_view id;
  MarginCurrency margin;
};
constexpr std::array<PaperOnly, 7> kPaperOnly{{{"htx", Cur::Usdt},
                                               {"phemex", Cur::Usdt},
                                               {"coinex", Cur::Usdt},
                                               {"bitfinex", Cur::Usdt},
                                               {"kucoinfutures", Cur::Usdt},
                                               {"hyperliquid", Cur::Usdc},
                                               {"krakenfutures", Cur::Usd}}};

}  // namespace

std::span<const VenueSpec> venue_table() { return kVenues; }

const VenueSpec* venue_spec(std::string_view id) {
  for (const VenueSpec& v : kVenues)
    if (v.id == id) return &v;
  return nullptr;
}

bool is_supported(std::string_view id) { return id != "binance" && venue_spec(id) != nullptr; }

std::optional<VenueInfo> venue_info(std::string_view id, std::span<const std::string_view> verified) {
  if (const VenueSpec* v = venue_spec(id)) {
    const bool is_verified = std::find(verified.begin(), verified.end(), id) != verified.end();
    return VenueInfo{v->margin, is_verified ? VenueVerification::Verified : VenueVerification::NotVerified,
                     VenueCapabilities{v->key_fields, v->stop, v->stop_move, v->isolated, v->testnet_note.has_value()}};
  }
  for (const PaperOnly& p : kPaperOnly)
    if (p.id == id) return VenueInfo{p.margin, VenueVerification::PaperOnly, std::nullopt};
  return std::nullopt;
}

}  // namespace velmora::exchange::venue::adapter
