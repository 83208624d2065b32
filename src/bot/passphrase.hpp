#pragma once
// The TradingView bot's passphrase: only a salted Argon2id hash is kept, in the PHC layout
// without its leading "$" ("argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>", 96 characters).
// Hashing takes 19 MiB and tens of milliseconds, so callers on a command or alert path use
// the *_blocking forms, which run the work on the runtime's pool for blocking work.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bot/records.hpp"
#include "platform/tasks.hpp"
#include "util/result.hpp"

namespace velmora::bot {

// 32 bytes of Argon2id version 19, or "tvPassphraseHashFailed" for parameters the function
// refuses (time 0, memory below 8 or below 8 per lane, lanes outside 1 to 16,777,215).
Result<std::vector<std::uint8_t>> argon2_hash_raw(std::span<const std::uint8_t> passphrase,
                                                  std::span<const std::uint8_t> salt, std::uint32_t memory_kib,
                                                  std::uint32_t time_cost, std::uint32_t parallelism);

// A fresh 16-byte salt each time; the passphrase is already trimmed by the caller.
Result<std::string> hash_passphrase(std::string_view passphrase);
Result<std::string> hash_passphrase_blocking(platform::Runtime& rt, std::string_view passphrase);

PassphraseCheck verify_passphrase_blocking(platform::Runtime& rt, const TvSettings& tv,
                                           std::optional<std::string_view> alert_passphrase);

// The passphrase members of a tradingview configuration about to be saved: an absent
// `passphrase` keeps the saved hash (and legacy members), a blank one removes them all, any
// other is hashed (at most 64 characters as typed: "tvPassphraseTooLong|64"). Hash members
// handed in by the front end are never taken; `passphrase` is always dropped.
Status settle_passphrase(platform::Runtime& rt, TvSettings& incoming, const TvSettings* saved);

}  // namespace velmora::bot

namespace velmora::bot::commands {

// Lower-case hexadecimal of the first n bytes (of all of them when the digest is shorter).
std::string hex_prefix(std::span<const std::uint8_t> digest, std::size_t n);

}  // namespace velmora::bot::commands
