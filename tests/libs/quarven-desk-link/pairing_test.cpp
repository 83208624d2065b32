#include "desk_link/pairing.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::desk_link {
namespace {

constexpr std::uint64_t kMade = 1'700'000'000'000;

TEST(DeskPairing, RandomKeysAreFreshAndTheirLinkFormUrlSafe) {
  auto a = random_key();
  auto b = random_key();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->size(), kKeyBytes);
  EXPECT_NE(a->view(), b->view());
  for (const auto* k : {&*a, &*b}) {
    const std::string text = encode_key(k->span());
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos) << text;
  }
  // 0xFB 0xFF ... spells "-" and "_" where standard Base64 has "+" and "/".
  std::vector<std::uint8_t> k(32, 0xFF);
  k[0] = 0xFB;
  EXPECT_EQ(encode_key(k), "-_________________________________________8");
}

link::PairingOffer offer(bool used = false) {
  return {"desk-1", "wss://relay.test/base", platform::SecretBytes::copy_of(std::vector<std::uint8_t>(32, 0)), kMade,
          used};
}

TEST(DeskPairing, LinkWhileValidThenUsedOrExpired) {
  const std::string link = "velmora://pair?relay=wss://relay.test/base&desk=desk-1&k=" + std::string(43, 'A');
  struct Row {
    bool used;
    std::uint64_t now;
    std::optional<PairingError::Kind> want;
  };
  for (const Row& r : std::vector<Row>{
           {false, kMade, std::nullopt},
           {false, kMade + 120000, std::nullopt},
           {false, kMade - 5000, std::nullopt},  // clock set back: age 0
           {false, 0, std::nullopt},
           {false, kMade + 120001, PairingError::Kind::Expired},
           {true, kMade + 1, PairingError::Kind::Used},
           {true, kMade + 120001, PairingError::Kind::Used},
       }) {
    auto got = pairing_uri(offer(r.used), r.now);
    SCOPED_TRACE(std::to_string(r.now - kMade));
    if (!r.want) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, link);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, *r.want);
    }
  }
  EXPECT_EQ(PairingError{PairingError::Kind::Expired}.code(), "pairingExpired");
  EXPECT_EQ(PairingError{PairingError::Kind::Used}.code(), "pairingUsed");
  // Values go in as they are, without percent-encoding.
  auto raw = offer();
  raw.relay = "wss://r.test/a b?x=1";
  raw.desk_id = "d&e#f";
  EXPECT_EQ(*pairing_uri(raw, kMade), "velmora://pair?relay=wss://r.test/a b?x=1&desk=d&e#f&k=" + std::string(43, 'A'));
}

TEST(DeskPairing, FailedEndsBackOffAndTheOthersStop) {
  using K = SessionEnd::Kind;
  std::uint32_t attempt = 0;
  std::vector<std::uint32_t> delays;
  for (int i = 0; i < 8; ++i) {
    const auto step = classify_failure(attempt, {K::Failed, "connection refused"});
    EXPECT_EQ(step.kind, NextStep::Kind::Retry);
    EXPECT_EQ(step.cause, K::Failed);
    delays.push_back(step.delay_s);
  }
  EXPECT_EQ(delays, (std::vector<std::uint32_t>{1, 2, 4, 8, 16, 32, 60, 60}));
  EXPECT_EQ(attempt, 8u);

  struct Row {
    K end;
    std::string_view code;
  };
  for (const Row& r : {Row{K::Unauthorized, "linkUnauthorized"}, Row{K::DeskConflict, "linkDeskConflict"},
                       Row{K::PairingExpired, "pairingExpired"}}) {
    std::uint32_t n = 3;
    const auto step = classify_failure(n, {r.end, ""});
    EXPECT_EQ(step.kind, NextStep::Kind::Stop);
    EXPECT_EQ(step.code, r.code);
    EXPECT_EQ(step.cause, r.end);
    EXPECT_EQ(n, 3u);
  }

  std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
  const auto step = classify_failure(top, {K::Failed, "x"});
  EXPECT_EQ(step.delay_s, 60u);
  EXPECT_EQ(top, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace velmora::desk_link
