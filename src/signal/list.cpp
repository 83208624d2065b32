#include "signal/list.hpp"

#include <algorithm>
#include <unordered_set>

#include "signal/time.hpp"

namespace velmora::signal {

std::uint64_t created_ms(const Signal& s) { return time::parse_ts_ms(s.created_at).value_or(0); }

bool same_key(const Signal& a, const Signal& b) {
  return a.symbol == b.symbol && a.timeframe.value_or("") == b.timeframe.value_or("");
}

void remember_superseded(SignalList& list, std::string id) {
  while (list.superseded_ids.size() >= kMaxSupersededIds) list.superseded_ids.pop_front();
  list.superseded_ids.push_back(std::move(id));
}

InsertResult insert_signal(SignalList& list, Signal n, std::uint64_t now) {
  InsertResult out;
  auto& q = list.signals;
  if (std::any_of(q.begin(), q.end(), [&](const Signal& l) { return l.id == n.id; })) return out;
  if (std::find(list.superseded_ids.begin(), list.superseded_ids.end(), n.id) != list.superseded_ids.end()) return out;

  const std::uint64_t n_created = created_ms(n);
  const bool stale = std::any_of(q.begin(), q.end(), [&](const Signal& l) {
    if (!l.regenerated || !same_key(l, n)) return false;
    const auto l_created = time::parse_ts_ms(l.created_at);
    return l_created && n_created < *l_created;
  });
  if (stale) {
    remember_superseded(list, n.id);
    out.superseded.push_back(std::move(n));
    return out;
  }

  if (n.regenerated) {
    std::deque<Signal> kept;
    for (auto& l : q) {
      const auto l_created = time::parse_ts_ms(l.created_at);
      if (same_key(l, n) && (!l_created || *l_created <= n_created)) {
        remember_superseded(list, l.id);
        out.superseded.push_back(std::move(l));
      } else {
        kept.push_back(std::move(l));
      }
    }
    q = std::move(kept);
  }

  std::erase_if(q, [&](const Signal& l) {
    const auto expires = time::parse_ts_ms(l.expires_at);
    return !expires || now >= *expires;
  });

  if (q.size() >= kMaxSignals) {
    const auto oldest = std::min_element(q.begin(), q.end(), [](const Signal& a, const Signal& b) {
      return created_ms(a) < created_ms(b);
    });
    q.erase(oldest);
  }

  q.push_back(std::move(n));
  out.inserted = true;
  return out;
}

std::vector<Signal> take_by_ids(SignalList& list, const std::vector<std::string>& ids) {
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  std::vector<Signal> taken;
  std::deque<Signal> kept;
  for (auto& s : list.signals) {
    if (wanted.contains(s.id)) taken.push_back(std::move(s));
    else kept.push_back(std::move(s));
  }
  list.signals = std::move(kept);
  return taken;
}

std::optional<std::string> symbol_of_id(const SignalList& list, std::string_view id) {
  for (const auto& s : list.signals)
    if (s.id == id) return s.symbol;
  return std::nullopt;
}

std::vector<Signal> sorted_recent(const SignalList& list) {
  std::vector<std::pair<std::uint64_t, const Signal*>> keyed;
  keyed.reserve(list.signals.size());
  for (auto it = list.signals.rbegin(); it != list.signals.rend(); ++it) keyed.emplace_back(created_ms(*it), &*it);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Signal> out;
  out.reserve(keyed.size());
  for (const auto& [_, s] : keyed) out.push_back(*s);
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> held_ids(const SignalList& list) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  out.reserve(list.signals.size());
  for (const auto& s : list.signals) out.emplace_back(s.id, created_ms(s));
  return out;
}

}  // namespace velmora::signal
