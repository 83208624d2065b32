#include "store/meta.hpp"

#include <gtest/gtest.h>

#include "fakes/error_of.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"

namespace velmora::store {
namespace {
using fakes::error_of;

class MetaTest : public ::testing::Test {
 protected:
  fakes::TempDir dir;
  StoreManager store{dir.path()};
};

TEST_F(MetaTest, AbsentKeyIsNoValueNotAnError) {
  const auto v = meta::get(store, "running_kinds");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, std::nullopt);
}

TEST_F(MetaTest, ValuesComeBackByteForByte) {
  const std::string values[] = {
      "",  // the empty text is a value, not "no value"
      "{\"a\": \"q\\\"uote\"}\n\tsecond line\r\n",
      "  padded  ",
      std::string("nul\0inside", 10),
      "\xc3\xa9t\xc3\xa9 \xf0\x9f\x9a\x80",
  };
  for (const auto& value : values) {
    ASSERT_TRUE(meta::set(store, "pine.halted", value));
    const auto v = meta::get(store, "pine.halted");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, std::optional<std::string>(value));
  }
}

TEST_F(MetaTest, SecondWriteReplacesTheFirst) {
  ASSERT_TRUE(meta::set(store, "tripped_day", "1"));
  ASSERT_TRUE(meta::set(store, "tripped_day", "2"));
  EXPECT_EQ(meta::get(store, "tripped_day").value(), "2");
  fakes::SqliteFile db(dir.path() / "velm.db");
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM meta WHERE key = 'tripped_day'"), 1);
}

TEST_F(MetaTest, KeysMatchExactly) {
  ASSERT_TRUE(meta::set(store, "bot_config.spot", "{}"));
  for (const char* other : {"BOT_CONFIG.SPOT", "bot_config.spot ", "bot_config.spo", "bot_config.spot.x"})
    EXPECT_EQ(meta::get(store, other).value(), std::nullopt) << other;
}

TEST_F(MetaTest, ValueThatIsNotTextIsAQueryFailure) {
  ASSERT_TRUE(meta::set(store, "k", "v"));
  fakes::SqliteFile(dir.path() / "velm.db").exec("INSERT INTO meta VALUES ('b', x'6869'), ('u', CAST(x'ff' AS TEXT));");
  EXPECT_EQ(error_of(meta::get(store, "b")), "storeQueryFailed");  // a blob
  EXPECT_EQ(error_of(meta::get(store, "u")), "storeQueryFailed");  // text that is not UTF-8
  EXPECT_EQ(meta::get(store, "k").value(), "v");  // the connection stays usable
}

TEST_F(MetaTest, NewerSchemaAnswersEveryRead) {
  fakes::SqliteFile(dir.path() / "velm.db").exec("PRAGMA user_version = 2");
  EXPECT_EQ(error_of(meta::get(store, "k")), "storeSchemaNewer|2");
  EXPECT_EQ(error_of(meta::set(store, "k", "v")), "storeSchemaNewer|2");
}

}  // namespace
}  // namespace velmora::store
