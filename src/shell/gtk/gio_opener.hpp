#pragma once
#include "platform/url_opener.hpp"

namespace velmora::shell::gtk {

// Hands an address, or a local path, to the desktop's default handler through GIO (no command line involved).
class GioUrlOpener final : public platform::UrlOpener {
 public:
  Status open(const std::string& target) override;
};

}  // namespace velmora::shell::gtk
