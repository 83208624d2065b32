// The timestamp-method-path-body signing family: known answers made once with openssl and frozen.
#include "exchange/venue/prehash.hpp"

#include <gtest/gtest.h>

#include "exchange/venue/okx.hpp"

namespace velmora::exchange::venue::prehash {
namespace {

TEST(PrehashSigner, MatchesVectorsMadeWithOpenssl) {
  struct Case {
    const char *secret, *timestamp, *method, *path, *query, *body;
    Encoding encoding;
    const char* expected;
  };
  // printf '%s' '<prehash>' | openssl dgst -sha256 -hmac '<secret>' -binary | base64 (or without -binary | base64)
  for (const Case& c : {
           Case{"okx-doc-secret", "2020-12-08T09:08:57.715Z", "GET", "/api/v5/account/balance", "ccy=BTC", "",
                Encoding::Base64, "Effn8Agq3Ufet/ihW5gE9VvpQ0K+/yFwMd5Y1scwspk="},
           Case{"okx-doc-secret", "2020-12-08T09:08:57.715Z", "post", "/api/v5/trade/order", "",
                R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy","ordType":"market","sz":"100"})", Encoding::Base64,
                "FZEWzHN0yuHbxZT9j4p2mYoiSE93V9zfZp8OrEVmlrk="},
           Case{"bitget-doc-secret", "16273667805456", "GET", "/api/v2/mix/account/accounts",
                "productType=USDT-FUTURES", "", Encoding::Base64, "mrNyIvtuk9iE05LAA+0yyX6Oout/8GJG/LqXr5zs0LM="},
           Case{"bitget-doc-secret", "16273667805456", "POST", "/api/v2/mix/order/place-order", "",
                R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES"})", Encoding::Base64,
                "7y5a/l4+jUYNjxxdC7WdBbVmjaVoDEAfWdkIlHf6iJY="},
       })
    EXPECT_EQ(signature(c.secret, prehash_text(c.timestamp, c.method, c.path, c.query, c.body), c.encoding),
              c.expected)
        << c.path;
}

TEST(PrehashSigner, BuildsTheDocumentedTextsByteForByte) {
  struct Case {
    const char *timestamp, *method, *path, *query, *body, *expected;
  };
  for (const Case& c : {
           // OKX's example of a GET with its query.
           Case{"2020-12-08T09:08:57.715Z", "GET", "/api/v5/account/balance", "ccy=BTC", "",
                "2020-12-08T09:08:57.715ZGET/api/v5/account/balance?ccy=BTC"},
           // WOO X's request example, a GET and a POST.
           Case{"1578565539808", "GET", "/v3/algo/orders", "algoType=STOP", "",
                "1578565539808GET/v3/algo/orders?algoType=STOP"},
           Case{"1578565539808", "POST", "/v3/algo/order", "", R"({"symbol": "PERP_BTC_USDT", "side": "BUY"})",
                R"(1578565539808POST/v3/algo/order{"symbol": "PERP_BTC_USDT", "side": "BUY"})"},
       })
    EXPECT_EQ(prehash_text(c.timestamp, c.method, c.path, c.query, c.body), c.expected) << c.path;
}

TEST(PrehashSigner, TimestampsInBothForms) {
  EXPECT_EQ(timestamp_text(Clock::IsoMillis, 1607418537715), "2020-12-08T09:08:57.715Z");
  EXPECT_EQ(timestamp_text(Clock::IsoMillis, 1607418537005), "2020-12-08T09:08:57.005Z");
  EXPECT_EQ(timestamp_text(Clock::Millis, 1607418537715), "1607418537715");
}

TEST(PrehashSigner, SignsTheQueryAndAddsTheSchemeHeaders) {
  rest::Credentials creds{platform::SecretString("k1"), platform::SecretString("okx-doc-secret"),
                          platform::SecretString("pass phrase")};
  rest::OutgoingRequest r{"GET", "/api/v5/account/balance", "ccy=BTC", "", {}};
  sign(okx::kScheme, creds, 1607418537715, r);
  const auto header = [&](std::string_view name) { return platform::find_header(r.headers, name).value_or(""); };
  EXPECT_EQ(header("OK-ACCESS-KEY"), "k1");
  EXPECT_EQ(header("OK-ACCESS-TIMESTAMP"), "2020-12-08T09:08:57.715Z");
  EXPECT_EQ(header("OK-ACCESS-SIGN"), "Effn8Agq3Ufet/ihW5gE9VvpQ0K+/yFwMd5Y1scwspk=");
  EXPECT_EQ(header("OK-ACCESS-PASSPHRASE"), "pass phrase");
}

}  // namespace
}  // namespace velmora::exchange::venue::prehash
