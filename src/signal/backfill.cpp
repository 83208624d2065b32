#include "signal/backfill.hpp"

#include "json/outside.hpp"
#include "signal/list.hpp"
#include "signal/time.hpp"

namespace velmora::signal::backfill {
namespace {

Result<json::Value> read_json(std::string_view body, std::string_view malformed) {
  auto v = json::read_lenient(body);
  if (!v) return fail(std::string(malformed) + "|" + v.error());
  return v;
}

// The reply body, or the page's code for a request that failed or was refused.
Result<std::string> get_page(const platform::HttpClient& http, std::string_view base, std::string_view path,
                             std::string_view prefix, std::stop_token stop) {
  auto reply = http.get(std::string(base) + std::string(path), {{"Accept", "application/json"}}, std::move(stop));
  const std::string p(prefix);
  if (!reply) {
    const auto& e = reply.error();
    if (!e.after_head()) return fail(p + "Unreachable");
    if (e.status < 200 || e.status > 299) return fail(p + "Failed|" + std::to_string(e.status));
    return fail(p + "Unreadable");
  }
  if (!reply->ok()) return fail(p + "Failed|" + std::to_string(reply->status));
  return std::move(reply->body);
}

}  // namespace

Result<BackfillPage> parse_page(std::string_view body) {
  auto v = read_json(body, "backfillPendingMalformed");
  if (!v) return fail(v.error());
  BackfillPage page;
  if (v->is_object()) {
    for (const char* key : {"signals", "data"}) {
      const auto it = v->find(key);
      if (it != v->end() && it->is_array() && !it->empty()) {
        for (const auto& item : *it) page.signals.push_back(client::parse_signal(item));
        break;
      }
    }
    if (const auto it = v->find("total"); it != v->end() && (it->is_number_unsigned() || it->is_number_integer())) {
      if (it->is_number_unsigned()) page.total = it->get<std::uint64_t>();
      else if (it->get<std::int64_t>() >= 0) page.total = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  return page;
}

Result<std::vector<RegimeVetoEvent>> parse_vetoed_page(std::string_view body) {
  auto v = read_json(body, "backfillVetoedMalformed");
  if (!v) return fail(v.error());
  std::vector<RegimeVetoEvent> out;
  if (v->is_object())
    if (const auto it = v->find("data"); it != v->end() && it->is_array())
      for (const auto& item : *it)
        if (auto e = veto::event_from_invalidation(item)) out.push_back(std::move(*e));
  return out;
}

BackfillSummary summarize_page(const BackfillPage& page) {
  BackfillSummary s;
  for (const auto& item : page.signals) {
    if (!item) {
      s.ids.insert(item.error().id);
      continue;
    }
    s.ids.insert(item->id);
    if (const auto created = time::parse_ts_ms(item->created_at))
      if (!s.oldest_created_ms || *created < *s.oldest_created_ms) s.oldest_created_ms = *created;
  }
  s.complete = page.total && page.signals.size() >= *page.total;
  return s;
}

Result<BackfillPage> fetch(const platform::HttpClient& http, std::string_view base, std::stop_token stop) {
  auto body = get_page(http, base, kPendingPath, "backfillPending", std::move(stop));
  if (!body) return fail(body.error());
  return parse_page(*body);
}

Result<std::vector<RegimeVetoEvent>> fetch_vetoed(const platform::HttpClient& http, std::string_view base,
                                                  std::stop_token stop) {
  auto body = get_page(http, base, kVetoedPath, "backfillVetoed", std::move(stop));
  if (!body) return fail(body.error());
  return parse_vetoed_page(*body);
}

}  // namespace velmora::signal::backfill
