// A removed key leaves no copy of its secret in the process: after signed requests through the pooled venue
// client, removing the credential drops the client at once, and a scan of every readable page of this process
// finds the secret nowhere. So does a signed-out session's tokens, after requests that carried them. The test
// itself holds secrets and tokens only masked, so the scan cannot find its own copy.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "exchange/manager.hpp"
#include "exchange/venue/bybit.hpp"
#include "exchange/venue/multi_adapter.hpp"
#include "exchange/venue/operations.hpp"
#include "fakes/maker_program.hpp"
#include "fakes/temp_dir.hpp"
#include "fakes/venues/bybit.hpp"
#include "lib/app.hpp"
#include "membership/manager.hpp"
#include "tvlink/api.hpp"
#include "vault/commands.hpp"
#include "vault/manager.hpp"

namespace velmora::vault {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kMask = 0x5A;

// A secret known to the test only with every byte XORed with kMask.
struct Masked {
  std::vector<std::uint8_t> bytes;

  static Masked random(std::size_t n) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    Masked m;
    for (std::size_t i = 0; i < n; ++i)
      m.bytes.push_back(static_cast<std::uint8_t>(kAlphabet[rd() % (sizeof kAlphabet - 1)]) ^ kMask);
    return m;
  }
  // The clear text, made only inside wiping memory.
  platform::SecretString clear() const {
    platform::SecretBytes b(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) b.data()[i] = bytes[i] ^ kMask;
    return platform::SecretString(b.view());
  }
  // From the hex of the masked bytes.
  static Masked from_hex(std::string_view hex) {
    Masked m;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      m.bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    return m;
  }
};

// The fake's tokens, as it prints them masked: hex words separated by spaces.
std::vector<Masked> masked_tokens(const std::string& line) {
  std::vector<Masked> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(Masked::from_hex(word));
  return out;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's shadow (terabytes of mostly unbacked pages on x86-64) holds only its own marks, never a
// copy of program data: reading it would take the scan hours.
constexpr std::uint64_t kShadowBegin = 0x00007fff8000ULL, kShadowEnd = 0x10007fff8000ULL;
bool in_shadow(std::uint64_t begin, std::uint64_t end) { return begin >= kShadowBegin && end <= kShadowEnd; }
#else
bool in_shadow(std::uint64_t, std::uint64_t) { return false; }
#endif

// Whether any readable mapping of this process holds the unmasked text. The comparison unmasks one byte at a
// time in registers, and the buffer the pages are read into only ever holds copies of what is already there.
// The allocator writes its own pointers over the first 16 bytes of a freed block, so a copy left in one is
// found by its bytes from the 17th on.
// Where a copy is: its address and the mapping that holds it.
std::optional<std::string> copy_in_memory(const Masked& whole) {
  constexpr std::size_t kFreedHead = 16;
  Masked m;
  m.bytes.assign(whole.bytes.begin() + (whole.bytes.size() > 2 * kFreedHead ? kFreedHead : 0), whole.bytes.end());
  std::ifstream maps("/proc/self/maps");
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return "/proc/self/mem unreadable";
  const std::size_t n = m.bytes.size();
  const auto first = static_cast<char>(m.bytes[0] ^ kMask);
  std::vector<char> buf(1u << 20);
  bool found = false;
  std::string where;
  std::string line;
  while (!found && std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    if (perms.empty() || perms[0] != 'r' || line.find("[vvar") != std::string::npos) continue;
    std::uint64_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    if (in_shadow(begin, end)) continue;
    while (!found && begin < end) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), end - begin));
      const ssize_t got = ::pread(mem, buf.data(), want, static_cast<off_t>(begin));
      if (got <= 0) break;
      const std::size_t len = static_cast<std::size_t>(got);
      for (const char* p = buf.data(); !found;) {
        p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(buf.data() + len - p)));
        if (!p) break;
        std::size_t i = 1;
        while (i < n && p + i < buf.data() + len && static_cast<std::uint8_t>(p[i] ^ kMask) == m.bytes[i]) ++i;
        found = i == n;
        if (found) where = fmt::format("{:#x} (from byte {}) in {}", begin + static_cast<std::uint64_t>(p - buf.data()),
                                       whole.bytes.size() - n, line);
        ++p;
      }
      // Overlap the next read so a copy that straddles two reads is still seen whole.
      begin += len > n ? len - n : len;
    }
  }
  ::close(mem);
  // A freed buffer may stay unreused (the sanitizers' quarantine keeps it whole): the next scan must not find
  // this one's copy.
  ::explicit_bzero(buf.data(), buf.size());
  if (!found) return std::nullopt;
  return where;
}

bool in_process_memory(const Masked& m) { return copy_in_memory(m).has_value(); }

class RemovedSecret : public ::testing::Test {
 protected:
  RemovedSecret() : app(lib::AppOptions{.data_dir = dir.path(), .clock = &clock}) {
    ::unsetenv("VELMORA_VENUE_SANDBOX");
    app.manage(std::make_shared<VaultManager>(salts, 30min, clock, VaultOptions{nullptr, {8192, 1, 1}}));
    app.manage(std::make_shared<LiveActivity>(LiveActivity{[] { return false; }}));
    app.manage(exchanges);
  }

  fakes::TempDir dir;
  platform::ManualClock clock{1'700'000'000'000, 0};
  std::shared_ptr<platform::MemoryCredentialStore> salts = std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<exchange::ExchangeManager> exchanges = std::make_shared<exchange::ExchangeManager>();
  lib::App app;

  // Signed requests with a fresh key whose secret is `secret`, then the key's removal.
  void use_and_remove_key(const Masked& secret);
};

void RemovedSecret::use_and_remove_key(const Masked& secret) {
  std::optional<fakes::venues::FakeBybit> fake;
  {
    const auto clear = secret.clear();
    fake.emplace("bybit-key-1", std::string(clear.view()));
  }
  const platform::EndpointTable table{{"https://api.bybit.com", fake->server().base_url()}};
  const platform::HttpClient http{platform::HttpClientOptions{std::chrono::milliseconds(2000)}};
  namespace venue = exchange::venue;
  exchanges->venue_pool().set_factory([&](const venue::adapter::VenueSpec&, venue::rest::Credentials c) {
    return std::make_unique<venue::rest::RestClient>(venue::bybit::descriptor(), std::move(c), http, table);
  });
  exchanges->venue_pool().set_sleeper([](std::chrono::milliseconds, std::stop_token) {});

  auto& vm = *app.state<VaultManager>();
  const auto path = dir.path() / "vault.velm";
  ASSERT_TRUE(vm.create(path, "password1"));
  {
    ExchangeCredential c;
    c.exchange_id = "bybit";
    c.label = "Main";
    c.api_key = platform::SecretString("bybit-key-1");
    c.api_secret = secret.clear();
    ASSERT_TRUE(vm.add_credential(path, std::move(c)));
  }
  {
    const auto adapter = exchange::venue::adapter::make_multi_venue_adapter();
    const auto cred = vm.credential("bybit");
    ASSERT_TRUE(cred);
    const auto mode = adapter->position_mode(*exchanges, *cred, "BTCUSDT", {});
    ASSERT_TRUE(mode) << mode.error().diagnostic();
    ASSERT_TRUE(adapter->set_leverage(*exchanges, *cred, "BTCUSDT", 5, {}));
  }
  ASSERT_EQ(exchanges->venue_pool().size(), 1u);
  ASSERT_TRUE(in_process_memory(secret)) << "the scan sees the copies still in use";

  ASSERT_TRUE(commands::remove_credential(app, vm, "bybit", "Main"));
  EXPECT_EQ(exchanges->venue_pool().size(), 0u) << "dropped with its credential, not only when the vault locks";
}

TEST_F(RemovedSecret, NoCopyOutlivesTheRemovalOfItsCredential) {
  const Masked secret = Masked::random(48);
  ASSERT_FALSE(in_process_memory(secret)) << "the scan finds only what the process holds";
  ASSERT_NO_FATAL_FAILURE(use_and_remove_key(secret));
  EXPECT_EQ(copy_in_memory(secret), std::nullopt);
}

TEST_F(RemovedSecret, NoCopyOutlivesTheSignOutOrTheRemovalOfAKey) {
  fakes::FakeMakerProgram maker({"--random-tokens"});
  ASSERT_FALSE(maker.base().empty());
  membership::MembershipManager account({.api_base = maker.base(),
                                         .store = std::make_shared<platform::MemoryCredentialStore>(),
                                         .clock = &clock});
  ASSERT_TRUE(account.sign_in("demo@velmora.test", "demo-password"));
  const platform::HttpClient relay;
  const auto relay_info = [&] {
    return tvlink::api::with_session(
        account, [&](std::string_view token) { return tvlink::api::get_info(relay, maker.base(), token); });
  };
  {
    const auto token = account.valid_access_token();
    ASSERT_TRUE(token);
    const platform::HttpClient http(membership::client_options());
    ASSERT_TRUE(membership::client::fetch_account(http, maker.base(), token->view()));
  }
  ASSERT_TRUE(relay_info());
  {
    const auto session = account.session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(std::holds_alternative<platform::SecretString>(account.refresh_session(session->refresh_token.view())));
  }
  ASSERT_TRUE(relay_info()) << "the renewed token is accepted";

  const auto tokens = masked_tokens(maker.ask("issued-masked"));
  ASSERT_EQ(tokens.size(), 4u) << "the sign-in's pair and the refresh's";
  for (const auto& t : tokens) ASSERT_EQ(t.bytes.size(), 40u);
  ASSERT_TRUE(in_process_memory(tokens[2])) << "the scan sees the live access token";

  const Masked secret = Masked::random(48);
  ASSERT_NO_FATAL_FAILURE(use_and_remove_key(secret));
  account.sign_out();

  EXPECT_EQ(copy_in_memory(secret), std::nullopt) << "the removed key's secret";
  const char* names[] = {"first access", "first refresh", "renewed access", "renewed refresh"};
  for (std::size_t i = 0; i < tokens.size(); ++i)
    EXPECT_EQ(copy_in_memory(tokens[i]), std::nullopt) << names[i] << " token";
}

}  // namespace
}  // namespace velmora::vault
