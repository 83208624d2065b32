#pragma once
#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace velmora::json {

// The JSON value that crosses the command seam and the records' readers; member order is kept.
using Value = nlohmann::ordered_json;

// Each record or enum type specialises this with
//   static Result<T> read(const Value&);   // the reader's message on refusal
//   static Value write(const T&);
template <class T>
struct Codec;

}  // namespace velmora::json
