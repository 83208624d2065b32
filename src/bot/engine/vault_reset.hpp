#pragma once
#include <cstdint>
#include <string_view>

namespace velmora::lib {
class App;
}

namespace velmora::bot::engine {

// When the vault was last reset (or a key replaced) while trading live, in ms; 0 for none and
// for every failure. Live positions opened at or before it are held back. Read afresh each call.
std::uint64_t read_vault_reset_live_at(const lib::App& app);

// The stored text: an unsigned decimal with white space around it and one optional "+";
// anything else, or more than 64 bits, is 0.
std::uint64_t parse_vault_reset(std::string_view text);

}  // namespace velmora::bot::engine
