/*
 * Plain records carry the data, and the codecs at the end bind each member to its JSON name. The
 * front end depends on those names and on the enum spellings, so a member added to a record also
 * needs an entry in its codec to be written.
 */
#pragma once
// What the front end sees of the vault: its status, and per credential a view without secrets plus a
// key-hygiene verdict.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "vault/credential.hpp"

namespace velmora::vault {

// Absent means nothing was found at the vault's path, Locked that something is there but not open
// in memory. Unlocked is decided from memory alone, without looking at the path.
enum class VaultState : std::uint8_t { Absent, Locked, Unlocked };

// The count is filled in only while unlocked; a 0 in the Locked state says nothing about what the
// file holds.
struct VaultStatus {
  VaultState state = VaultState::Absent;
  std::uint64_t credential_count = 0;
  std::uint64_t idle_timeout_minutes = 0;
};

// Which date the age was counted from: the exchange's own creation time, or the vault's record of
// the last update or adding.
enum class AgeFrom : std::uint8_t { Exchange, Vault };

struct KeyHygiene {
  bool no_ip_restriction = false;
  // 0 also stands for an unknown start date or one in the future, not just for a key less than a
  // day old.
  std::uint64_t age_days = 0;
  AgeFrom age_from = AgeFrom::Vault;
  // Derived from `age_days`, true from 91 days on.
  bool rotate = false;
};

struct ExchangeCredentialView {
  std::string exchange_id;
  std::string label;
  KeyPermission permission = KeyPermission::Unknown;
  // Tells that a passphrase exists without revealing it.
  bool has_passphrase = false;
  std::uint64_t added_at = 0;
  std::optional<std::uint64_t> updated_at;
  // Needs the whole list to decide, so list_views sets it and a single view leaves it false.
  bool in_use = false;
  KeyType key_type = KeyType::Hmac;
  std::optional<std::uint64_t> exchange_created_at;
  // Three states: restricted, unrestricted, or not known. Only the second sets
  // `no_ip_restriction`.
  std::optional<bool> ip_restricted;
  KeyHygiene safety;
};

// One view, "inUse" false; built without touching the secret members.
ExchangeCredentialView credential_view(const ExchangeCredential& c, std::uint64_t now_ms);

// The views in list order; the first credential of each exchange is the one in use.
std::vector<ExchangeCredentialView> list_views(const std::vector<ExchangeCredential>& list, std::uint64_t now_ms);

}  // namespace velmora::vault

namespace velmora::json {

template <>
struct Codec<vault::VaultState> : UnitEnumCodec<vault::VaultState> {
  // The names stand in the order of the enumerators, so reordering or extending VaultState means
  // changing this array and its size too.
  static constexpr std::array<std::string_view, 3> kNames{"absent", "locked", "unlocked"};
};

template <>
struct Codec<vault::AgeFrom> : UnitEnumCodec<vault::AgeFrom> {
  // Same rule of order: Exchange first, then Vault.
  static constexpr std::array<std::string_view, 2> kNames{"exchange", "vault"};
};

template <>
struct Codec<vault::VaultStatus> : RecordCodec<vault::VaultStatus> {
  using C = vault::VaultStatus;
  static constexpr std::string_view kName = "VaultStatus";
  static constexpr auto kFields = std::tuple{required("state", &C::state),
                                             required("credentialCount", &C::credential_count),
                                             required("idleTimeoutMinutes", &C::idle_timeout_minutes)};
};

template <>
struct Codec<vault::KeyHygiene> : RecordCodec<vault::KeyHygiene> {
  using C = vault::KeyHygiene;
  static constexpr std::string_view kName = "KeyHygiene";
  static constexpr auto kFields =
      std::tuple{required("noIpRestriction", &C::no_ip_restriction), required("ageDays", &C::age_days),
                 required("ageFrom", &C::age_from), required("rotate", &C::rotate)};
};

// Every member is written, absent values as null.
template <>
struct Codec<vault::ExchangeCredentialView> : RecordCodec<vault::ExchangeCredentialView> {
  using C = vault::ExchangeCredentialView;
  static constexpr std::string_view kName = "ExchangeCredentialView";
  // Holds both the stored permission and the nested `safety` verdict; the latter is written
  // through the KeyHygiene codec above.
  static constexpr auto kFields = std::tuple{
      required("exchangeId", &C::exchange_id),   required("label", &C::label),
      required("permission", &C::permission),    required("hasPassphrase", &C::has_passphrase),
      required("addedAt", &C::added_at),         required("updatedAt", &C::updated_at),
      required("inUse", &C::in_use),             required("keyType", &C::key_type),
      required("exchangeCreatedAt", &C::exchange_created_at),
      required("ipRestricted", &C::ip_restricted), required("safety", &C::safety)};
};

}  // namespace velmora::json
