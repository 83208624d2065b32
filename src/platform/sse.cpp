/*
 * Turns a server-sent event stream into events, one byte at a time. feed gathers a line, end_line
 * files its field into the pending event, and a blank line hands that event out. Line, pending
 * event and CR state outlive a call, so chunks may split anywhere.
 */
#include "platform/sse.hpp"

#include <charconv>

#include "util/text.hpp"

namespace velmora::platform {
namespace {

std::optional<std::uint64_t> parse_retry(std::string_view v) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  // from_chars accepts no plus sign. "+3000" gives 3000, while "30s" gives none because text is
  // left over.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.front() < '0' || v.front() > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

}  // namespace

Result<std::vector<SseEvent>> SseParser::feed(std::string_view chunk) {
  if (failed_) return fail(std::string(kOversized));
  std::vector<SseEvent> out;
  for (const char c : chunk) {
    if (c == '\n') {
      // The LF of a CRLF pair ends nothing, as its CR already did; otherwise each CRLF would add a
      // blank line and send the event early.
      if (!last_cr_) end_line(out);
      last_cr_ = false;
      continue;
    }
    if (c == '\r') {
      end_line(out);
      last_cr_ = true;
      continue;
    }
    last_cr_ = false;
    line_.push_back(c);
    if (line_.size() + data_size_ > max_event_bytes_) {
      failed_ = true;
      line_.clear();
      pending_ = {};
      return fail(std::string(kOversized));
    }
  }
  return out;
}

void SseParser::end_line(std::vector<SseEvent>& out) {
  // Decoded only once the line is whole, so a character split between two chunks is not damaged.
  std::string line = text::to_valid_utf8(line_);
  line_.clear();
  if (first_line_) {
    first_line_ = false;
    if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
  }
  if (line.empty()) {
    // An event with neither data nor a retry value is dropped, even if it has a name or id.
    if (pending_.has_data || pending_.retry) out.push_back(std::move(pending_));
    pending_ = {};
    data_size_ = 0;
    return;
  }
  if (line.front() == ':') return;
  const std::string_view view(line);
  const auto colon = view.find(':');
  // Without a colon the whole line is the name and the value is empty.
  const std::string_view name = view.substr(0, colon);
  std::string_view value = colon == view.npos ? std::string_view() : view.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);

  if (name == "data") {
    // "data: a" then "data: b" gives "a\nb", with no newline at the end.
    if (pending_.has_data) pending_.data.push_back('\n');
    pending_.data.append(value);
    pending_.has_data = true;
    // The extra 1 makes empty data lines count towards the size bound too.
    data_size_ += value.size() + 1;
  } else if (name == "event") {
    pending_.event.assign(value);
  } else if (name == "id") {
    if (value.find('\0') == value.npos) pending_.id.emplace(value);
  } else if (name == "retry") {
    pending_.retry = parse_retry(value);
  }
}

}  // namespace velmora::platform
