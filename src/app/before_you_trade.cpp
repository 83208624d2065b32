#include "app/before_you_trade.hpp"

#include <chrono>
#include <utility>

#include "app/env.hpp"
#include "json/outside.hpp"
#include "json/text.hpp"
#include "lib/dispatch.hpp"
#include "platform/http.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace velmora::app::before_you_trade {
namespace {

using json::Value;

constexpr std::string_view kUnavailable = "bytUnavailable";

std::shared_ptr<Cache> cache_of(lib::App& app) {
  if (auto c = app.state<Cache>()) return c;
  app.try_manage(std::make_shared<Cache>());
  return app.state<Cache>();
}

const Value* member(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Whether `url` is the string at `key` of some object element of the array.
bool in_elements(const Value* array, std::string_view url, std::string_view object_key, std::string_view key) {
  if (!array || !array->is_array()) return false;
  for (const Value& e : *array) {
    const Value* holder = object_key.empty() ? &e : member(e, object_key);
    if (!holder) continue;
    const Value* link = member(*holder, key);
    if (link && link->is_string() && !link->get_ref<const std::string&>().empty() &&
        link->get_ref<const std::string&>() == url)
      return true;
  }
  return false;
}

BytReply reply_of(const Disk& d, bool stale, std::optional<std::string> error) {
  return BytReply{d.payload, d.fetched_at_ms, stale, std::move(error)};
}

std::optional<std::filesystem::path> data_dir(lib::App& app) {
  auto dir = app.data_dir();
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

}  // namespace

std::optional<std::string> normalize_lang(const std::optional<std::string>& tag) {
  if (!tag) return std::nullopt;
  const std::string_view t = text::trim_ws(*tag);
  if (t.empty()) return std::nullopt;
  if (t.size() == 2)
    for (const auto lang : kLanguages)
      if (lang.size() == 2 && text::ascii_iequal(t, lang)) return std::string(lang);
  if (text::ascii_iequal(t, "pt-BR")) return "pt-BR";
  const std::string_view primary = t.substr(0, t.find_first_of("-_"));
  if (primary.size() < 16)
    for (const auto lang : kLanguages)
      if (lang.find('-') == std::string_view::npos && text::ascii_iequal(primary, lang)) return std::string(lang);
  return std::nullopt;
}

std::string briefing_url(std::string_view base, const std::optional<std::string>& lang) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url.append(kPath);
  if (lang) url.append("?lang=").append(*lang);
  return url;
}

Result<Value> check_schema(std::string_view text) {
  // Too deep for any reader further on to walk, so unreadable like any body that is not JSON. The cache file holds
  // the briefing one level down, so one level is kept for it: a briefing the check accepts reads back.
  if (json::nests_too_deep(text, json::kMaxOutsideDepth - 1)) return fail(std::string(kUnavailable));
  Value doc = json::parse_lenient(text);
  if (doc.is_discarded()) return fail(std::string(kUnavailable));
  const Value* schema = member(doc, "schema");
  if (!schema || !schema->is_string()) return fail(std::string(kUnavailable));
  if (schema->get_ref<const std::string&>() != kSchema) return fail("bytSchema");
  return doc;
}

const platform::HttpClient& client() {
  static const platform::HttpClient http([] {
    platform::HttpClientOptions o;
    o.timeout = std::chrono::seconds(20);
    o.max_body_bytes = kMaxBodyBytes;
    return o;
  }());
  return http;
}

Result<Value> fetch_briefing(const platform::HttpClient& http, std::string_view base,
                             const std::optional<std::string>& lang) {
  auto reply = http.get(briefing_url(base, lang));
  if (!reply) {
    // A refusal whose body could not be read whole is still a refusal.
    const auto& e = reply.error();
    if (e.after_head() && (e.status < 200 || e.status > 299)) return fail("bytHttp|" + std::to_string(e.status));
    return fail(std::string(kUnavailable));
  }
  if (!reply->ok()) return fail("bytHttp|" + std::to_string(reply->status));
  return check_schema(text::to_valid_utf8(reply->body));
}

std::uint64_t ttl_ms(const Value& payload) {
  const Value* ttl = member(payload, "cache_ttl_seconds");
  if (!ttl || !ttl->is_number_integer()) return kDefaultTtlMs;
  const std::int64_t s = ttl->is_number_unsigned() ? (ttl->get<std::uint64_t>() > 3600 ? 0 : ttl->get<std::int64_t>())
                                                   : ttl->get<std::int64_t>();
  return s >= 1 && s <= 3600 ? static_cast<std::uint64_t>(s) * 1000 : kDefaultTtlMs;
}

std::filesystem::path cache_file(const std::filesystem::path& dir, const std::optional<std::string>& lang) {
  return dir / (lang ? "before-you-trade-" + *lang + ".json" : std::string("before-you-trade.json"));
}

std::optional<Disk> load_disk_cache(const std::filesystem::path& dir, const std::optional<std::string>& lang) {
  std::string text;
  if (files::read_all(cache_file(dir, lang), text)) return std::nullopt;
  auto disk = json::read_text<Disk>(text);
  if (!disk) return std::nullopt;
  const Value* schema = member(disk->payload, "schema");
  if (!schema || !schema->is_string() || schema->get_ref<const std::string&>() != kSchema) return std::nullopt;
  return std::move(*disk);
}

void save_disk_cache(const std::filesystem::path& dir, const std::optional<std::string>& lang,
                     std::uint64_t fetched_at_ms, const Value& payload) {
  // Written by hand so the payload is not copied into a record first; the member order is the record's.
  std::string text = "{\"fetched_at_ms\":" + std::to_string(fetched_at_ms) + ",\"payload\":";
  text += json::to_text(payload);
  text += '}';
  (void)files::write_atomic(cache_file(dir, lang), text);
}

bool link_in_payload(const Value& payload, std::string_view url) {
  if (url.size() < 8 || !text::ascii_iequal(url.substr(0, 8), "https://")) return false;
  if (text::contains_ws(url)) return false;
  const Value* news = member(payload, "news");
  if (news && in_elements(member(*news, "lines"), url, {}, "url")) return true;
  const Value* listings = member(payload, "listings");
  if (!listings) return false;
  return in_elements(member(*listings, "upcoming"), url, "announcement", "url") ||
         in_elements(member(*listings, "recent"), url, "announcement", "url");
}

std::shared_ptr<const Disk> Cache::find(const std::string& key) const {
  std::lock_guard lk(mu_);
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void Cache::put(const std::string& key, std::shared_ptr<const Disk> disk) {
  std::lock_guard lk(mu_);
  entries_.insert_or_assign(key, std::move(disk));
}

std::vector<std::shared_ptr<const Disk>> Cache::all() const {
  std::lock_guard lk(mu_);
  std::vector<std::shared_ptr<const Disk>> out;
  out.reserve(entries_.size());
  for (const auto& [_, d] : entries_) out.push_back(d);
  return out;
}

Result<BytReply> load_briefing(lib::App& app, bool refresh, const std::optional<std::string>& tag) {
  const auto lang = normalize_lang(tag);
  const std::string key = lang.value_or("");
  const std::uint64_t now = app.clock().wall_ms();
  const auto dir = data_dir(app);
  const auto cache = cache_of(app);

  // A copy from the file serves this call only; the memory cache holds fetched briefings.
  std::shared_ptr<const Disk> cached = cache->find(key);
  if (!cached && dir)
    if (auto d = load_disk_cache(*dir, lang)) cached = std::make_shared<const Disk>(std::move(*d));

  if (!refresh && cached) {
    const std::uint64_t age = now > cached->fetched_at_ms ? now - cached->fetched_at_ms : 0;
    if (age < ttl_ms(cached->payload)) return reply_of(*cached, false, std::nullopt);
  }

  auto fetched = fetch_briefing(client(), env::api_base(), lang);
  if (!fetched) {
    if (cached) return reply_of(*cached, true, fetched.error());
    return std::unexpected(std::move(fetched.error()));
  }
  auto disk = std::make_shared<const Disk>(Disk{now, std::move(*fetched)});
  cache->put(key, disk);
  if (dir) save_disk_cache(*dir, lang, now, disk->payload);
  return reply_of(*disk, false, std::nullopt);
}

Status open_link(lib::App& app, const std::string& url, const std::optional<std::string>& tag) {
  const auto lang = normalize_lang(tag);
  bool allowed = false;
  for (const auto& d : cache_of(app)->all())
    if ((allowed = link_in_payload(d->payload, url))) break;

  if (!allowed)
    if (const auto dir = data_dir(app)) {
      // The language's file, the one without language, then the other languages' files: after a restart the
      // page sends the link alone, and the briefing it shows may have come from any of them.
      std::vector<std::optional<std::string>> files{lang};
      if (lang) files.emplace_back(std::nullopt);
      for (const auto l : kLanguages)
        if (l != lang) files.emplace_back(std::string(l));
      for (const auto& f : files) {
        const auto disk = load_disk_cache(*dir, f);
        if ((allowed = disk && link_in_payload(disk->payload, url))) break;
      }
    }

  if (!allowed) return fail("linkNotAllowed");
  if (!app.opener().open(url)) return fail("linkOpenFailed");
  return {};
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command(
      "before_you_trade", Run::task,
      [](App& app, const std::optional<bool>& refresh, const std::optional<std::string>& lang) {
        return load_briefing(app, refresh.value_or(false), lang);
      },
      app_handle(), arg<std::optional<bool>>("refresh"), arg<std::optional<std::string>>("lang")));
  t.add(command(
      "byt_open_link", Run::at_once,
      [](App& app, const std::string& url, const std::optional<std::string>& lang) {
        return open_link(app, url, lang);
      },
      app_handle(), arg<std::string>("url"), arg<std::optional<std::string>>("lang")));
}

}  // namespace velmora::app::before_you_trade

