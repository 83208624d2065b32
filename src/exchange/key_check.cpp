#include "exchange/key_check.hpp"

#include "app/env.hpp"
#include "exchange/manager.hpp"
#include "exchange/providers/binance_auth.hpp"
#include "exchange/venue.hpp"
#include "exchange/venue/adapter.hpp"
#include "json/text.hpp"
#include "platform/endpoint_override.hpp"
#include "util/text.hpp"

namespace velmora::exchange {
namespace {

namespace bh = providers::binance_http;
using bh::BinanceError;
using bh::BinanceResult;
using bh::failure;

KeyVerdict verdict_of(const Result<vault::CredentialFlags>& judged) {
  if (!judged) return KeyVerdict::refused(judged.error());
  return KeyVerdict::accepted(*judged);
}

// The restrictions record on the spot host. Sent past the back-off, and its 429 or 418 starts none: the user
// is waiting on this answer and a refusal here says nothing about the order endpoints.
BinanceResult<KeyRestrictions> production_restrictions(const platform::HttpClient& http,
                                                       const vault::ExchangeCredential& credential,
                                                       std::stop_token stop) {
  bh::resync_clock(http, stop);
  const std::string query = bh::ensure_recv_window("timestamp=" + std::to_string(bh::server_now_ms()));
  auto signature = providers::binance_auth::sign(credential.key_type, credential.api_secret.view(), query);
  if (!signature) return failure(std::move(signature.error()));
  platform::HttpRequest req;
  req.url = platform::endpoint_override(std::string(bh::kSpotBase) + std::string(kApiRestrictionsPath)) + "?" +
            query + "&signature=" + *signature;
  req.headers = {{"X-MBX-APIKEY", std::string(credential.api_key.view())}};
  const auto reply = http.send(req, std::move(stop));
  if (!reply) return failure(BinanceError::network_unavailable());
  if (reply->status == 400 || reply->status == 401)
    return failure(key_check_error(static_cast<std::uint16_t>(reply->status), text::to_valid_utf8(reply->body)));
  if (reply->status != 200) return failure(BinanceError::network_unavailable());
  const auto raw = json::read_text<ApiRestrictions>(text::to_valid_utf8(reply->body));
  if (!raw) return failure(BinanceError::network_unavailable());
  return restrictions_of(*raw);
}

// The test environment has no restrictions record: a key that reads the futures account passes as trade-only.
BinanceResult<KeyRestrictions> test_environment_restrictions(const platform::HttpClient& http,
                                                             const vault::ExchangeCredential& credential,
                                                             std::stop_token stop) {
  bh::resync_clock(http, stop);
  auto account = providers::binance_auth::futures_account(http, credential, std::move(stop));
  if (!account) return failure(std::move(account.error()));
  return KeyRestrictions{.created_at = std::nullopt, .withdrawals = false, .transfer = false, .futures = true,
                         .ip_restrict = std::nullopt};
}

KeyVerdict verify_binance(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                          std::stop_token stop) {
  // Decided on the built-in address, before any test redirection of hosts.
  const bool production = bh::futures_base_url() == bh::kFuturesProductionBase;
  auto restrictions = production ? production_restrictions(manager.client(), credential, std::move(stop))
                                 : test_environment_restrictions(manager.client(), credential, std::move(stop));
  if (!restrictions) return verdict_of_error(restrictions.error());
  return verdict_of(vault::key_permission_policy_for_restrictions(*restrictions));
}

KeyVerdict verify_venue(ExchangeManager& manager, const vault::ExchangeCredential& credential,
                        std::stop_token stop) {
  auto flags = venue::venue_adapter()->key_flags(manager, credential, std::move(stop));
  if (!flags) return verdict_of_error(flags.error());
  return verdict_of(vault::key_permission_policy(flags->trade, flags->withdraw, flags->transfer));
}

}  // namespace

KeyRestrictions restrictions_of(const ApiRestrictions& raw) {
  KeyRestrictions r;
  // A negative time is no creation time either.
  if (raw.create_time && *raw.create_time > 0) r.created_at = static_cast<std::uint64_t>(*raw.create_time);
  r.withdrawals = raw.enable_withdrawals;
  r.transfer = raw.enable_internal_transfer || raw.permits_universal_transfer;
  r.futures = raw.enable_futures.value_or(true);
  r.ip_restrict = raw.ip_restrict;
  return r;
}

BinanceError key_check_error(std::uint16_t status, std::string_view body) {
  BinanceError c = bh::classify_error(status, body);
  if (c.kind == BinanceError::Kind::InvalidCredentials) return c;
  if (c.kind == BinanceError::Kind::Rejected) {
    if (c.code == -1021) return BinanceError::network_unavailable();
    return BinanceError::invalid_credentials(c.code, std::move(c.msg));
  }
  return BinanceError::invalid_credentials(0, "HTTP " + std::to_string(status));
}

KeyVerdict verdict_of_error(const BinanceError& error) {
  if (error.kind != BinanceError::Kind::InvalidCredentials) return KeyVerdict::failed("keyCheckUnavailable");
  const std::string detail = error.code != 0 ? std::to_string(error.code) + ": " + error.msg : error.msg;
  return KeyVerdict::failed("keyRejected|" + detail);
}

KeyVerdict verify_key(ExchangeManager& manager, const vault::ExchangeCredential& credential, std::stop_token stop) {
  if (credential.exchange_id == "binance") return verify_binance(manager, credential, std::move(stop));
  if (!venue::multi::is_supported(credential.exchange_id))
    return KeyVerdict::failed("keyExchangeUnverified|" + credential.exchange_id);
  // The venues sign with HMAC only; a PEM block would be used as an HMAC key and fail at the exchange.
  if (credential.api_secret.view().find("PRIVATE KEY") != std::string_view::npos)
    return KeyVerdict::refused("keyRsaUnsupported");
  return verify_venue(manager, credential, std::move(stop));
}

Result<vault::ExchangeCredential> verify_credential(ExchangeManager& manager, vault::ExchangeCredential credential,
                                                    std::stop_token stop) {
  KeyVerdict v = verify_key(manager, credential, std::move(stop));
  if (v.kind != KeyVerdict::Class::Accepted) return fail(std::move(v.code));
  credential.exchange_created_at = v.check.exchange_created_at;
  credential.permission = v.check.permission;
  credential.ip_restricted = v.check.ip_restricted;
  return credential;
}

}  // namespace velmora::exchange
