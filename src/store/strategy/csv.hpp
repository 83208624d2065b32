#pragma once
// The two strategy CSV files: every cycle and every fill of every strategy bot, archived ones included.
#include <string>

#include "bot/strategy/records.hpp"
#include "store/store.hpp"

namespace velmora::lib {
class App;
}

namespace velmora::store::strategy {

inline constexpr const char* kCyclesCsvFile = "strategy-cycles-export.csv";
inline constexpr const char* kFillsCsvFile = "strategy-fills-export.csv";

struct CsvTexts {
  std::string cycles;
  std::string fills;
};

struct ExportPaths {
  std::string cycles_path;
  std::string fills_path;
};

// Both texts, read under one hold of the store lock.
Result<CsvTexts> csv_texts(StoreManager& store);

// Reads the texts, then writes the files after the lock is released, each through an atomic replace
// ("app data dir unavailable", "csv write failed").
Result<ExportPaths> export_csv(const lib::App& app);

}  // namespace velmora::store::strategy

namespace velmora::json {

template <>
struct Codec<store::strategy::ExportPaths> : WriteOnlyRecord<store::strategy::ExportPaths> {
  using T = store::strategy::ExportPaths;
  static constexpr auto kFields =
      std::tuple{required("cyclesPath", &T::cycles_path), required("fillsPath", &T::fills_path)};
};

}  // namespace velmora::json
