#include "store/skips.hpp"

#include <gtest/gtest.h>

#include "fakes/error_of.hpp"
#include "fakes/sqlite_file.hpp"
#include "fakes/temp_dir.hpp"

namespace velmora::store {
namespace {
using fakes::error_of;

class SkipsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensure_open(store)); }
  fakes::SqliteFile db() { return fakes::SqliteFile(dir.path() / "velm.db"); }

  fakes::TempDir dir;
  StoreManager store{dir.path()};
};

constexpr const char* kHeader = "at_ms,bot_kind,signal_id,symbol,direction,market,combo,reason,detail\n";

TEST_F(SkipsTest, EmptyTableExportsTheHeaderAlone) { EXPECT_EQ(skips::export_csv(store).value(), kHeader); }

TEST_F(SkipsTest, GoldenNewestRecordedFirst) {
  db().exec(R"sql(INSERT INTO signal_skips (at_ms, bot_kind, signal_id, symbol, direction, market, combo, reason, detail)
    VALUES (1700000000000, 'futures', 's1', 'BTCUSDT', 'long', 'futures', 'trend', 'tooOld', 'a,b'),
           (-5, 'spot', 's2', '-X,Y', 'short', 'spot', ' lead', '=SUM(A1)', 'say "hi"'),
           (42, 'pump', 's3', 'ETHUSDT', 'long', 'spot', '', 'minNotional', char(10) || 'x'))sql");
  EXPECT_EQ(skips::export_csv(store).value(),
            std::string(kHeader) +
                "42,pump,s3,ETHUSDT,long,spot,,minNotional,\"\nx\"\n"
                "-5,spot,s2,\"'-X,Y\",short,spot, lead,'=SUM(A1),\"say \"\"hi\"\"\"\n"
                "1700000000000,futures,s1,BTCUSDT,long,futures,trend,tooOld,\"a,b\"\n");
}

TEST_F(SkipsTest, AnyUnreadableRowIsAQueryFailure) {
  db().exec("INSERT INTO signal_skips (at_ms, bot_kind, signal_id, symbol, direction, market, combo, reason, detail) "
            "VALUES (1, 'futures', 's1', 'BTCUSDT', 'long', 'futures', 'c', 'r', x'00')");
  EXPECT_EQ(error_of(skips::export_csv(store)), "storeQueryFailed");
  db().exec("UPDATE signal_skips SET detail = 'd', at_ms = 1.5");
  EXPECT_EQ(error_of(skips::export_csv(store)), "storeQueryFailed");
}

}  // namespace
}  // namespace velmora::store
