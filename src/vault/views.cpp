/*
 * Copies the non-secret fields of credentials into views and judges from their dates and IP flag
 * whether a key needs attention.
 */
#include "vault/views.hpp"

#include <algorithm>

namespace velmora::vault {

ExchangeCredentialView credential_view(const ExchangeCredential& c, std::uint64_t now_ms) {
  constexpr std::uint64_t kDayMs = 86'400'000;
  ExchangeCredentialView v;
  v.exchange_id = c.exchange_id;
  v.label = c.label;
  v.permission = c.permission;
  v.has_passphrase = c.passphrase.has_value();
  v.added_at = c.added_at;
  v.updated_at = c.updated_at;
  v.key_type = c.key_type;
  v.exchange_created_at = c.exchange_created_at;
  v.ip_restricted = c.ip_restricted;

  std::uint64_t anchor = 0;
  // A creation time of 0 counts as unknown; the age then runs from the last update, or from the
  // adding when there was none.
  if (c.exchange_created_at && *c.exchange_created_at != 0) {
    anchor = *c.exchange_created_at;
    v.safety.age_from = AgeFrom::Exchange;
  } else {
    anchor = c.updated_at.value_or(c.added_at);
    v.safety.age_from = AgeFrom::Vault;
  }
  // Whole days, so 90 days and 23 hours is 90 and does not ask for rotation; 91 does. An unknown
  // or future start gives 0 and avoids unsigned wraparound.
  v.safety.age_days = (anchor == 0 || anchor > now_ms) ? 0 : (now_ms - anchor) / kDayMs;
  v.safety.rotate = v.safety.age_days > 90;
  // True only for a reported "no"; an unknown restriction raises no warning.
  v.safety.no_ip_restriction = c.ip_restricted == false;
  return v;
}

std::vector<ExchangeCredentialView> list_views(const std::vector<ExchangeCredential>& list, std::uint64_t now_ms) {
  std::vector<ExchangeCredentialView> out;
  out.reserve(list.size());
  for (const auto& c : list) {
    auto v = credential_view(c, now_ms);
    // Searches the views built so far: for exchanges A, B, A the flags are true, true, false.
    v.in_use = std::none_of(out.begin(), out.end(),
                            [&](const ExchangeCredentialView& e) { return e.exchange_id == c.exchange_id; });
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace velmora::vault
