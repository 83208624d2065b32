#pragma once
// Secret texts in JSON: read from a string into a wiped buffer, and written as a JSON string into one.
#include <string_view>

#include "json/shape.hpp"
#include "platform/secret.hpp"

namespace velmora::json {

// A secret text read from a JSON string. Writing puts it into a Value: only for a Value the caller wipes.
template <>
struct Codec<platform::SecretString> : CodecBase<platform::SecretString> {
  static Result<platform::SecretString> read_in(In in) {
    if (in.kind() != Kind::String) return invalid_type(in, "a string");
    return platform::SecretString(in.str());
  }
  static Value write(const platform::SecretString& v) { return std::string(v.view()); }
  static shape::Type describe(shape::Registry&) { return shape::Type{shape::Kind::String}; }
};

// Appends `text` as a JSON string, quoted and escaped as to_text writes it (the text is valid UTF-8).
void append_quoted(platform::SecretBytes& out, std::string_view text);

}  // namespace velmora::json
