// One pass of the foreign-fill watch and the attribution of one fill.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <unordered_set>

#include "app/foreign_fill.hpp"
#include "exchange/fills.hpp"
#include "exchange/providers/binance_records.hpp"
#include "exchange/protective.hpp"
#include "json/text.hpp"

namespace velmora::app::foreign_fill {
namespace {

using exchange::OwnOrder;
using exchange::OwnOrderKind;

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::string seen_key(const IncomeEntry& e) { return e.symbol + ":" + std::to_string(e.trade_id); }

bool not_found(const bh::BinanceError& e) { return e.kind == bh::BinanceError::Kind::Rejected && e.code == -2013; }

std::string number_text(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string("0");
}

// Symbols and sides come from the exchange; a line must stay one line.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

ForeignFill unexplained(const IncomeEntry& e, std::uint64_t now) {
  return ForeignFill{e.symbol, e.trade_id, 0, "", 0.0, 0.0, e.time_ms, now};
}

}  // namespace

std::optional<std::int64_t> value_as_i64(const json::Value& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
  }
  if (!v.is_string()) return std::nullopt;
  std::string_view s = v.get_ref<const std::string&>();
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  const std::string_view digits = s.front() == '-' ? s.substr(1) : s;
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t out = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<std::vector<IncomeEntry>> parse_income_page(std::string_view body) {
  auto rows = json::read_text<std::vector<exchange::providers::RawIncome>>(body);
  if (!rows) return std::nullopt;
  std::vector<IncomeEntry> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    if (row.income_type != "COMMISSION" || row.symbol.empty()) continue;
    const auto id = value_as_i64(row.trade_id);
    if (!id) continue;
    out.push_back(IncomeEntry{std::move(row.symbol), *id, row.time});
  }
  std::ranges::stable_sort(out, [](const IncomeEntry& a, const IncomeEntry& b) {
    return a.time_ms != b.time_ms ? a.time_ms < b.time_ms : a.trade_id < b.trade_id;
  });
  return out;
}

std::string error_code(const bh::BinanceError& error) {
  using K = bh::BinanceError::Kind;
  switch (error.kind) {
    case K::InvalidCredentials:
    case K::Rejected: return "binanceRefused" + std::to_string(error.code);
    case K::NetworkUnavailable: return "binanceUnreachable";
    case K::RateLimited: return "binanceRateLimited";
    case K::Unknown: break;
  }
  return "binanceUnconfirmed";
}

bool new_alarms(WatchState& state, const std::vector<ForeignFill>& alarms) {
  bool any = false;
  for (const ForeignFill& a : alarms) {
    const bool stored = std::ranges::any_of(
        state.alarms, [&](const ForeignFill& s) { return s.symbol == a.symbol && s.trade_id == a.trade_id; });
    if (stored) continue;
    state.alarms.push_back(a);
    any = true;
  }
  if (state.alarms.size() > kMaxAlarms)
    state.alarms.erase(state.alarms.begin(),
                       state.alarms.begin() + static_cast<std::ptrdiff_t>(state.alarms.size() - kMaxAlarms));
  return any;
}

std::string alarm_line(const ForeignFill& a) {
  return "foreign fill: " + escaped(a.symbol) + " trade " + std::to_string(a.trade_id) + " order " +
         std::to_string(a.order_id) + " " + escaped(a.side) + " " + number_text(a.qty) + " @ " +
         number_text(a.price) + "\n";
}

ClientIdClass classify_client_id(std::string_view id) {
  for (std::string_view prefix : {"autoclose-", "adl_autoclose", "settlement_autoclose"})
    if (id.starts_with(prefix)) return ClientIdClass::ExchangeMade;
  if (id.size() < 2) return ClientIdClass::Other;
  const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  const auto digits = [](std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (id.starts_with("vq") && id.size() >= 18 && id.size() <= 36 && std::ranges::all_of(id.substr(2), alnum))
    return ClientIdClass::Own;
  if (id.starts_with("as")) {
    std::vector<std::string_view> pieces;
    std::string_view rest = id.substr(2);
    for (;;) {
      const auto dash = rest.find('-');
      pieces.push_back(rest.substr(0, dash));
      if (dash == std::string_view::npos) break;
      rest.remove_prefix(dash + 1);
    }
    if (pieces.size() == 3 && !pieces[0].empty() && pieces[0].size() <= 8 && digits(pieces[1]) && digits(pieces[2]))
      return ClientIdClass::Own;
  }
  return ClientIdClass::Other;
}

std::optional<std::string> parse_order_client(std::string_view body) {
  auto r = json::read_text<exchange::RawOrderClient>(body);
  if (!r) return std::nullopt;
  return std::move(r->client_order_id);
}

std::optional<AlgoOutcome> parse_algo_outcome(std::string_view body) {
  auto r = json::read_text<exchange::RawAlgoOutcome>(body);
  if (!r) return std::nullopt;
  AlgoOutcome out;
  out.actual_order_id = value_as_i64(r->actual_order_id);
  out.triggered = out.actual_order_id && *out.actual_order_id > 0;
  if (!out.triggered) out.actual_order_id.reset();
  out.algo_status = r->algo_status.value_or("");
  return out;
}

std::vector<std::int64_t> algo_candidates(const std::vector<OwnOrder>& book, std::string_view symbol) {
  std::vector<std::int64_t> out;
  for (const OwnOrder& o : book)
    if (o.kind == OwnOrderKind::Algo && !o.done && o.symbol == symbol) out.push_back(o.id);
  return out;
}

Attribution attribute(const IncomeEntry& entry, const FillContext& c) {
  const std::string& symbol = entry.symbol;
  // The symbol goes into signed queries unescaped; one the request layer would refuse is not asked about.
  if (!bh::check_symbol(symbol)) return unexplained(entry, c.now_ms);
  const auto stamp = [&] { return "&timestamp=" + std::to_string(c.now_ms); };

  auto trades_body = c.get(c.credential, "/fapi/v1/userTrades",
                           "symbol=" + symbol + "&fromId=" + std::to_string(entry.trade_id) + "&limit=1" + stamp());
  if (!trades_body) return trades_body.error();
  const auto trades = exchange::live_orders::parse_user_trades(*trades_body);
  if (!trades) return bh::BinanceError::unknown();
  const auto trade = std::ranges::find_if(*trades, [&](const auto& t) { return t.id == entry.trade_id; });
  if (trade == trades->end()) return unexplained(entry, c.now_ms);
  const std::int64_t order_id = trade->order_id;

  const std::vector<OwnOrder> book = c.book.snapshot();
  for (const OwnOrder& o : book)
    if (o.symbol == symbol && ((o.kind == OwnOrderKind::Order && o.id == order_id) ||
                               (o.kind == OwnOrderKind::Algo && o.actual_order_id == order_id)))
      return Own{};

  auto order_body = c.get(c.credential, "/fapi/v1/order",
                          "symbol=" + symbol + "&orderId=" + std::to_string(order_id) + stamp());
  if (order_body) {
    if (const auto client = parse_order_client(*order_body)) {
      switch (classify_client_id(*client)) {
        case ClientIdClass::Own:
          if (order_id > 0) c.book.record(OwnOrderKind::Order, symbol, order_id, c.now_ms);
          return Own{};
        case ClientIdClass::ExchangeMade: return ExchangeMade{};
        case ClientIdClass::Other: break;
      }
    }
  } else if (!not_found(order_body.error())) {
    return order_body.error();
  }

  std::vector<std::int64_t> candidates = algo_candidates(book, symbol);
  for (const KnownStop& stop : c.known_stops) {
    if (stop.symbol != symbol || std::ranges::find(candidates, stop.algo_id) != candidates.end()) continue;
    if (std::ranges::any_of(book, [&](const OwnOrder& o) { return o.id == stop.algo_id && o.done; })) continue;
    candidates.push_back(stop.algo_id);
  }
  for (const std::int64_t algo_id : candidates) {
    auto algo_body = c.get(c.credential, "/fapi/v1/algoOrder", "algoId=" + std::to_string(algo_id) + stamp());
    if (!algo_body) {
      if (!not_found(algo_body.error())) return algo_body.error();
      c.book.mark_algo_done(symbol, algo_id, std::nullopt, c.now_ms);
      continue;
    }
    const auto outcome = parse_algo_outcome(*algo_body);
    if (!outcome) continue;
    if (outcome->triggered) {
      c.book.mark_algo_done(symbol, algo_id, outcome->actual_order_id, c.now_ms);
      if (outcome->actual_order_id == order_id) return Own{};
    } else if (outcome->algo_status == "EXPIRED" || outcome->algo_status == "CANCELED" ||
               outcome->algo_status == "REJECTED") {
      c.book.mark_algo_done(symbol, algo_id, std::nullopt, c.now_ms);
    }
  }
  return ForeignFill{symbol,      entry.trade_id, order_id,       trade->is_sell ? "SELL" : "BUY",
                     trade->qty, trade->price,   entry.time_ms, c.now_ms};
}

void check_once(ForeignFillManager& manager, const PassPorts& ports) {
  auto [enabled, cursor] = manager.pass_copy();
  // Asked on every pass: an idle vault locks here even while the watch is off.
  const auto credential = ports.credential ? ports.credential() : std::nullopt;
  if (!enabled || !credential || credential->permission != vault::KeyPermission::TradeOnly) {
    manager.set_watching(false);
    return;
  }
  manager.set_watching(true);
  const std::vector<KnownStop> stops = ports.known_stops ? ports.known_stops() : std::vector<KnownStop>{};
  const std::uint64_t now = ports.now_ms();

  std::optional<bh::BinanceError> error;
  bool unconfirmed_tail = false;
  std::vector<ForeignFill> alarms;
  if (!cursor.cursor_ms) {
    cursor.cursor_ms = now;
    cursor.seen.clear();
  } else {
    std::uint64_t start = std::max(minus(*cursor.cursor_ms, kOverlapMs), minus(now, kMaxLookBackMs));
    std::vector<IncomeEntry> collected;
    std::unordered_set<std::string> collected_keys;
    bool complete = true;
    for (std::size_t pages = 1;; ++pages) {
      auto body = ports.get(*credential, "/fapi/v1/income",
                            "incomeType=COMMISSION&startTime=" + std::to_string(start) + "&endTime=" +
                                std::to_string(now) + "&limit=" + std::to_string(kPageLimit) +
                                "&timestamp=" + std::to_string(ports.now_ms()));
      if (!body) {
        error = body.error();
        break;
      }
      auto page = parse_income_page(*body);
      if (!page) {
        error = bh::BinanceError::unknown();
        break;
      }
      for (IncomeEntry& e : *page)
        if (collected_keys.insert(seen_key(e)).second) collected.push_back(std::move(e));
      if (page->size() < kPageLimit) break;
      const std::uint64_t last = page->back().time_ms;
      if (last <= start) {
        // A whole page within one millisecond: the rest of that millisecond cannot be paged to.
        unconfirmed_tail = true;
        break;
      }
      if (pages == kMaxPages) {
        complete = false;
        break;
      }
      start = last;
    }
    if (!error) {
      std::unordered_set<std::string> seen;
      for (const auto& [key, at] : cursor.seen) seen.insert(key);
      std::uint64_t new_cursor = *cursor.cursor_ms;
      for (const IncomeEntry& e : collected) {
        std::string key = seen_key(e);
        if (seen.contains(key)) continue;
        Attribution outcome = attribute(e, FillContext{now, *credential, ports.get, *ports.book, stops});
        if (auto* failed = std::get_if<bh::BinanceError>(&outcome)) {
          error = std::move(*failed);
          break;
        }
        if (auto* alarm = std::get_if<ForeignFill>(&outcome)) alarms.push_back(std::move(*alarm));
        seen.insert(key);
        cursor.seen.emplace_back(std::move(key), e.time_ms);
        new_cursor = std::max(new_cursor, e.time_ms);
      }
      cursor.cursor_ms = !error && complete ? std::max(now, new_cursor) : new_cursor;
      const std::uint64_t keep_from = minus(*cursor.cursor_ms, kSeenKeepMs);
      std::erase_if(cursor.seen, [&](const auto& s) { return s.second < keep_from; });
    }
  }

  std::optional<std::string> code;
  if (error) code = error_code(*error);
  else if (unconfirmed_tail) code = error_code(bh::BinanceError::unknown());
  const auto merged = manager.merge_pass(std::move(cursor), now, std::move(code), alarms);
  if (merged.dropped || !merged.any_new) return;
  if (ports.write_line)
    for (const ForeignFill& a : alarms) ports.write_line(alarm_line(a));
  if (ports.stop_opening) ports.stop_opening();
}

}  // namespace velmora::app::foreign_fill
