// The small readers of outside text: backup folder names, the test endpoint list, the desk-id file,
// UTF-8 repair and trimming, Base64. Never a crash, and each keeps its promise on any input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "app/backup.hpp"
#include "fakes/temp_dir.hpp"
#include "link/desk.hpp"
#include "membership/client.hpp"
#include "platform/endpoint_override.hpp"
#include "support.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace {

using namespace velmora;
using fuzz::require;

void backup_names(std::string_view s) {
  if (auto at = app::backup::parse_stamp(s)) require(app::backup::format_stamp(*at) == s, "stamp changes", s);
  if (auto parsed = app::backup::parse_name(s); parsed && parsed->kind == "manual")
    require(app::backup::backup_name(std::nullopt, parsed->at_ms) == s, "manual name changes", s);
}

void utf8(std::string_view s) {
  const std::string repaired = text::to_valid_utf8(s);
  require(text::is_valid_utf8(repaired), "repair left ill-formed text");
  if (!text::is_valid_utf8(s)) return;
  require(repaired == s, "repair changed valid text");
  const auto trimmed = text::trim_ws(s);
  require(trimmed.empty() || (trimmed.data() >= s.data() && trimmed.data() + trimmed.size() <= s.data() + s.size()),
          "trim left the text");
  require(text::is_valid_utf8(trimmed), "trim cut a character");
  require(text::count_scalars(s) <= s.size(), "more characters than bytes");
}

void base64(std::string_view s) {
  for (bool padded : {true, false})
    if (auto bytes = util::base64_decode(s, padded))
      require(util::base64_encode(*bytes, padded) == s, "Base64 is not canonical", s);
}

// Only contents the reader keeps: any other makes it write a new identifier, and the synced write
// would slow every run a hundredfold while utf8() already covers what decides it.
void desk_id(std::string_view content) {
  if (!text::is_valid_utf8(content) || text::trim_ws(content).empty()) return;
  static const fakes::TempDir dir;
  std::ofstream(dir.path() / "desk-id", std::ios::binary | std::ios::trunc) << content;
  const std::string id = link::commands::load_desk_id(dir.path());
  require(id == text::trim_ws(content), "desk id not the file's", id);
}

// Replies of the maker's sign-in service.
void service_reply(std::string_view body) {
  namespace client = membership::client;
  if (auto login = client::parse_login_reply(body); !login)
    require(login.error() == "twoFactorUnsupported" || login.error() == "unexpectedResponse|login",
            "unexpected sign-in refusal", login.error());
  const std::string e = client::map_error_body(401, body);
  require(e.starts_with("serverRejected|") || e == "requestFailed|401", "unexpected error code", e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string first = in.ConsumeRandomLengthString(256);
  const std::string rest = in.ConsumeRemainingBytesAsString();
  for (std::string_view s : {std::string_view(first), std::string_view(rest)}) {
    backup_names(s);
    utf8(s);
    base64(s);
  }
  if (auto table = platform::parse_test_endpoints(first)) (void)platform::rewrite_endpoint(*table, rest);
  desk_id(first);
  service_reply(rest);
  return 0;
}
