#pragma once
// What a venue's description of an API key is reduced to before the vault's policy judges it.

namespace velmora::exchange {

struct KeyFlags {
  bool trade = false;     // may trade futures
  bool withdraw = false;  // may withdraw funds
  bool transfer = false;  // may move funds between accounts
  bool operator==(const KeyFlags&) const = default;
};

}  // namespace velmora::exchange
