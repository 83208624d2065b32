#pragma once
// The eight venues that can place real orders, as data: how each takes isolated margin, protective stops and
// client ids, and what the exchange list shows of it.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "json/codec.hpp"

namespace velmora::exchange::venue::adapter {

enum class IsolatedStyle : std::uint8_t { SetMode, PerOrder, ViaLeverage, NotOffered };
enum class StopStyle : std::uint8_t { ClosesPosition, ReduceOnlyFullSize };
enum class StopMoveStyle : std::uint8_t { StopBeside, InPlace, PlaceThenCancel };
enum class KeyFields : std::uint8_t { KeySecret, KeySecretPassphrase };
enum class ClientIdStyle : std::uint8_t { Plain, TPrefixed, Numeric };
enum class MarginCurrency : std::uint8_t { Usdt, Usdc, Usd };
enum class VenueVerification : std::uint8_t { Verified, NotVerified, PaperOnly };

struct VenueSpec {
  std::optional<std::string_view> testnet_note;  // present: the venue has a test environment
  std::string_view id;
  std::string_view display_name;
  IsolatedStyle isolated = IsolatedStyle::SetMode;
  MarginCurrency margin = MarginCurrency::Usdt;
  StopMoveStyle stop_move = StopMoveStyle::StopBeside;
  ClientIdStyle client_id_style = ClientIdStyle::Plain;
  StopStyle stop = StopStyle::ClosesPosition;
  bool take_profit = true;
  KeyFields key_fields = KeyFields::KeySecret;
  bool hedge_mode = true;
  // Every order the application places is listed with the client id it went out under: one listed without any
  // is someone else's.
  bool lists_client_ids = false;
};

struct VenueCapabilities {
  KeyFields key_fields = KeyFields::KeySecret;
  StopStyle stop = StopStyle::ClosesPosition;
  StopMoveStyle stop_move = StopMoveStyle::StopBeside;
  IsolatedStyle isolated = IsolatedStyle::SetMode;
  bool testnet = false;
  bool operator==(const VenueCapabilities&) const = default;
};

struct VenueInfo {
  MarginCurrency margin = MarginCurrency::Usdt;
  VenueVerification live = VenueVerification::NotVerified;
  std::optional<VenueCapabilities> orders;
  bool operator==(const VenueInfo&) const = default;
};

std::span<const VenueSpec> venue_table();

// The row whose id equals the text exactly ("binance" included), or none.
const VenueSpec* venue_spec(std::string_view id);

// Exactly the seven venues traded through the multi-exchange client; false for "binance".
bool is_supported(std::string_view id);

// The venue part of an exchange-list entry: the eight venues and the paper-only exchanges; none otherwise.
std::optional<VenueInfo> venue_info(std::string_view id, std::span<const std::string_view> verified);

}  // namespace velmora::exchange::venue::adapter

namespace velmora::json {

template <>
struct Codec<exchange::venue::adapter::IsolatedStyle> : UnitEnumCodec<exchange::venue::adapter::IsolatedStyle> {
  static constexpr std::array<std::string_view, 4> kNames{"setMode", "perOrder", "viaLeverage", "notOffered"};
};
template <>
struct Codec<exchange::venue::adapter::StopStyle> : UnitEnumCodec<exchange::venue::adapter::StopStyle> {
  static constexpr std::array<std::string_view, 2> kNames{"closesPosition", "reduceOnlyFullSize"};
};
template <>
struct Codec<exchange::venue::adapter::StopMoveStyle> : UnitEnumCodec<exchange::venue::adapter::StopMoveStyle> {
  static constexpr std::array<std::string_view, 3> kNames{"stopBeside", "inPlace", "placeThenCancel"};
};
template <>
struct Codec<exchange::venue::adapter::KeyFields> : UnitEnumCodec<exchange::venue::adapter::KeyFields> {
  static constexpr std::array<std::string_view, 2> kNames{"keySecret", "keySecretPassphrase"};
};
template <>
struct Codec<exchange::venue::adapter::MarginCurrency> : UnitEnumCodec<exchange::venue::adapter::MarginCurrency> {
  static constexpr std::array<std::string_view, 3> kNames{"USDT", "USDC", "USD"};
};
template <>
struct Codec<exchange::venue::adapter::VenueVerification>
    : UnitEnumCodec<exchange::venue::adapter::VenueVerification> {
  static constexpr std::array<std::string_view, 3> kNames{"verified", "notVerified", "paperOnly"};
};

template <>
struct Codec<exchange::venue::adapter::VenueCapabilities> : RecordCodec<exchange::venue::adapter::VenueCapabilities> {
  using T = exchange::venue::adapter::VenueCapabilities;
  static constexpr std::string_view kName = "VenueCapabilities";
  static constexpr auto kFields =
      std::tuple{required("keyFields", &T::key_fields), required("stop", &T::stop), required("stopMove", &T::stop_move),
                 required("isolated", &T::isolated), required("testnet", &T::testnet)};
};

template <>
struct Codec<exchange::venue::adapter::VenueInfo> : RecordCodec<exchange::venue::adapter::VenueInfo> {
  using T = exchange::venue::adapter::VenueInfo;
  static constexpr std::string_view kName = "VenueInfo";
  static constexpr auto kFields =
      std::tuple{required("margin", &T::margin), required("live", &T::live), required("orders", &T::orders)};
};

}  // namespace velmora::json
