#include "bot/engine/vault_reset.hpp"

#include "lib/app.hpp"
#include "store/meta.hpp"
#include "util/text.hpp"

namespace velmora::bot::engine {

std::uint64_t parse_vault_reset(std::string_view text) { return text::parse_unsigned(text).value_or(0); }

std::uint64_t read_vault_reset_live_at(const lib::App& app) {
  if (!app.data_dir()) return 0;
  auto store = app.state<store::StoreManager>();
  if (!store) return 0;
  auto value = store::meta::get(*store, "vault_reset_live_at");
  if (!value || !*value) return 0;
  return parse_vault_reset(**value);
}

}  // namespace velmora::bot::engine
