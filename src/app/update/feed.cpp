#include "app/update/feed.hpp"

#include <date/date.h>

#include <charconv>

#include "json/codec.hpp"
#include "json/text.hpp"
#include "util/text.hpp"

namespace velmora::json {

template <>
struct Codec<app::update::FeedPlatform> : RecordCodec<app::update::FeedPlatform> {
  using T = app::update::FeedPlatform;
  static constexpr std::string_view kName = "Platform";
  static constexpr auto kFields = std::tuple{required("url", &T::url), required("signature", &T::signature)};
};

template <>
struct Codec<app::update::FeedDocument> : RecordCodec<app::update::FeedDocument> {
  using T = app::update::FeedDocument;
  static constexpr std::string_view kName = "RemoteRelease";
  static constexpr auto kFields = std::tuple{
      required("version", &T::version),     defaulted("notes", &T::notes),
      defaulted("pub_date", &T::pub_date),  defaulted("platforms", &T::platforms),
      defaulted("url", &T::url),            defaulted("signature", &T::signature),
  };
};

}  // namespace velmora::json

namespace velmora::app::update {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == s.npos;
}

std::optional<std::uint64_t> numeric_part(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier_ok(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                           s.npos;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == s.npos) return out;
    s.remove_prefix(dot + 1);
  }
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0;
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0;
}

std::optional<unsigned> digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

}  // namespace

int compare(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (const int c = compare_identifier(a.pre[i], b.pre[i])) return c;
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

Result<SemVer> parse_semver(std::string_view text) {
  const auto bad = [&] { return fail("invalid semantic version \"" + std::string(text) + "\""); };
  std::string_view core = text;
  std::string_view build, pre;
  if (const auto plus = core.find('+'); plus != core.npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    for (auto id : split_dots(build))
      if (!identifier_ok(id)) return bad();
  }
  if (const auto dash = core.find('-'); dash != core.npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
  }
  const auto nums = split_dots(core);
  if (nums.size() != 3) return bad();
  SemVer v;
  std::uint64_t* out[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto n = numeric_part(nums[i]);
    if (!n) return bad();
    *out[i] = *n;
  }
  if (core.size() != text.size()) {
    if (text[core.size()] == '-') {
      for (auto id : split_dots(pre)) {
        if (!identifier_ok(id) || (all_digits(id) && !numeric_part(id))) return bad();
        v.pre.emplace_back(id);
      }
    }
  }
  v.text = std::string(text);
  return v;
}

Result<std::int64_t> parse_rfc3339_ms(std::string_view s) {
  const auto bad = [&] { return fail("invalid RFC 3339 date \"" + std::string(s) + "\""); };
  const auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2), h = digits(s, 11, 2),
             mi = digits(s, 14, 2), se = digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !se || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':')
    return bad();
  const date::year_month_day day{date::year(static_cast<int>(*y)), date::month(*mo), date::day(*d)};
  if (!day.ok() || *h > 23 || *mi > 59 || *se > 60) return bad();
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    const auto end = s.find_first_not_of("0123456789", at + 1);
    if (end == s.npos || end == at + 1) return bad();
    at = end;
  }
  std::int64_t offset = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) {
    offset = 0;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-') && s.size() == at + 6 && s[at + 3] == ':') {
    const auto oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return bad();
    offset = (static_cast<std::int64_t>(*oh) * 60 + *om) * 60 * (s[at] == '-' ? -1 : 1);
  } else {
    return bad();
  }
  const std::int64_t days = date::sys_days(day).time_since_epoch().count();
  const std::int64_t secs = days * 86400 + *h * 3600 + *mi * 60 + *se - offset;
  return secs * 1000;
}

std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "unsupported processor"
#endif
}

Result<std::optional<Release>> decide(std::string_view body, const SemVer& current) {
  auto doc = json::read_text<FeedDocument>(body);
  if (!doc) return fail("feed document unreadable: " + doc.error());
  auto version = parse_semver(doc->version);
  if (!version) return std::unexpected(version.error());
  std::optional<std::int64_t> date_ms;
  if (doc->pub_date) {
    auto ms = parse_rfc3339_ms(*doc->pub_date);
    if (!ms) return std::unexpected(ms.error());
    date_ms = *ms;
  }
  FeedPlatform package;
  if (doc->platforms) {
    const auto key = platform_key();
    const auto it = doc->platforms->find(key);
    if (it == doc->platforms->end()) return fail("the feed has no package for " + key);
    package = it->second;
  } else {
    if (!doc->url || !doc->signature) return fail("the feed names no package");
    package = {*doc->url, *doc->signature};
  }
  if (!text::ascii_lower(package.url).starts_with("https://")) return fail("package address is not https");
  if (compare(*version, current) <= 0) return std::optional<Release>{};
  return std::optional<Release>(
      Release{doc->version, doc->notes, date_ms, std::move(package.url), std::move(package.signature)});
}

}  // namespace velmora::app::update
