/*
 * Pins the JSON text of the risk view's records: member names, their order, enum words and the
 * treatment of missing values. The comparisons are on whole strings, so adding, renaming or
 * reordering a written member in these records breaks them.
 */
#include "riskview/records.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "json/text.hpp"

namespace velmora::riskview {
namespace {

TEST(RiskViewRecords, AbsentAndNonFiniteMembersAreNullAndBasisIsLeftOut) {
  const ExposureRow unpriced{.id = "pos:futures:s1", .label = "futures", .symbol = "ETHUSDT", .capital = 100};
  EXPECT_EQ(json::write_text(unpriced),
            R"({"id":"pos:futures:s1","source":"signal","label":"futures","symbol":"ETHUSDT","market":"futures",)"
            R"("live":false,"direction":"long","capital":100.0,"mark":null,"stop":null,"liq":null,"beta":null,)"
            R"("betaError":null})");

  // exit and basis differ when unset: exit is written as null, while basis disappears from the
  // object.
  Contribution c{.id = "sb:7", .symbol = "SOLUSDT", .label = "Grid #1", .source = ExposureSource::Grid, .pnl = -5};
  EXPECT_EQ(json::write_text(c), R"({"id":"sb:7","symbol":"SOLUSDT","label":"Grid #1","source":"grid","pnl":-5.0,)"
                                 R"("exit":null})");
  c.basis = "beta";
  c.exit = "stop";
  EXPECT_EQ(json::write_text(c), R"({"id":"sb:7","symbol":"SOLUSDT","label":"Grid #1","source":"grid","pnl":-5.0,)"
                                 R"("exit":"stop","basis":"beta"})");

  // NAN has no JSON form, so pnl becomes null just like the unset percentages.
  EXPECT_EQ(json::write_text(BookResult{.pnl = NAN, .included = 1}),
            R"({"pnl":null,"pctOfCapital":null,"btcSharePct":null,"top":[],"included":1,"excluded":0,"estimated":0})");
  EXPECT_EQ(json::write_text(Check{.key = CheckKey::Stress20, .threshold = 25, .level = CheckLevel::Danger,
                                   .since_ms = 5}),
            R"({"key":"stress20","value":null,"threshold":25.0,"level":"danger","sinceMs":5})");
}

}  // namespace
}  // namespace velmora::riskview
