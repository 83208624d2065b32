#include "bot/engine/vault_reset.hpp"

#include <gtest/gtest.h>

#include "fakes/temp_dir.hpp"
#include "lib/app.hpp"
#include "store/meta.hpp"

namespace velmora::bot::engine {
namespace {

TEST(VaultReset, ParseTable) {
  struct Row {
    const char* in;
    std::uint64_t want;
  };
  for (const Row& r : std::vector<Row>{
           {"1700000000000", 1700000000000},
           {"  1700000000000 \n", 1700000000000},
           {"+42", 42},
           {"0", 0},
           {"18446744073709551615", 18446744073709551615ull},
           {"18446744073709551616", 0},
           {"99999999999999999999", 0},
           {"-5", 0},
           {"", 0},
           {"   ", 0},
           {"+", 0},
           {"-", 0},
           {"++5", 0},
           {"12a4", 0},
           {"1 2", 0},
           {"1.5", 0},
       })
    EXPECT_EQ(parse_vault_reset(r.in), r.want) << '"' << r.in << '"';
}

TEST(VaultReset, ReadsTheMetaValueAfresh) {
  fakes::TempDir dir;
  lib::App app(lib::AppOptions{.data_dir = dir.path()});
  EXPECT_EQ(read_vault_reset_live_at(app), 0u);  // no store registered
  auto store = std::make_shared<store::StoreManager>(dir.path());
  app.manage(store);
  EXPECT_EQ(read_vault_reset_live_at(app), 0u);  // no value
  ASSERT_TRUE(store::meta::set(*store, "vault_reset_live_at", " 1700000000123 "));
  EXPECT_EQ(read_vault_reset_live_at(app), 1700000000123u);
  ASSERT_TRUE(store::meta::set(*store, "vault_reset_live_at", "soon"));
  EXPECT_EQ(read_vault_reset_live_at(app), 0u);
}

}  // namespace
}  // namespace velmora::bot::engine
