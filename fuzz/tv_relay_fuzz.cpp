// The relay's replies and stream as a hostile relay could send them: the events page and the other records
// read as text, and a stream body through the 2 MiB splitter into frames. Never a crash; every event kept has
// a non-empty id and valid texts; only an events frame may fail, and only with "tvBadResponse".
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "support.hpp"
#include "tvlink/api.hpp"
#include "util/text.hpp"

namespace {

using namespace velmora::tvlink;
using velmora::fuzz::require;

void check_page(const api::EventsPage& page) {
  for (const auto& e : page.events) {
    require(!e.id.empty(), "an event without an id");
    require(velmora::text::is_valid_utf8(e.id) && velmora::text::is_valid_utf8(e.body), "ill-formed text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t cut = in.ConsumeIntegralInRange<std::size_t>(0, 64);
  const std::string body = in.ConsumeRemainingBytesAsString();

  if (auto page = api::parse_events(body)) check_page(*page);
  else require(api::error_code(page.error()) == "tvBadResponse", "page refused otherwise", api::error_code(page.error()));
  (void)api::parse_info(body);
  if (auto url = api::parse_url(body)) require(url->url.starts_with("http"), "an address of another scheme");
  (void)api::parse_settings(body);

  auto parser = api::make_stream_parser();
  for (std::size_t at = 0; at < body.size(); at += cut + 1) {
    auto events = api::line_splitter(parser, std::string_view(body).substr(at, cut + 1));
    if (!events) {
      require(events.error() == "tvStreamOversized", "split refused otherwise", events.error());
      break;
    }
    for (const auto& e : *events) {
      auto frame = api::parse_stream_frame(e);
      if (!frame) {
        require(frame.error() == "tvBadResponse", "frame refused otherwise", frame.error());
        require(e.event.empty() || e.event == "events" || e.event == "message", "a refused frame that is no page");
        continue;
      }
      if (frame->kind == api::StreamFrame::Kind::Events) check_page(frame->page);
    }
  }
  return 0;
}
