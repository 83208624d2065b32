#include "bot/strategy/backtest/commands.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include "market/history_chunks.hpp"
#include "bot/strategy/backtest/run.hpp"
#include "bot/strategy/commands.hpp"
#include "bot/strategy/validate.hpp"
#include "json/text.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "membership/manager.hpp"
#include "store/strategy/access.hpp"
#include "store/strategy/backtest.hpp"
#include "util/ids.hpp"
#include "util/number.hpp"

namespace velmora::bot::strategy::backtest_commands {
namespace {

namespace history = market::history;

std::string_view market_text(MarketKind m) { return m == MarketKind::Spot ? "spot" : "futures"; }

std::string trim_upper(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  s = s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::uint64_t missing_bars(std::span<const StrategyBar> bars, std::uint64_t interval) {
  std::uint64_t missing = 0;
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const std::uint64_t steps = (bars[i].open_time - bars[i - 1].open_time) / interval;
    if (steps > 1) missing += steps - 1;
  }
  return missing;
}

std::string check_text(const validate::ConfigError& e) { return e.text(); }

}  // namespace

std::optional<std::uint64_t> interval_ms(std::string_view interval) {
  if (interval == "15m") return 900'000;
  if (interval == "1h") return 3'600'000;
  if (interval == "4h") return 14'400'000;
  if (interval == "1d") return 86'400'000;
  return std::nullopt;
}

std::string sanitize_run_token(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (out.size() == kRunTokenChars) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
    if (keep) out += c;
  }
  return out;
}

Result<Window> align_window(std::uint64_t start_ms, std::uint64_t end_ms, std::uint64_t interval,
                            std::uint64_t now_ms) {
  const std::uint64_t start = start_ms - start_ms % interval;
  std::uint64_t end = std::min(end_ms, now_ms);
  end -= end % interval;
  if (end <= start) return fail("windowInvalid");
  if (end - start > kMaxWindowMs) return fail("windowTooLong");
  return Window{start, end};
}

Result<History> load_history(membership::MembershipManager& membership, const platform::HttpClient& http,
                             const HistoryRequest& request, const ProgressSink& progress) {
  if (!membership.valid_access_token()) return fail("historySignIn");
  const std::uint64_t span = kChunkIntervals * request.interval_ms;
  std::uint32_t total = 0;
  for (std::uint64_t s = request.start_ms; s < request.end_ms; s = std::min(s + span, request.end_ms)) ++total;
  const auto emit = [&](std::uint32_t done) {
    if (progress) progress(BacktestProgress{request.run_token, done, total});
  };
  emit(0);

  History out;
  std::set<std::string> sources;
  std::optional<double> single_pct;
  bool all_counted = true;
  std::uint64_t count_sum = 0, expected_sum = 0;
  std::uint32_t k = 0;
  const std::string market(market_text(request.market));
  const history::ChunkedRequest chunks{.symbol = request.symbol,
                                       .market = market,
                                       .interval = request.interval,
                                       .start_ms = request.start_ms,
                                       .end_ms = request.end_ms,
                                       .chunk_ms = span};
  auto done = history::fetch_chunked(membership, http, chunks, [&](history::CandlePage&& page) {
    if (page.source) sources.insert(*page.source);
    if (total == 1 && page.coverage && page.coverage->coverage_pct && std::isfinite(*page.coverage->coverage_pct))
      single_pct = page.coverage->coverage_pct;
    if (page.coverage && page.coverage->candle_count && page.coverage->expected_candles) {
      count_sum += *page.coverage->candle_count;
      expected_sum += *page.coverage->expected_candles;
    } else {
      all_counted = false;
    }
    out.data.dropped_candles += page.dropped;
    out.candles.insert(out.candles.end(), std::make_move_iterator(page.candles.begin()),
                       std::make_move_iterator(page.candles.end()));
    emit(++k);
  });
  if (!done) return fail(history::failure_code(done.error()));

  if (all_counted) {
    if (expected_sum != 0) out.data.expected_candles = expected_sum;
    if (single_pct) out.data.coverage_pct = single_pct;
    else if (expected_sum != 0)
      out.data.coverage_pct =
          std::min(100.0, static_cast<double>(count_sum) / static_cast<double>(expected_sum) * 100.0);
  } else {
    out.data.coverage_pct = single_pct;
  }
  for (const auto& src : sources) {
    if (!out.data.source.empty()) out.data.source += ", ";
    out.data.source += src;
  }
  out.data.requests = total;
  return out;
}

Result<History> load_history(const lib::App& app, const HistoryRequest& request) {
  const auto membership = app.state<membership::MembershipManager>();
  if (!membership) return fail("historySignIn");
  static const platform::HttpClient http(platform::HttpClientOptions{.timeout = std::chrono::seconds(30)});
  return load_history(*membership, http, request, [&app](const BacktestProgress& p) {
    // The events are advisory: a front end that cannot take one misses it.
    try {
      app.emit(kProgressEvent, json::Codec<BacktestProgress>::write(p));
    } catch (...) {
    }
  });
}

Result<WindowBars> window_bars(History&& loaded, std::uint64_t interval, Window window, std::uint64_t now_ms) {
  auto cleaned = history::clean_candles(std::move(loaded.candles), interval, now_ms);
  WindowBars out;
  out.data = loaded.data;
  for (auto& b : cleaned.bars)
    if (b.open_time >= window.start_ms && b.open_time < window.end_ms) out.bars.push_back(b);
  if (out.bars.empty()) return fail("historyEmpty");
  out.data.candle_count = out.bars.size();
  out.data.missing_bars = missing_bars(out.bars, interval);
  out.data.dropped_candles += cleaned.dropped;
  if (!out.data.coverage_pct) {
    const std::uint64_t expected = (window.end_ms - window.start_ms) / interval;
    out.data.expected_candles = expected;
    out.data.coverage_pct =
        std::min(100.0, static_cast<double>(out.data.candle_count) / static_cast<double>(expected) * 100.0);
  }
  out.data.funding_included = false;
  return out;
}

Result<BacktestRun> backtest_run(const lib::App& app, const BacktestArgs& args) {
  const std::string token = args.run_token ? sanitize_run_token(*args.run_token) : std::string();
  const auto interval = interval_ms(args.interval);
  if (!interval) return fail("intervalInvalid");
  const std::uint64_t now = app.clock().wall_ms();
  auto window = align_window(args.start_ms, args.end_ms, *interval, now);
  if (!window) return std::unexpected(window.error());
  const std::string symbol = trim_upper(args.symbol);
  if (auto valid = validate::validate_config(args.config, commands::leverage_ceiling(app)); !valid)
    return fail(check_text(valid.error()));

  auto loaded = load_history(app, HistoryRequest{.symbol = symbol,
                                                 .market = args.market,
                                                 .interval = args.interval,
                                                 .interval_ms = *interval,
                                                 .start_ms = window->start_ms,
                                                 .end_ms = window->end_ms,
                                                 .run_token = token});
  if (!loaded) return std::unexpected(loaded.error());
  auto bars = window_bars(std::move(*loaded), *interval, *window, now);
  if (!bars) return std::unexpected(bars.error());
  auto result = backtest::run(args.config, bars->bars);
  if (!result) return std::unexpected(result.error());

  BacktestRun run{.id = ids::new_id("bt_"),
                  .created_at = now,
                  .config = args.config,
                  .symbol = symbol,
                  .market = args.market,
                  .interval = args.interval,
                  .start_ms = window->start_ms,
                  .end_ms = window->end_ms,
                  .data = std::move(bars->data),
                  .result = std::move(*result)};

  auto store = store::strategy_store(app);
  if (!store) return std::unexpected(store.error());
  store::backtest::StoredRun stored;
  stored.summary = store::backtest::BacktestRunRow{
      .id = run.id,
      .created_at = run.created_at,
      .kind = run.config.params.kind() == StrategyKind::Grid ? "grid" : "dca",
      .name = run.config.name,
      .symbol = run.symbol,
      .market = std::string(market_text(run.market)),
      .interval = run.interval,
      .start_ms = run.start_ms,
      .end_ms = run.end_ms,
      .total_pnl_pct = run.result.total_pnl_pct,
      .max_drawdown_pct = run.result.max_drawdown_pct,
      .closed_cycles = run.result.closed_cycles,
      .open_at_end = run.result.open_at_end.has_value(),
      .coverage_pct = run.data.coverage_pct};
  stored.run_json = json::write_text(run);
  if (auto saved = store::backtest::save_run(**store, stored); !saved) return std::unexpected(saved.error());
  return run;
}

Result<BacktestRun> backtest_get(store::StoreManager& store, std::string_view id) {
  auto run = store::backtest::load_run<BacktestRun>(store, id, [](std::string_view text) -> std::optional<BacktestRun> {
    auto read = json::read_text<BacktestRun>(text);
    if (!read) return std::nullopt;  // the reader's message is not shown
    return std::move(*read);
  });
  if (!run) return std::unexpected(run.error());
  if (!*run) return fail("runNotFound");
  return std::move(**run);
}

// ---- grid suggestion ------------------------------------------------------------------------------------

std::optional<double> atr14(std::span<const StrategyBar> bars) {
  if (bars.size() < 15) return std::nullopt;
  const auto tr = [&](std::size_t i) {
    const double prev = bars[i - 1].close;
    return std::max({bars[i].high - bars[i].low, std::abs(bars[i].high - prev), std::abs(bars[i].low - prev)});
  };
  double a = 0.0;
  for (std::size_t i = 1; i <= 14; ++i) a += tr(i);
  a /= 14.0;
  for (std::size_t i = 15; i < bars.size(); ++i) a = (13.0 * a + tr(i)) / 14.0;
  if (!std::isfinite(a)) return std::nullopt;
  return a;
}

std::optional<GridSuggestion> suggest_grids(std::span<const StrategyBar> bars, const CostModel& costs) {
  if (bars.empty()) return std::nullopt;
  const double p = bars.back().close;
  if (!std::isfinite(p) || !(p > 0.0)) return std::nullopt;

  constexpr std::uint64_t kDayMs = 86'400'000;
  std::vector<StrategyBar> days;
  for (const auto& b : bars) {
    const std::uint64_t day = b.open_time - b.open_time % kDayMs;
    if (!days.empty() && days.back().open_time == day) {
      auto& d = days.back();
      d.high = std::max(d.high, b.high);
      d.low = std::min(d.low, b.low);
      d.close = b.close;
      d.close_time = b.close_time;
    } else {
      StrategyBar d = b;
      d.open_time = day;
      days.push_back(d);
    }
  }
  const auto atr_day = atr14(days);
  const auto atr_hour = atr14(bars);
  if (!atr_day || !atr_hour) return std::nullopt;

  const auto recent = bars.size() > kHighLowBars ? bars.subspan(bars.size() - kHighLowBars) : bars;
  double low = std::numeric_limits<double>::infinity(), high = -std::numeric_limits<double>::infinity();
  for (const auto& b : recent) {
    if (!std::isnan(b.low)) low = std::min(low, b.low);
    if (!std::isnan(b.high)) high = std::max(high, b.high);
  }
  return suggest_from(p, low, high, *atr_day, *atr_hour, costs);
}

std::optional<GridSuggestion> suggest_from(double p, double low, double high, double atr_day, double atr_hour,
                                           const CostModel& costs) {
  if (!std::isfinite(p) || !(p > 0.0)) return std::nullopt;
  if (!(low > 0.0) || !(low <= high)) return std::nullopt;
  const double grid_fee = 2.0 * costs.maker * 100.0;
  const double min_net = (2.0 * costs.maker + costs.slippage) * 100.0;
  const double step_floor = min_net + grid_fee;
  const double target_floor = 1.25 * step_floor;

  const double atr_hour_pct = atr_hour / p * 100.0;
  const double atr_day_pct = atr_day / p * 100.0;
  const double down_pct = (p - low) / p * 100.0;
  const double up_pct = (high - p) / p * 100.0;
  const double wide = 1.5 * atr_day_pct;
  const double lower_pct = std::clamp(std::ceil(std::max(down_pct, wide) * 10.0) / 10.0, 0.5, 50.0);
  const double upper_pct = std::clamp(std::ceil(std::max(up_pct, wide) * 10.0) / 10.0, 0.5, 100.0);
  const double g = std::log((1.0 + upper_pct / 100.0) / (1.0 - lower_pct / 100.0));
  const double target = std::max(atr_hour_pct, target_floor);
  const double k_raw = std::floor(g / std::log(1.0 + target / 100.0));
  const double k = std::isnan(k_raw) ? 0.0 : std::clamp(k_raw, 0.0, 65535.0);

  std::uint16_t n_grids = 2;
  if (k >= 3.0) {
    for (auto n = util::checked_integer<std::uint16_t>(std::min(k, 100.0)).value_or(0); n >= 3; --n) {
      if ((std::exp(g / n) - 1.0) * 100.0 >= target_floor) {
        n_grids = n;
        break;
      }
    }
  }
  const double step_pct = (std::exp(g / n_grids) - 1.0) * 100.0;
  if (!(step_pct >= step_floor)) return std::nullopt;
  return GridSuggestion{.price = p,
                        .lower_pct = lower_pct,
                        .upper_pct = upper_pct,
                        .n_grids = n_grids,
                        .step_pct = step_pct,
                        .net_per_grid_pct = step_pct - grid_fee,
                        .atr_hour_pct = atr_hour_pct,
                        .atr_day_pct = atr_day_pct,
                        .window_low = low,
                        .window_high = high};
}

Result<BacktestSummary> test_suggestion(std::uint8_t ceiling, std::span<const StrategyBar> bars,
                                        const StrategyConfig& config) {
  if (auto valid = validate::validate_config(config, ceiling); !valid) return fail(check_text(valid.error()));
  auto result = backtest::run(config, bars);
  if (!result) return std::unexpected(result.error());
  return summarise(*result);
}

Result<DataSuggestion> grid_suggest(const lib::App& app, const StrategyConfig& config) {
  const auto* grid = std::get_if<GridParams>(&config.params);
  if (!grid) return fail("suggestGridOnly");
  const std::string symbol = trim_upper(config.symbol);
  const std::uint64_t now = app.clock().wall_ms();
  const std::uint64_t end = now - now % kHourMs;
  std::uint64_t start = now > kSuggestWindowMs ? now - kSuggestWindowMs : 0;
  start -= start % kHourMs;
  if (end <= start) return fail("windowInvalid");
  if (end - start > kMaxWindowMs) return fail("windowTooLong");
  const Window window{start, end};

  auto loaded = load_history(app, HistoryRequest{.symbol = symbol,
                                                 .market = config.market,
                                                 .interval = "1h",
                                                 .interval_ms = kHourMs,
                                                 .start_ms = start,
                                                 .end_ms = end,
                                                 .run_token = std::string(kSuggestToken)});
  if (!loaded) return std::unexpected(loaded.error());
  const BacktestData loaded_data = loaded->data;
  auto cleaned = history::clean_candles(std::move(loaded->candles), kHourMs, now);
  std::vector<StrategyBar> bars;
  for (auto& b : cleaned.bars)
    if (b.open_time >= window.start_ms && b.open_time < window.end_ms) bars.push_back(b);

  const auto suggestion = suggest_grids(bars, config.market == MarketKind::Spot ? kSpotCosts : kFuturesCosts);
  if (!suggestion) return fail("suggestHistoryShort");
  const std::uint8_t ceiling = commands::leverage_ceiling(app);

  DataSuggestion out{.suggestion = *suggestion,
                     .start_ms = start,
                     .end_ms = end,
                     .bars = static_cast<std::uint32_t>(bars.size()),
                     .source = loaded_data.source,
                     .coverage_pct = loaded_data.coverage_pct};
  if (auto current = test_suggestion(ceiling, bars, config)) out.current = std::move(*current);

  StrategyConfig proposed = config;
  auto& params = std::get<GridParams>(proposed.params);
  params.range = RelativeRange{.lower_pct = suggestion->lower_pct, .upper_pct = suggestion->upper_pct};
  params.n_grids = suggestion->n_grids;
  params.spacing = GridSpacing::Geom;
  if (auto tested = test_suggestion(ceiling, bars, proposed)) out.suggested = std::move(*tested);
  else out.suggested_error = tested.error();
  return out;
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command(
      "backtest_run", Run::task,
      [](App& app, const StrategyConfig& config, const std::string& symbol, MarketKind market,
         const std::string& interval, std::uint64_t start_ms, std::uint64_t end_ms,
         const std::optional<std::string>& run_token) {
        return backtest_run(app, BacktestArgs{config, symbol, market, interval, start_ms, end_ms, run_token});
      },
      app_handle(), arg<StrategyConfig>("config"), arg<std::string>("symbol"), arg<MarketKind>("market"),
      arg<std::string>("interval"), arg<std::uint64_t>("startMs"), arg<std::uint64_t>("endMs"),
      arg<std::optional<std::string>>("runToken")));
  t.add(command(
      "backtest_get", Run::at_once,
      [](App& app, const std::string& id) -> Result<BacktestRun> {
        auto store = store::strategy_store(app);
        if (!store) return std::unexpected(store.error());
        return backtest_get(**store, id);
      },
      app_handle(), arg<std::string>("id")));
  t.add(command(
      "grid_suggest", Run::task, [](App& app, const StrategyConfig& config) { return grid_suggest(app, config); },
      app_handle(), arg<StrategyConfig>("config")));
}

}  // namespace velmora::bot::strategy::backtest_commands
