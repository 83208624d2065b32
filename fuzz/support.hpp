#pragma once
// What every fuzz target shares: a check that stops the run with the failing fact, and the
// shape of the JSON reader's refusals.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::fuzz {

// Prints what broke and aborts, so libFuzzer keeps the input as a crash.
void require(bool ok, std::string_view what, std::string_view detail = {});

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// True when `message` is one the strict text reader or a record reader gives. Read from text, it
// ends in " at line L column C"; read from a parsed value, it has no place.
bool is_reader_message(std::string_view message, bool from_text);

}  // namespace velmora::fuzz
