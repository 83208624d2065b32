#include "shell/gtk/gio_opener.hpp"

#include <gio/gio.h>

namespace velmora::shell::gtk {

Status GioUrlOpener::open(const std::string& target) {
  GError* err = nullptr;
  std::string uri = target;
  if (target.starts_with('/')) {
    char* u = g_filename_to_uri(target.c_str(), nullptr, &err);
    if (!u) {
      std::string msg = err->message;
      g_error_free(err);
      return fail(msg);
    }
    uri = u;
    g_free(u);
  }
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "failed to open " + target;
    if (err) g_error_free(err);
    return fail(msg);
  }
  return {};
}

}  // namespace velmora::shell::gtk
