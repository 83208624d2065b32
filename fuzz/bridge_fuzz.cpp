// What the page hands the shell: bridge messages, request paths for the embedded front end and link
// clicks. Never a crash; a message is either refused with the bridge's one text or gives a command
// name and arguments, and every asset answer is whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "support.hpp"

namespace {

using namespace velmora;
using fuzz::require;

void message(const std::string& text) {
  auto req = shell::decode_request(text);
  if (!req) {
    require(req.error() == "invalid bridge message", "unexpected refusal", req.error());
    return;
  }
  require(!req->cmd.empty(), "empty command name");
  // The reply envelope is JSON whatever the value holds (texts that are not UTF-8 included).
  const auto envelope = shell::encode_envelope(lib::Reply(req->args));
  require(!json::Value::parse(envelope, nullptr, false).is_discarded(), "envelope is not JSON", envelope);
  const auto refused = shell::encode_envelope(lib::Reply(std::unexpected(req->cmd)));
  require(!json::Value::parse(refused, nullptr, false).is_discarded(), "envelope is not JSON", refused);
}

void request_path(const std::string& path) {
  const auto r = shell::serve(shell::embedded_assets(), path);
  require(r.status == 200 || r.status == 404, "asset answer neither found nor missing", r.body);
  if (r.status == 200) require(!r.key.empty() && !r.mime.empty(), "asset answer without key or type", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  shell::LinkClick click;
  click.new_window = in.ConsumeBool();
  click.button = in.ConsumeIntegralInRange<unsigned>(0, 3);
  click.ctrl = in.ConsumeBool();
  click.shift = in.ConsumeBool();
  click.alt = in.ConsumeBool();
  click.meta = in.ConsumeBool();
  const std::string path = in.ConsumeRandomLengthString(512);
  const std::string text = in.ConsumeRemainingBytesAsString();

  message(text);
  request_path(path);
  click.url = path;
  if (shell::opens_externally(click)) require(click.button <= 1 && !click.alt && !click.meta, "opened externally");
  return 0;
}
