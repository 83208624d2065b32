#include "assistant/manager.hpp"

namespace velmora::assistant {

std::optional<std::vector<ModelInfo>> AssistantManager::fresh_models(std::uint64_t now_ms) const {
  std::lock_guard lock(models_mutex_);
  if (!models_) return std::nullopt;
  const std::uint64_t age = now_ms > models_->fetched_at_ms ? now_ms - models_->fetched_at_ms : 0;
  if (age >= kModelsFreshMs) return std::nullopt;
  return models_->models;
}

void AssistantManager::store_models(std::uint64_t fetched_at_ms, std::vector<ModelInfo> models) {
  std::lock_guard lock(models_mutex_);
  models_ = CachedModels{fetched_at_ms, std::move(models)};
}

}  // namespace velmora::assistant
