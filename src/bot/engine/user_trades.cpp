#include "bot/engine/user_trades.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "util/text.hpp"

namespace velmora::bot::engine {
namespace {

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string_view trim_any(std::string_view s) {
  if (text::is_valid_utf8(s)) return text::trim_ws(s);
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  return s;
}

bool ascii_equal_nocase(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

}  // namespace

Result<std::string> normalize_symbol(std::string_view text) {
  std::string s(trim_any(text));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  bool ok = s.size() >= 5 && s.ends_with("USDT");
  for (char c : s) ok = ok && ascii_alnum(c);
  if (!ok) return fail("tradeSymbolInvalid");
  return s;
}

}  // namespace velmora::bot::engine

namespace velmora::bot::engine::user_trade {

std::string utc_ms_text(std::uint64_t ms) {
  using namespace std::chrono;
  const sys_days day{days{static_cast<std::int64_t>(ms / 86'400'000ULL)}};
  const year_month_day ymd{day};
  const std::uint64_t in_day = ms % 86'400'000ULL;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), in_day / 3'600'000,
                     in_day / 60'000 % 60, in_day / 1000 % 60, in_day % 1000);
}

Status live_gate(const BotConfig& config, const TradeRequest& request) {
  if (request.mode == TradeMode::Paper) {
    if (config.live || config.mode == TradeMode::Live) return fail("manualTakePaperOnly");
    return {};
  }
  if (request.kind != BotKind::Futures) return fail("liveFuturesBinanceOnly");
  if (config.mode == TradeMode::Paper) return fail("tradeBotIsPaper");
  if (!config.live) return fail("liveArmRequired");
  if (!request.confirmation || trim_any(*request.confirmation) != "LIVE") return fail("liveConfirmRequired|LIVE");
  return {};
}

BotConfig config_for_trade(const BotConfig& config, const TradeRequest& request, std::uint8_t leverage) {
  BotConfig c = config;
  c.take_profit = TakeProfitTarget{TakeProfitKind::Tp1, 0.0};
  c.take_profit_overrides.clear();
  if (request.notional_usdt) {
    c.sizing = SizingMode::Fixed;
    c.capital = *request.notional_usdt / (leverage < 2 ? 1.0 : static_cast<double>(leverage));
  }
  return c;
}

signal::Signal synthetic_signal(const TradeRequest& request, std::string_view symbol, double price,
                                std::uint64_t now_ms, std::string_view id) {
  signal::Signal s;
  s.id = std::string(id);
  s.symbol = std::string(symbol);
  s.market_type = request.kind == BotKind::Spot ? "spot" : "futures";
  s.mode = "manual";
  s.direction = request.direction;
  s.entry = price;
  s.tp = {request.take_profit};
  s.sl = request.stop_loss;
  s.confidence = 0.0;
  const double risk = price - request.stop_loss;
  s.rr = std::isfinite(risk) && risk != 0.0 ? std::abs((request.take_profit - price) / risk) : 0.0;
  s.created_at = utc_ms_text(now_ms);
  s.expires_at = utc_ms_text(now_ms + 3'600'000ULL);
  return s;
}

}  // namespace velmora::bot::engine::user_trade

namespace velmora::bot::engine::tv_trade {

Status check_alert_limits(const BotConfig& config, const TvSettings& tv, std::string_view symbol, double notional,
                          std::uint8_t leverage, const AlertCounts& counts) {
  if (!config.symbols.empty()) {
    bool listed = false;
    for (const auto& s : config.symbols) listed = listed || ascii_equal_nocase(s, symbol);
    if (!listed) return fail("tvSymbolNotAllowed");
  }
  if (notional > tv.max_size_usdt + 1e-9) return fail("tvSizeAboveMax|" + text::two_decimals(tv.max_size_usdt));
  if (counts.opens_today >= tv.max_opens_per_day)
    return fail("tvDailyOpensFull|" + std::to_string(tv.max_opens_per_day));
  if (counts.open_positions >= config.max_positions)
    return fail("tvPositionsFull|" + std::to_string(config.max_positions));
  const double lev = leverage < 2 ? 1.0 : static_cast<double>(leverage);
  if (notional / lev + counts.margin_in_use_usdt > tv.budget_usdt + 0.005)
    return fail("tvBudgetFull|" + text::two_decimals(std::max(tv.budget_usdt - counts.margin_in_use_usdt, 0.0)));
  return {};
}

}  // namespace velmora::bot::engine::tv_trade
