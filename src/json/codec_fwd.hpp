#pragma once
#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace velmora::json {

// The JSON value that crosses the command seam and the records' readers; member order is kept.
using Value = nlohmann::ordered_json;

// Each record or enum type specialises this with
//   static Result<T> read(const Value&);   // the reader's message on refusal
//   static Result<T> read_in(In);          // the same reader over a Value or stored text
//   static Value write(const T&);
// json/codec.hpp declares records, enums and tagged variants so that these come for free.
template <class T>
struct Codec;

}  // namespace velmora::json
