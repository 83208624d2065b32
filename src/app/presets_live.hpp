#pragma once
// The forward-simulated results of the preset templates ("ghost track"), fetched from the maker's service,
// checked against the fixed wire shape and kept parsed in memory for 600 s.
#include <cstdint>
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

namespace velmora::app::presets_live {

inline constexpr std::string_view kPath = "/downloads/velmora/presets-live.json";
inline constexpr std::string_view kUnavailable = "liveUnavailable";
inline constexpr std::uint64_t kFreshMs = 600'000;
inline constexpr std::size_t kMaxBodyBytes = 4u << 20;

struct LivePoint {
  std::string d;
  double r = 0.0;
  std::optional<double> dd;
};

struct PresetRankingRow {
  std::string id;
  double return_pct = 0.0;
  std::uint32_t bots = 0;
  std::uint32_t cycles = 0;
  std::uint32_t open_cycles = 0;
  std::optional<double> worst_dd_pct;
  std::optional<double> median_dd_pct;
  std::optional<double> win_rate_cycles;
  std::vector<LivePoint> history;
  std::vector<std::string> symbols;
  std::optional<std::string> universe_month;
};

struct PresetsStatus {
  std::string t0;
  std::string updated_at;
  std::string data_end;
  double days = 0.0;
  double min_days_for_ranking = 0.0;
  std::vector<PresetRankingRow> templates;
};

// The service document read strictly: a member repeated at any level, a missing required member or a value of
// the wrong type refuses the whole text (the reader's message); members it does not know are dropped.
Result<PresetsStatus> parse_wire(std::string_view text);

// "<base without trailing slashes>/downloads/velmora/presets-live.json".
std::string presets_url(std::string_view base);

// The "presets live cache": the last good reply and the time its call began.
class Cache {
 public:
  // A copy of the entry when its age (0 when the clock went back) is below 600 s.
  std::optional<PresetsStatus> fresh(std::uint64_t now_ms) const;
  void replace(PresetsStatus status, std::uint64_t started_ms);

 private:
  mutable std::mutex mu_;
  std::optional<PresetsStatus> entry_;
  std::uint64_t started_ms_ = 0;
};

// The command's one client, 15 s per request, built on first use.
const platform::HttpClient& client();

// One fetch and parse; every failure is "liveUnavailable", without detail.
Result<PresetsStatus> fetch(const platform::HttpClient& http, std::string_view base);

// The command body: the fresh cache entry, else a fetch that replaces it.
Result<PresetsStatus> presets_live(lib::App& app);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::app::presets_live

template <>
struct velmora::json::Codec<velmora::app::presets_live::LivePoint> : WriteOnlyRecord<velmora::app::presets_live::LivePoint> {
  using T = app::presets_live::LivePoint;
  static constexpr auto kFields = std::tuple{required("d", &T::d), required("r", &T::r), required("dd", &T::dd)};
};
template <>
struct velmora::json::Codec<velmora::app::presets_live::PresetRankingRow>
    : WriteOnlyRecord<velmora::app::presets_live::PresetRankingRow> {
  using T = app::presets_live::PresetRankingRow;
  static constexpr auto kFields = std::tuple{required("id", &T::id),
                                             required("returnPct", &T::return_pct),
                                             required("bots", &T::bots),
                                             required("cycles", &T::cycles),
                                             required("openCycles", &T::open_cycles),
                                             required("worstDdPct", &T::worst_dd_pct),
                                             required("medianDdPct", &T::median_dd_pct),
                                             required("winRateCycles", &T::win_rate_cycles),
                                             required("history", &T::history),
                                             required("symbols", &T::symbols),
                                             required("universeMonth", &T::universe_month)};
};
template <>
struct velmora::json::Codec<velmora::app::presets_live::PresetsStatus>
    : WriteOnlyRecord<velmora::app::presets_live::PresetsStatus> {
  using T = app::presets_live::PresetsStatus;
  static constexpr auto kFields =
      std::tuple{required("t0", &T::t0),     required("updatedAt", &T::updated_at),
                 required("dataEnd", &T::data_end), required("days", &T::days),
                 required("minDaysForRanking", &T::min_days_for_ranking), required("templates", &T::templates)};
};
