#include "platform/endpoint_override.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::platform {
namespace {

TEST(TestEndpoints, AcceptedLists) {
  struct Case {
    const char* text;
    EndpointTable table;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" , ,", {}},
      {"https://fapi.binance.com=http://127.0.0.1:4100",
       {{"https://fapi.binance.com", "http://127.0.0.1:4100"}}},
      {" https://API.Telegram.org = http://localhost:9/ , https://openrouter.ai:443=http://[::1]:7,",
       {{"https://api.telegram.org", "http://localhost:9"}, {"https://openrouter.ai:443", "http://[::1]:7"}}},
      {"https://a.example=http://127.200.3.4:1", {{"https://a.example", "http://127.200.3.4:1"}}},
      {"https://a.example=https://LOCALHOST:8443", {{"https://a.example", "https://LOCALHOST:8443"}}},
  };
  for (const auto& c : cases) {
    auto r = parse_test_endpoints(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.table) << c.text;
  }
}

TEST(TestEndpoints, RefusedListsAsAWhole) {
  for (const char* text : {
           "https://a.example=http://127.0.0.1:1,https://b.example=http://10.0.0.1:2",
           "https://a.example=http://192.168.1.2:1",
           "https://a.example=http://localhost.evil.example:1",
           "https://a.example=http://127.0.0.1.evil.example:1",
           "https://a.example=http://1270.0.0.1:1",
           "https://a.example=http://127.0.0.256:1",
           "https://a.example=http://127.0.0:1",
           "https://a.example=http://user@127.0.0.1:1",
           "https://a.example=http://[::2]:1",
           "https://a.example=http://127.0.0.1:x",
           "https://a.example=ftp://127.0.0.1:1",
           "https://a.example=127.0.0.1:1",
           "https://a.example",
           "https://a.example/path=http://127.0.0.1:1",
           "a.example=http://127.0.0.1:1",
       }) {
    EXPECT_FALSE(parse_test_endpoints(text)) << text;
  }
}

TEST(TestEndpoints, RewriteMatchesSchemeAndAuthorityOnly) {
  const EndpointTable table = {{"https://fapi.binance.com", "http://127.0.0.1:4100"},
                               {"https://api.example:8443", "http://127.0.0.1:4200"}};
  struct Case {
    const char* url;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"https://fapi.binance.com", "http://127.0.0.1:4100"},
      {"https://fapi.binance.com/fapi/v1/time?x=1", "http://127.0.0.1:4100/fapi/v1/time?x=1"},
      {"HTTPS://FAPI.Binance.COM/a", "http://127.0.0.1:4100/a"},
      {"https://fapi.binance.com?q", "http://127.0.0.1:4100?q"},
      {"https://api.example:8443/v", "http://127.0.0.1:4200/v"},
      {"https://api.example/v", "https://api.example/v"},
      {"http://fapi.binance.com/a", "http://fapi.binance.com/a"},
      {"https://fapi.binance.com.evil/a", "https://fapi.binance.com.evil/a"},
      {"https://fapi.binance.com:443/a", "https://fapi.binance.com:443/a"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_endpoint(table, c.url), c.expected) << c.url;
}

// endpoint_override reads the variable once per process, so each case runs in a fresh child process.
class TestEndpointsProcess : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TestEndpointsProcess, HonouredForLoopbackTargets) {
  EXPECT_EXIT(
      {
        ::setenv("VELMORA_TEST_ENDPOINTS", "https://api.telegram.org=http://127.0.0.1:5555", 1);
        const bool ok = endpoint_override("https://api.telegram.org/botX/getMe") == "http://127.0.0.1:5555/botX/getMe";
        ::setenv("VELMORA_TEST_ENDPOINTS", "", 1);  // read once: later changes do not count
        const bool kept = endpoint_override("https://api.telegram.org") == "http://127.0.0.1:5555";
        // A test's fakes have the table read anew.
        ::setenv("VELMORA_TEST_ENDPOINTS", "https://api.telegram.org=http://127.0.0.1:6666", 1);
        reread_test_endpoints();
        const bool reread = endpoint_override("https://api.telegram.org/x") == "http://127.0.0.1:6666/x";
        ::unsetenv("VELMORA_TEST_ENDPOINTS");
        reread_test_endpoints();
        const bool cleared = endpoint_override("https://api.telegram.org/x") == "https://api.telegram.org/x";
        std::exit(ok && kept && reread && cleared ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(TestEndpointsProcess, IgnoredWithOneLineWhenATargetIsNotLoopback) {
  EXPECT_EXIT(
      {
        ::setenv("VELMORA_TEST_ENDPOINTS", "https://a.example=http://127.0.0.1:1,https://b.example=http://8.8.8.8:2", 1);
        const bool unchanged = endpoint_override("https://a.example/x") == "https://a.example/x" &&
                               endpoint_override("https://b.example/x") == "https://b.example/x";
        std::exit(unchanged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^VELMORA_TEST_ENDPOINTS ignored: [^\n]*8\\.8\\.8\\.8[^\n]*\n$");
}

}  // namespace
}  // namespace velmora::platform
