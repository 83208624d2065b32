#pragma once
// Whether the rights an exchange reports for a key let the vault keep it: futures trading allowed,
// neither withdrawals nor transfers. The two entry points test in different orders on purpose.
#include <cstdint>
#include <optional>

#include "vault/manager.hpp"

namespace velmora::vault {

// The Binance restrictions record, reduced.
struct KeyRestrictions {
  std::optional<std::uint64_t> created_at;  // ms
  bool withdrawals = false;
  bool transfer = false;
  bool futures = false;
  std::optional<bool> ip_restrict;
  bool operator==(const KeyRestrictions&) const = default;
};

// Binance: "keyNoFutures", then "keyWithdrawEnabled", then "keyTransferEnabled"; else "tradeOnly" with the
// reported creation time and IP restriction.
Result<CredentialFlags> key_permission_policy_for_restrictions(const KeyRestrictions& r);

// Other exchanges: "keyWithdrawEnabled", then "keyTransferEnabled", then "keyNoFutures"; else "tradeOnly".
Result<CredentialFlags> key_permission_policy(bool futures, bool withdrawals, bool transfers);

}  // namespace velmora::vault
