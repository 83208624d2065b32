#include "bot/passphrase.hpp"

#include <gtest/gtest.h>

#include "fakes/error_of.hpp"
#include "util/base64.hpp"

namespace velmora::bot {
namespace {

using fakes::error_of;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TvSettings with_hash(std::string hash) {
  TvSettings tv;
  tv.passphrase_hash = std::move(hash);
  return tv;
}

// One hash shared by the tests that only read it: each costs 19 MiB and two passes.
const std::string& stored_hash() {
  static const std::string h = *hash_passphrase("open sesame");
  return h;
}

TEST(Passphrase, HashTextLayout) {
  const std::string& h = stored_hash();
  ASSERT_EQ(h.size(), 96u);
  EXPECT_TRUE(h.starts_with("argon2id$v=19$m=19456,t=2,p=1$"));
  const auto salt = h.substr(30, 22);
  const auto digest = h.substr(53);
  EXPECT_EQ(h[52], '$');
  EXPECT_EQ(util::base64_decode(salt, false)->size(), 16u);
  EXPECT_EQ(util::base64_decode(digest, false)->size(), 32u);
}

TEST(Passphrase, FreshSaltEachTimeAndBothVerify) {
  const auto again = hash_passphrase("open sesame");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, stored_hash());
  EXPECT_EQ(with_hash(*again).verify_passphrase("open sesame"), PassphraseCheck::Ok);
  EXPECT_EQ(with_hash(stored_hash()).verify_passphrase("open sesame"), PassphraseCheck::Ok);
}

TEST(Passphrase, VerifyOutcomes) {
  TvSettings none;
  EXPECT_EQ(none.verify_passphrase("anything"), PassphraseCheck::None);
  EXPECT_EQ(none.verify_passphrase(std::nullopt), PassphraseCheck::None);

  TvSettings legacy;
  legacy.passphrase_sha256 = "ab";
  legacy.passphrase_salt = "cd";
  EXPECT_EQ(legacy.verify_passphrase("open sesame"), PassphraseCheck::Legacy);
  EXPECT_EQ(legacy.verify_passphrase(std::nullopt), PassphraseCheck::Legacy);

  const TvSettings tv = with_hash(stored_hash());
  EXPECT_EQ(tv.verify_passphrase("  open sesame \t"), PassphraseCheck::Ok);
  EXPECT_EQ(tv.verify_passphrase("open Sesame"), PassphraseCheck::Wrong);
  EXPECT_EQ(tv.verify_passphrase(std::nullopt), PassphraseCheck::Wrong);
  EXPECT_EQ(tv.verify_passphrase(""), PassphraseCheck::Wrong);
}

TEST(Passphrase, StoredTextsThatNeverVerify) {
  const std::string& h = stored_hash();
  const std::string params = "m=19456,t=2,p=1";
  auto replace_params = [&](std::string_view p) {
    std::string s = h;
    s.replace(s.find(params), params.size(), p);
    return s;
  };
  struct Case {
    std::string label, stored;
    PassphraseCheck expected;
  };
  for (const Case& c : std::vector<Case>{
           {"standard PHC with leading $", "$" + h, PassphraseCheck::Wrong},
           {"memory 4096", replace_params("m=4096,t=2,p=1"), PassphraseCheck::Wrong},
           {"time written 02", replace_params("m=19456,t=02,p=1"), PassphraseCheck::Ok},
           {"plus sign allowed", replace_params("m=+19456,t=2,p=1"), PassphraseCheck::Ok},
           {"order free, repeat takes last", replace_params("p=1,t=9,m=19456,t=2"), PassphraseCheck::Ok},
           {"minus sign", replace_params("m=19456,t=-2,p=1"), PassphraseCheck::Wrong},
           {"empty number", replace_params("m=19456,t=,p=1"), PassphraseCheck::Wrong},
           {"beyond 32 bits", replace_params("m=4294967296,t=2,p=1"), PassphraseCheck::Wrong},
           {"unknown key", replace_params("m=19456,t=2,p=1,x=1"), PassphraseCheck::Wrong},
           {"two-letter key", replace_params("m=19456,tt=2,p=1"), PassphraseCheck::Wrong},
           {"missing key counts 0", replace_params("m=19456,p=1"), PassphraseCheck::Wrong},
           {"five passes", replace_params("m=19456,t=5,p=1"), PassphraseCheck::Wrong},
           {"argon2i", "argon2i" + h.substr(8), PassphraseCheck::Wrong},
           {"v=16", std::string(h).replace(9, 4, "v=16"), PassphraseCheck::Wrong},
           {"padded hash", h + "=", PassphraseCheck::Wrong},
           {"sixth field", h + "$", PassphraseCheck::Wrong},
           {"short hash", h.substr(0, h.size() - 4), PassphraseCheck::Wrong},
       }) {
    EXPECT_EQ(with_hash(c.stored).verify_passphrase("open sesame"), c.expected) << c.label << ": " << c.stored;
  }
}

TEST(Passphrase, RawHashRefusals) {
  const std::string salt(16, 's');
  struct Case {
    std::uint32_t m, t, p;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {8, 1, 1, true},
           {7, 1, 1, false},
           {64, 0, 1, false},
           {64, 1, 0, false},
           {15, 1, 2, false},
           {16, 1, 2, true},
       }) {
    auto r = argon2_hash_raw(bytes("pw"), bytes(salt), c.m, c.t, c.p);
    EXPECT_EQ(r.has_value(), c.ok) << c.m << "," << c.t << "," << c.p;
    EXPECT_EQ(r ? std::to_string(r->size()) : r.error(), c.ok ? "32" : "tvPassphraseHashFailed");
  }
  EXPECT_EQ(error_of(argon2_hash_raw(bytes("pw"), bytes(salt), 1u << 30, 1, 16'777'216)), "tvPassphraseHashFailed");
}

TEST(Passphrase, SettleOnSave) {
  platform::Runtime rt(4);
  TvSettings saved = with_hash(stored_hash());
  saved.passphrase_sha256 = "old";
  saved.passphrase_salt = "salt";

  // Absent: the saved members stay, whatever the front end sent.
  TvSettings in;
  in.passphrase_hash = "forged";
  ASSERT_TRUE(settle_passphrase(rt, in, &saved));
  EXPECT_EQ(in.passphrase_hash, saved.passphrase_hash);
  EXPECT_EQ(in.passphrase_sha256, "old");
  EXPECT_EQ(in.passphrase_salt, "salt");

  TvSettings first;
  first.passphrase_hash = "forged";
  ASSERT_TRUE(settle_passphrase(rt, first, nullptr));
  EXPECT_FALSE(first.passphrase_hash || first.passphrase_sha256 || first.passphrase_salt);

  // Blank: everything removed, and alerts then pass unchecked.
  TvSettings blank;
  blank.passphrase = " \t ";
  ASSERT_TRUE(settle_passphrase(rt, blank, &saved));
  EXPECT_FALSE(blank.passphrase_hash || blank.passphrase_sha256 || blank.passphrase_salt || blank.passphrase);
  EXPECT_EQ(blank.verify_passphrase("whatever"), PassphraseCheck::None);

  // Length counts characters as typed, before trimming.
  TvSettings too_long;
  too_long.passphrase = std::string(64, 'p') + " ";
  EXPECT_EQ(error_of(settle_passphrase(rt, too_long, &saved)), "tvPassphraseTooLong|64");
  EXPECT_FALSE(too_long.passphrase);

  TvSettings max;
  for (int i = 0; i < 64; ++i) max.passphrase = max.passphrase.value_or("") + "ü";
  const std::string typed = *max.passphrase;
  ASSERT_TRUE(settle_passphrase(rt, max, &saved));
  EXPECT_FALSE(max.passphrase || max.passphrase_sha256 || max.passphrase_salt);
  ASSERT_TRUE(max.passphrase_hash);
  EXPECT_EQ(verify_passphrase_blocking(rt, max, typed), PassphraseCheck::Ok);
}

TEST(Passphrase, HexPrefix) {
  std::vector<std::uint8_t> digest(32);
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(0xA0 + i);
  EXPECT_EQ(commands::hex_prefix(digest, 8), "a0a1a2a3a4a5a6a7");
  EXPECT_EQ(commands::hex_prefix(digest, 12).size(), 24u);
  EXPECT_EQ(commands::hex_prefix(std::span(digest).first(3), 8), "a0a1a2");
}

}  // namespace
}  // namespace velmora::bot
