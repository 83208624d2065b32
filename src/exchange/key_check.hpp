#pragma once
// Asking a key's own exchange what the key may do, before the vault keeps it or when a stored key is checked
// again. Binance is asked with the system's own requests, the adapter venues through the adapter's client.
// Nothing is cached and nothing stored here.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "exchange/key_flags.hpp"
#include "exchange/providers/binance_http.hpp"
#include "json/codec.hpp"
#include "util/result.hpp"
#include "vault/credential.hpp"
#include "vault/key_policy.hpp"

namespace velmora::exchange {

class ExchangeManager;

// On Binance's production spot host (the test environment has no such record).
inline constexpr std::string_view kApiRestrictionsPath = "/sapi/v1/account/apiRestrictions";

using KeyCheck = vault::CredentialFlags;
using vault::KeyRestrictions;

struct KeyVerdict {
  enum class Class : std::uint8_t { Accepted, Refused, Failed };
  Class kind = Class::Failed;
  KeyCheck check;    // Accepted only
  std::string code;  // Refused and Failed only

  static KeyVerdict accepted(KeyCheck c) { return {Class::Accepted, c, {}}; }
  static KeyVerdict refused(std::string code) { return {Class::Refused, {}, std::move(code)}; }
  static KeyVerdict failed(std::string code) { return {Class::Failed, {}, std::move(code)}; }
};

// The Binance restrictions reply: members other than these are skipped.
struct ApiRestrictions {
  bool enable_withdrawals = false;
  bool enable_internal_transfer = false;
  bool permits_universal_transfer = false;
  std::optional<bool> enable_futures;
  std::optional<bool> ip_restrict;
  std::optional<std::int64_t> create_time;
};

// The restrictions of a readable reply: absent futures counts as allowed; a creation time of 0 as none.
KeyRestrictions restrictions_of(const ApiRestrictions& raw);

// A refusing reply (400 or 401) of the restrictions request: a timestamp outside the window is no verdict on the
// key, every other refusal is.
providers::binance_http::BinanceError key_check_error(std::uint16_t status, std::string_view body);

// Failed "keyRejected|<detail>" for InvalidCredentials, else "keyCheckUnavailable".
KeyVerdict verdict_of_error(const providers::binance_http::BinanceError& error);

KeyVerdict verify_key(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                      std::stop_token stop = {});

// The credential with the check's facts written into it, or the verdict's code.
Result<vault::ExchangeCredential> verify_credential(ExchangeManager& manager, vault::ExchangeCredential credential,
                                                    std::stop_token stop = {});

}  // namespace velmora::exchange

namespace velmora::json {

template <>
struct Codec<exchange::ApiRestrictions> : RecordCodec<exchange::ApiRestrictions> {
  using T = exchange::ApiRestrictions;
  static constexpr std::string_view kName = "ApiRestrictions";
  static constexpr auto kFields = std::tuple{required("enableWithdrawals", &T::enable_withdrawals),
                                             required("enableInternalTransfer", &T::enable_internal_transfer),
                                             required("permitsUniversalTransfer", &T::permits_universal_transfer),
                                             defaulted("enableFutures", &T::enable_futures),
                                             defaulted("ipRestrict", &T::ip_restrict),
                                             defaulted("createTime", &T::create_time)};
};

}  // namespace velmora::json
