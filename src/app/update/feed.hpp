#pragma once
// The update feed: semantic versions, the release document and the choice of a package for this machine.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec_fwd.hpp"
#include "util/result.hpp"

namespace velmora::app::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
  std::string text;              // as written, build metadata included

  // Precedence: numbers, then a release above its pre-releases, then identifier by identifier.
  friend int compare(const SemVer& a, const SemVer& b);
};

Result<SemVer> parse_semver(std::string_view text);

// An RFC 3339 date-time as Unix milliseconds, a fraction of a second dropped (whole seconds × 1000).
Result<std::int64_t> parse_rfc3339_ms(std::string_view text);

struct FeedPlatform {
  std::string url;
  std::string signature;
};

// The document served at the feed address.
struct FeedDocument {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, FeedPlatform>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// A release the feed offers, newer than the running version.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::int64_t> date_ms;
  std::string url;
  std::string signature;
};

// "linux-" and the processor name of app_info ("linux-x86_64").
std::string platform_key();

// Reads the document strictly and decides: none when its version is not greater than `current`. The package
// address must be https.
Result<std::optional<Release>> decide(std::string_view body, const SemVer& current);

}  // namespace velmora::app::update
