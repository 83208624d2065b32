#include "app/presets_live.hpp"

#include <chrono>
#include <cmath>
#include <memory>
#include <tuple>

#include "app/env.hpp"
#include "json/text.hpp"
#include "lib/dispatch.hpp"
#include "platform/http.hpp"
#include "util/text.hpp"

namespace velmora::app::presets_live {
namespace {

using json::In;
using json::Kind;
using json::Value;

// Objects only (the codec's array form of a record is not part of this document), members by name.
template <class R>
struct WireObject {
  static Result<typename R::Type> read_in(In in) {
    if (in.kind() != Kind::Object) return json::invalid_type(in, "a map");
    typename R::Type out{};
    if (auto s = json::read_members(in, out, R::fields()); !s) return std::unexpected(std::move(s.error()));
    return out;
  }
};

template <class R>
struct WireList {
  static Result<std::vector<typename R::Type>> read_in(In in) {
    if (in.kind() != Kind::Array) return json::invalid_type(in, "a sequence");
    std::vector<typename R::Type> out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      auto v = WireObject<R>::read_in(in.element(i));
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  }
};

struct PointFields {
  using Type = LivePoint;
  static constexpr auto fields() {
    using json::defaulted, json::required;
    return std::tuple{required("d", &LivePoint::d), required("r", &LivePoint::r), defaulted("dd", &LivePoint::dd)};
  }
};

struct TemplateFields {
  using Type = PresetRankingRow;
  static constexpr auto fields() {
    using json::defaulted, json::required;
    using R = PresetRankingRow;
    return std::tuple{required("id", &R::id),
                      required("return_pct", &R::return_pct),
                      required("bots", &R::bots),
                      required("cycles", &R::cycles),
                      required("open_cycles", &R::open_cycles),
                      defaulted("worst_dd_pct", &R::worst_dd_pct),
                      defaulted("median_dd_pct", &R::median_dd_pct),
                      defaulted("win_rate_cycles", &R::win_rate_cycles),
                      defaulted<WireList<PointFields>>("history", &R::history),
                      defaulted("symbols", &R::symbols),
                      defaulted("universe_month", &R::universe_month)};
  }
};

struct DocumentFields {
  using Type = PresetsStatus;
  static constexpr auto fields() {
    using json::required;
    using S = PresetsStatus;
    return std::tuple{required("t0", &S::t0),
                      required("updated_at", &S::updated_at),
                      required("data_end", &S::data_end),
                      required("days", &S::days),
                      required("min_days_for_ranking", &S::min_days_for_ranking),
                      required<WireList<TemplateFields>>("templates", &S::templates)};
  }
};

std::shared_ptr<Cache> cache_of(lib::App& app) {
  if (auto c = app.state<Cache>()) return c;
  app.try_manage(std::make_shared<Cache>());
  return app.state<Cache>();
}

}  // namespace

Result<PresetsStatus> parse_wire(std::string_view text) {
  // The strict reader refuses a member name repeated in any object, known to the document or not.
  auto doc = json::parse_strict(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return WireObject<DocumentFields>::read_in(In(*doc));
}

std::string presets_url(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url.append(kPath);
  return url;
}

std::optional<PresetsStatus> Cache::fresh(std::uint64_t now_ms) const {
  std::lock_guard lk(mu_);
  if (!entry_) return std::nullopt;
  const std::uint64_t age = now_ms > started_ms_ ? now_ms - started_ms_ : 0;
  if (age >= kFreshMs) return std::nullopt;
  return entry_;
}

void Cache::replace(PresetsStatus status, std::uint64_t started_ms) {
  std::lock_guard lk(mu_);
  entry_ = std::move(status);
  started_ms_ = started_ms;
}

const platform::HttpClient& client() {
  static const platform::HttpClient http([] {
    platform::HttpClientOptions o;
    o.timeout = std::chrono::seconds(15);
    o.max_body_bytes = kMaxBodyBytes;
    return o;
  }());
  return http;
}

Result<PresetsStatus> fetch(const platform::HttpClient& http, std::string_view base) {
  // The status is not looked at: an error page fails as a document.
  auto reply = http.get(presets_url(base));
  if (!reply) return fail(std::string(kUnavailable));
  auto status = parse_wire(text::to_valid_utf8(reply->body));
  if (!status) return fail(std::string(kUnavailable));
  return status;
}

Result<PresetsStatus> presets_live(lib::App& app) {
  const std::uint64_t now = app.clock().wall_ms();
  const auto cache = cache_of(app);
  if (auto hit = cache->fresh(now)) return std::move(*hit);
  auto status = fetch(client(), env::api_base());
  if (!status) return status;
  cache->replace(*status, now);
  return status;
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command("presets_live", Run::task, &presets_live, app_handle()));
}

}  // namespace velmora::app::presets_live
