#include "bot/engine/live_id.hpp"

namespace velmora::bot::engine::live {

std::string client_order_id(std::string_view text) {
  std::string id = "vq";
  for (const char c : text) {
    if (id.size() == 36) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) id += c;
  }
  return id;
}

}  // namespace velmora::bot::engine::live
