/*
 * Words the refusals for out-of-range integers and wrong array lengths, and passes each to
 * fail_at, which adds the position.
 */
#include "json/codec.hpp"

#include <fmt/format.h>

namespace velmora::json::detail {

std::unexpected<Error> int_out_of_range(const In& in, std::string_view expected) {
  return fail_at(in, fmt::format("invalid value: {}, expected {}", in.found(), expected));
}

std::unexpected<Error> invalid_length(const In& at, std::size_t n, std::string_view expected) {
  return fail_at(at, fmt::format("invalid length {}, expected {}", n, expected));
}

// With fields = 1 the text ends "with 1 element", with 3 "with 3 elements".
std::unexpected<Error> too_short(const In& at, std::size_t n, const RecordName& rn, std::size_t fields) {
  return invalid_length(at, n, fmt::format("{} with {} element{}", rn.text(), fields, fields == 1 ? "" : "s"));
}

}  // namespace velmora::json::detail
