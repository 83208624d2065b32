#pragma once
#include <string>

#include "util/result.hpp"

namespace velmora::platform {

// Hands a URL or a path to the system's default handler.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Status open(const std::string& target) = 0;
};

// Runs xdg-open with the target as its one argument (no shell), without waiting for the handler.
class XdgUrlOpener final : public UrlOpener {
 public:
  Status open(const std::string& target) override;
};

}  // namespace velmora::platform
