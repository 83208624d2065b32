#include "app/env.hpp"

#include <gtest/gtest.h>

#include "fakes/temp_dir.hpp"
#include "link/desk.hpp"
#include "app/commands.hpp"

namespace velmora::app::env {
namespace {
using fakes::ScopedEnv;

TEST(Env, VaultIdleMinutesTable) {
  const std::vector<std::pair<const char*, std::uint64_t>> cases{
      {nullptr, 30}, {"abc", 30}, {" 45 ", 45}, {"\xe2\x80\x83" "45\t", 45}, {"+15", 15}, {"-5", 30},
      {"0", 1},      {"99999", 1440}, {"99999999999999999999", 30}, {"", 30}, {"+", 30}, {"1 2", 30},
      {"\xff", 30},
  };
  for (const auto& [value, want] : cases) {
    ScopedEnv e("VELMORA_VAULT_IDLE_MINUTES", value);
    EXPECT_EQ(vault_idle_minutes(), want) << (value ? value : "(unset)");
  }
}

TEST(Env, ApiBaseTable) {
  const std::string builtin(kBuiltinApiBase);
  const std::vector<std::pair<const char*, std::string>> cases{
      {nullptr, builtin},
      {"https://api.example.com/ ", "https://api.example.com"},
      {"HTTPS://API.Example.COM//", "HTTPS://API.Example.COM"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"http://[::1]:9/x", "http://[::1]:9/x"},
      {"ws://dev.localhost", "ws://dev.localhost"},
      {"http://example.com", builtin},
      {"http://user@localhost", builtin},
      {"http://localhost.evil.com", builtin},
      {"ftp://localhost", builtin},
      {"/", builtin},
      {"https:", builtin},
      {"   ", builtin},
      {"https://anything goes", "https://anything goes"},
  };
  for (const auto& [value, want] : cases) {
    ScopedEnv e("VELMORA_API_BASE", value);
    EXPECT_EQ(api_base(), want) << (value ? value : "(unset)");
  }
}

TEST(Env, RelayUrlAndFuturesBase) {
  {
    ScopedEnv a("VELMORA_API_BASE", "http://localhost:1234/");
    ScopedEnv r("VELMORA_RELAY_URL", nullptr);
    EXPECT_EQ(link::commands::relay_url(), "ws://localhost:1234");
  }
  {
    ScopedEnv r("VELMORA_RELAY_URL", "http://example.com");  // refused: plain http to a remote host
    ScopedEnv a("VELMORA_API_BASE", nullptr);
    EXPECT_EQ(link::commands::relay_url(), "wss://ostrelquarven.com");
  }
  namespace bh = exchange::providers::binance_http;
  {
    ScopedEnv f("VELMORA_BINANCE_FUTURES_BASE", " HTTPS://testnet.binancefuture.com/ ");
    EXPECT_EQ(bh::futures_base_url(), bh::kFuturesTestnetBase);
  }
  {
    ScopedEnv f("VELMORA_BINANCE_FUTURES_BASE", "https://other.example");
    EXPECT_EQ(bh::futures_base_url(), bh::kFuturesProductionBase);
  }
}

TEST(Env, EndpointsCreateDeskIdOnceAndKeepIt) {
  fakes::TempDir dir;
  ScopedEnv f("VELMORA_BINANCE_FUTURES_BASE", "https://testnet.binancefuture.com");
  const auto first = endpoints::current(dir.path());
  EXPECT_TRUE(first.desk_id.starts_with("desk-"));
  EXPECT_FALSE(first.binance_is_production);
  EXPECT_EQ(endpoints::current(dir.path()).desk_id, first.desk_id);
  EXPECT_EQ(json::Codec<endpoints::Endpoints>::write(first).begin().key(), "apiBase");
}

}  // namespace
}  // namespace velmora::app::env
