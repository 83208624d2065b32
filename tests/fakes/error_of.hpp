#pragma once
#include <string>

#include "util/result.hpp"

namespace velmora::fakes {

// The error text of a result, or "no error": comparable in an EXPECT without touching an absent error.
template <class T>
std::string error_of(const std::expected<T, Error>& r) {
  return r ? "no error" : r.error();
}

}  // namespace velmora::fakes
