#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "assistant/records.hpp"

namespace velmora::assistant {

// The assistant's state for the life of the process: the cached model list and the flag of the running turn.
// Settings, key and conversation are read afresh by every command, so nothing else is kept here.
class AssistantManager {
 public:
  static constexpr std::uint64_t kModelsFreshMs = 3'600'000;

  // A copy of the cached list when it was fetched less than an hour before `now_ms` (a fetch time in the
  // future counts as age 0); none otherwise.
  std::optional<std::vector<ModelInfo>> fresh_models(std::uint64_t now_ms) const;
  void store_models(std::uint64_t fetched_at_ms, std::vector<ModelInfo> models);

  // Taken by the turn with an exchange (false when another turn holds it), cleared when it ends.
  bool try_set_busy() { return !busy_.exchange(true); }
  void clear_busy() { busy_.store(false); }
  bool busy() const { return busy_.load(); }

 private:
  struct CachedModels {
    std::uint64_t fetched_at_ms = 0;
    std::vector<ModelInfo> models;
  };

  mutable std::mutex models_mutex_;  // "models cache"; held only to copy or replace the list
  std::optional<CachedModels> models_;
  std::atomic<bool> busy_{false};
};

}  // namespace velmora::assistant
