/*
 * Turns the rights reported for a key into either trade-only flags or the first matching refusal.
 */
#include "vault/key_policy.hpp"

namespace velmora::vault {

Result<CredentialFlags> key_permission_policy_for_restrictions(const KeyRestrictions& r) {
  if (!r.futures) return fail("keyNoFutures");
  if (r.withdrawals) return fail("keyWithdrawEnabled");
  if (r.transfer) return fail("keyTransferEnabled");
  return CredentialFlags{r.created_at, KeyPermission::TradeOnly, r.ip_restrict};
}

Result<CredentialFlags> key_permission_policy(bool futures, bool withdrawals, bool transfers) {
  if (withdrawals) return fail("keyWithdrawEnabled");
  if (transfers) return fail("keyTransferEnabled");
  if (!futures) return fail("keyNoFutures");
  // Nothing was reported about age or IP restriction; both stay empty, and update_flags then keeps
  // the values already stored.
  return CredentialFlags{std::nullopt, KeyPermission::TradeOnly, std::nullopt};
}

}  // namespace velmora::vault
