#pragma once
#include <optional>
#include <string>

namespace velmora::bot::engine {

// A refusal: a fixed lowerCamel reason the front end translates, and an optional detail.
struct Skip {
  std::string reason;
  std::optional<std::string> detail;
  bool operator==(const Skip&) const = default;

  // "reason|detail", or the reason alone.
  std::string text() const { return detail ? reason + "|" + *detail : reason; }
};

}  // namespace velmora::bot::engine
