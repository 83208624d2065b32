#pragma once
// The maker's pre-trade briefing: fetched without credentials, kept per language in memory and in one cache
// file each, served stale when a refresh fails; only links the briefing itself carries are opened.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::platform {
class HttpClient;
}

namespace velmora::app::before_you_trade {

inline constexpr std::string_view kSchema = "before-you-trade/1";
inline constexpr std::string_view kPath = "/api/public/velm/before-you-trade";
inline constexpr std::array<std::string_view, 8> kLanguages{"en", "es", "hi", "id", "pt-BR", "ru", "tr", "vi"};
inline constexpr std::uint64_t kDefaultTtlMs = 300'000;
inline constexpr std::size_t kMaxBodyBytes = 8u << 20;

// A briefing as cached: when it was fetched and the document as received.
struct Disk {
  std::uint64_t fetched_at_ms = 0;
  json::Value payload;
};

struct BytReply {
  json::Value payload;
  std::uint64_t fetched_at_ms = 0;
  bool stale = false;
  std::optional<std::string> error;
};

// One of kLanguages, or none (no tag, blank, or a language without a briefing of its own).
std::optional<std::string> normalize_lang(const std::optional<std::string>& tag);

std::string briefing_url(std::string_view base, const std::optional<std::string>& lang);

// The parsed document when its `schema` is exactly kSchema; "bytSchema" for another schema text,
// "bytUnavailable" for anything that is not such a document.
Result<json::Value> check_schema(std::string_view text);

// The briefing's one client, 20 s per request, built on first use.
const platform::HttpClient& client();

// One GET of the briefing for the language on the service base.
Result<json::Value> fetch_briefing(const platform::HttpClient& http, std::string_view base,
                                   const std::optional<std::string>& lang);

// `cache_ttl_seconds` when a whole number from 1 to 3600, in ms; else 300 s.
std::uint64_t ttl_ms(const json::Value& payload);

// "before-you-trade-<lang>.json", or "before-you-trade.json" without a language.
std::filesystem::path cache_file(const std::filesystem::path& dir, const std::optional<std::string>& lang);
// None for a missing, unreadable or other-schema file.
std::optional<Disk> load_disk_cache(const std::filesystem::path& dir, const std::optional<std::string>& lang);
// Failures are ignored: the cache file is only a convenience.
void save_disk_cache(const std::filesystem::path& dir, const std::optional<std::string>& lang,
                     std::uint64_t fetched_at_ms, const json::Value& payload);

// An https link (any case of the scheme), without white space, equal byte for byte to the `url` of a news
// line or of a listing's announcement in this payload.
bool link_in_payload(const json::Value& payload, std::string_view url);

// The "byt cache": the last good briefing per language key ("" without a language). Entries are shared
// and never changed, so a copy taken under the lock is one pointer.
class Cache {
 public:
  std::shared_ptr<const Disk> find(const std::string& key) const;
  void put(const std::string& key, std::shared_ptr<const Disk> disk);
  std::vector<std::shared_ptr<const Disk>> all() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Disk>, std::less<>> entries_;
};

// The operation behind before_you_trade, also the assistant's briefing tool ("en", no refresh).
Result<BytReply> load_briefing(lib::App& app, bool refresh, const std::optional<std::string>& lang);

// The body of byt_open_link: "linkNotAllowed" or "linkOpenFailed" on failure.
Status open_link(lib::App& app, const std::string& url, const std::optional<std::string>& lang);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::app::before_you_trade

template <>
struct velmora::json::Codec<velmora::app::before_you_trade::Disk>
    : RecordCodec<velmora::app::before_you_trade::Disk> {
  using D = app::before_you_trade::Disk;
  static constexpr std::string_view kName = "Disk";
  static constexpr auto kFields =
      std::tuple{required("fetched_at_ms", &D::fetched_at_ms), required<AnyValue>("payload", &D::payload)};
};

template <>
struct velmora::json::Codec<velmora::app::before_you_trade::BytReply>
    : WriteOnlyRecord<velmora::app::before_you_trade::BytReply> {
  using T = app::before_you_trade::BytReply;
  static constexpr auto kFields =
      std::tuple{required<FreeObject>("payload", &T::payload), required("fetchedAtMs", &T::fetched_at_ms),
                 required("stale", &T::stale), required("error", &T::error)};
};
