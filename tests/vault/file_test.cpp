/*
 * Checks how a vault file is written, opened and refused by calling save, open_vault and salt_lost
 * directly. The fixture stores the salt that its key was derived from, so a file sealed by
 * write_vault opens with "hunter22" until a test changes the file or the stores. Damaged files are
 * made by parsing the JSON, altering it and writing it back, and the error code is then compared.
 * Two in-memory stores act as the two places a salt may be kept, and what they hold decides
 * several outcomes.
 */
#include "vault/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/error_of.hpp"
#include "fakes/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"

namespace velmora::vault {
namespace {

using fakes::error_of;
using platform::MemoryCredentialStore;
using platform::SecretString;

constexpr KdfParams kLow{8192, 1, 1};
const std::vector<std::uint8_t> kSalt{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

class VaultFileTest : public ::testing::Test {
 protected:
  VaultFileTest() {
    places.in_effect = std::make_shared<MemoryCredentialStore>();
    places.fixed = std::make_shared<MemoryCredentialStore>();
    (void)places.in_effect->set(kSaltEntry, SecretString(util::base64_encode(kSalt)));
    // Opening derives this key again from the password, the stored salt and the costs in the file.
    // All three must agree with the values used here, or a file sealed with it will not open.
    key = std::move(*derive_key("hunter22", kSalt, kLow));
  }

  // A vault of one credential sealed with `key`, with or without its salt check.
  void write_vault(bool with_check = true) {
    std::vector<ExchangeCredential> list(1);
    list[0].exchange_id = "binance";
    list[0].label = "Main";
    list[0].api_key = SecretString("AKEY-1234");
    list[0].api_secret = SecretString("SECRET-5678");
    list[0].added_at = 42;
    ASSERT_TRUE(save(path, key, kLow, list, with_check ? std::optional(salt_check(kSalt)) : std::nullopt));
  }

  json::Value file_json() const {
    std::string text;
    EXPECT_FALSE(files::read_all(path, text));
    return json::Value::parse(text);
  }
  void put_json(const json::Value& v) const { ASSERT_FALSE(files::write_atomic(path, v.dump(2))); }

  MemoryCredentialStore& in_effect() { return static_cast<MemoryCredentialStore&>(*places.in_effect); }
  MemoryCredentialStore& fixed() { return static_cast<MemoryCredentialStore&>(*places.fixed); }

  fakes::TempDir dir;
  // Built from dir, so dir has to stay declared above it: members are initialised in declaration
  // order.
  std::filesystem::path path = dir.path() / "vault.velm";
  SaltPlaces places;
  platform::SecretBytes key;
};

TEST_F(VaultFileTest, SavedFileLayoutHoldsNoSecret) {
  ASSERT_TRUE(save(path, key, kLow, {}, salt_check(kSalt)));
  std::string text;
  ASSERT_FALSE(files::read_all(path, text));
  const auto v = json::Value::parse(text);
  // Nonce and ciphertext cannot be predicted, so they are taken from the parsed file and spliced
  // in. Member order, indent and the missing final newline are compared byte for byte.
  const std::string expected = "{\n  \"version\": 1,\n  \"kdf\": {\n    \"mCost\": 8192,\n    \"tCost\": 1,\n"
                               "    \"pCost\": 1\n  },\n  \"nonce\": \"" + v["nonce"].get<std::string>() +
                               "\",\n  \"ciphertext\": \"" + v["ciphertext"].get<std::string>() +
                               "\",\n  \"saltCheck\": \"" + salt_check(kSalt) + "\"\n}";
  EXPECT_EQ(text, expected);
  // The empty list seals as 2 bytes and the tag adds 16; 18 bytes make 24 Base64 characters
  // without padding.
  EXPECT_EQ(v["ciphertext"].get<std::string>().size(), 24u);  // "[]" plus the tag
  EXPECT_FALSE(std::filesystem::exists(files::tmp_path(path)));

  write_vault();
  ASSERT_FALSE(files::read_all(path, text));
  for (const std::string& secret : {std::string("AKEY"), std::string("SECRET"), std::string("hunter22"),
                                    util::base64_encode(kSalt)})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(text.find(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())), std::string::npos);
}

TEST_F(VaultFileTest, OpensWhatItSaved) {
  write_vault();
  auto opened = open_vault(path, "hunter22", places);
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(opened->credentials.size(), 1u);
  EXPECT_EQ(opened->credentials[0].api_secret.view(), "SECRET-5678");
  EXPECT_TRUE(keys_equal(opened->key, key));
  EXPECT_EQ(opened->costs, kLow);
  EXPECT_EQ(opened->salt_check, salt_check(kSalt));
}

TEST_F(VaultFileTest, OpeningFailsWithTheFirstFaultInSequence) {
  EXPECT_EQ(error_of(open_vault(path, "hunter22", places)), "vaultFileUnreadable");
  write_vault();
  const json::Value good = file_json();
  // Starts from a fresh copy of the good file, so the damage of one case does not carry into the
  // next.
  auto with = [&](auto&& change) {
    json::Value v = good;
    change(v);
    put_json(v);
  };
  struct Case {
    const char* name;
    std::function<void(json::Value&)> change;
    std::string code;
  };
  // The cases go roughly from the outside in: JSON shape, salt check, cost range, encoding,
  // decryption, decrypted contents. The version 4294967296 is 2^32, one more than a u32 holds, so
  // it fails as a malformed file.
  const std::vector<Case> cases = {
      {"no ciphertext", [](json::Value& v) { v.erase("ciphertext"); }, "vaultFileCorrupt|file"},
      {"no pCost", [](json::Value& v) { v["kdf"].erase("pCost"); }, "vaultFileCorrupt|file"},
      {"negative version", [](json::Value& v) { v["version"] = -1; }, "vaultFileCorrupt|file"},
      {"version beyond u32", [](json::Value& v) { v["version"] = 4294967296ULL; }, "vaultFileCorrupt|file"},
      {"nonce a number", [](json::Value& v) { v["nonce"] = 5; }, "vaultFileCorrupt|file"},
      {"mismatched salt check", [](json::Value& v) { v["saltCheck"] = salt_check({}); }, "vaultSaltMismatch"},
      {"mCost too high", [](json::Value& v) { v["kdf"]["mCost"] = 262145; }, "vaultHeaderOutOfRange"},
      {"nonce not Base64", [](json::Value& v) { v["nonce"] = "AAAA\nAAAAAAAA"; }, "vaultFileCorrupt|nonce"},
      {"ciphertext missing a pad",
       [](json::Value& v) {
         auto c = v["ciphertext"].get<std::string>();
         v["ciphertext"] = c.substr(0, c.size() - 1);
       },
       "vaultFileCorrupt|ciphertext"},
      {"11-byte nonce", [](json::Value& v) { v["nonce"] = util::base64_encode(std::string(11, 'x')); },
       "vaultFileCorrupt|nonce"},
      {"13-byte nonce", [](json::Value& v) { v["nonce"] = util::base64_encode(std::string(13, 'x')); },
       "vaultFileCorrupt|nonce"},
      {"another key's ciphertext",
       [&](json::Value& v) {
         // Nonce and ciphertext are replaced together by a well-formed pair from another key, so
         // the fault first shows at decryption.
         auto other = derive_key("other-password", kSalt, kLow);
         auto s = encrypt(*other, std::vector<std::uint8_t>{'[', ']'});
         v["nonce"] = util::base64_encode(s->nonce);
         v["ciphertext"] = util::base64_encode(s->ciphertext);
       },
       "vaultWrongPassword"},
      {"sealed text not a list",
       [&](json::Value& v) {
         // Sealed with the right key, so decryption succeeds and the fault is the object found
         // where a list belongs.
         auto s = encrypt(key, std::vector<std::uint8_t>{'{', '}'});
         v["nonce"] = util::base64_encode(s->nonce);
         v["ciphertext"] = util::base64_encode(s->ciphertext);
       },
       "vaultFileCorrupt|contents"},
  };
  for (const auto& c : cases) {
    with(c.change);
    EXPECT_EQ(error_of(open_vault(path, "hunter22", places)), c.code) << c.name;
  }
  ASSERT_FALSE(files::write_atomic(path, good.dump(2) + " x"));
  EXPECT_EQ(error_of(open_vault(path, "hunter22", places)), "vaultFileCorrupt|file");
  // The version member appears twice; a repeated member makes the file corrupt even though both
  // values agree.
  ASSERT_FALSE(files::write_atomic(path, R"({"version":1,"version":1,"kdf":{"mCost":8192,"tCost":1,"pCost":1},)"
                                         R"("nonce":"","ciphertext":""})"));
  EXPECT_EQ(error_of(open_vault(path, "hunter22", places)), "vaultFileCorrupt|file");

  // With the intact file back, the next two failures come from the store. The fixed store is empty
  // in this test, so once the entry is removed there is no second copy to fall back on.
  put_json(good);
  (void)in_effect().set(kSaltEntry, SecretString("not base64!"));
  EXPECT_EQ(error_of(open_vault(path, "hunter22", places)), "vaultFileCorrupt|salt");
  (void)in_effect().remove(kSaltEntry);
  EXPECT_EQ(error_of(open_vault(path, "hunter22", places)), "keychainSaltMissing");
}

TEST_F(VaultFileTest, WrongPasswordAndOneFlippedBitBothReadAsWrongPassword) {
  write_vault();
  EXPECT_EQ(error_of(open_vault(path, "hunter23", places)), "vaultWrongPassword");
  auto v = file_json();
  auto bytes = *util::base64_decode(v["ciphertext"].get<std::string>());
  // One flipped bit keeps the length and the encoding valid, so the tag has to catch it. A failed
  // tag cannot tell a wrong key from altered data, hence the shared error code.
  bytes[3] ^= 0x10;
  v["ciphertext"] = util::base64_encode(bytes);
  put_json(v);
  EXPECT_EQ(error_of(open_vault(path, "hunter22", places)), "vaultWrongPassword");
}

TEST_F(VaultFileTest, OtherVersionAndExtraMembersOpenAndTheNextSaveWritesVersionOne) {
  write_vault();
  auto v = file_json();
  // Neither another version nor an unknown member stops an open. The later save writes just the
  // fields it knows, so the version returns to 1 and the comment is gone.
  v["version"] = 2;
  v["comment"] = {{"nested", true}};
  put_json(v);
  auto opened = open_vault(path, "hunter22", places);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(file_json()["version"], 2) << "opening a file with a salt check leaves it as it was";
  ASSERT_TRUE(save(path, opened->key, opened->costs, opened->credentials, opened->salt_check));
  const auto after = file_json();
  EXPECT_EQ(after["version"], 1);
  EXPECT_FALSE(after.contains("comment"));
}

TEST_F(VaultFileTest, AFileWithoutSaltCheckOpensWithItsSaltAndIsSavedWithOne) {
  // A missing salt check and a null one have to behave alike.
  for (bool null_check : {false, true}) {
    write_vault(false);
    if (null_check) {
      auto v = file_json();
      v["saltCheck"] = nullptr;
      put_json(v);
    }
    const auto before = file_json();
    auto opened = open_vault(path, "hunter22", places);
    ASSERT_TRUE(opened) << opened.error();
    const auto after = file_json();
    EXPECT_EQ(after["saltCheck"], salt_check(kSalt));
    // The new nonce shows that the contents were sealed again on opening, while the equal kdf
    // shows that the file kept its costs.
    EXPECT_NE(after["nonce"], before["nonce"]);
    EXPECT_EQ(after["kdf"], before["kdf"]);
  }
}

TEST_F(VaultFileTest, SaltFoundOnlyUnderTheFixedIdentifierIsCopied) {
  write_vault();
  (void)in_effect().remove(kSaltEntry);
  (void)fixed().set(kSaltEntry, SecretString(util::base64_encode(kSalt)));
  // Opening has a side effect here: the salt found in the fixed store is written to the store in
  // effect, and the fixed entry stays.
  ASSERT_TRUE(open_vault(path, "hunter22", places));
  EXPECT_EQ(in_effect().peek(kSaltEntry), util::base64_encode(kSalt));
  EXPECT_EQ(fixed().peek(kSaltEntry), util::base64_encode(kSalt));

  // When both names are the same there is no second place to look.
  (void)in_effect().remove(kSaltEntry);
  EXPECT_EQ(error_of(open_vault(path, "hunter22", SaltPlaces{places.in_effect, nullptr})), "keychainSaltMissing");
}

TEST_F(VaultFileTest, LostSaltMatrix) {
  const auto good = SecretString(util::base64_encode(kSalt));
  const auto other = SecretString(util::base64_encode(std::vector<std::uint8_t>(16, 0xAA)));
  enum class E { Found, Other, Missing, Broken, Failed };
  auto put = [&](MemoryCredentialStore& s, E e) {
    // Failures set by the previous case are switched off first, so that the remove and set below
    // take effect.
    s.set_failing({});
    (void)s.remove(kSaltEntry);
    if (e == E::Found) (void)s.set(kSaltEntry, good);
    if (e == E::Other) (void)s.set(kSaltEntry, other);
    if (e == E::Broken) (void)s.set(kSaltEntry, SecretString("%%%%"));
    if (e == E::Failed) s.set_failing({.get = true});
  };
  struct Case {
    E in_effect, fixed;
    bool lost;
  };
  // Lost needs a definite answer: a different salt, or no entry in either place. A failed read or
  // an undecodable entry leaves doubt and gives false. Other with Found is lost because the entry
  // in effect wins over the good fixed copy; Missing with Found is not, since the fixed copy then
  // counts.
  const Case cases[] = {
      {E::Found, E::Missing, false}, {E::Other, E::Found, true},     {E::Missing, E::Missing, true},
      {E::Missing, E::Found, false}, {E::Missing, E::Other, true},   {E::Failed, E::Missing, false},
      {E::Missing, E::Failed, false}, {E::Broken, E::Missing, false}, {E::Missing, E::Broken, false},
  };
  write_vault();
  for (const auto& c : cases) {
    put(in_effect(), c.in_effect);
    put(fixed(), c.fixed);
    EXPECT_EQ(salt_lost(path, places), c.lost)
        << static_cast<int>(c.in_effect) << "/" << static_cast<int>(c.fixed);
  }
  // The last case left a broken fixed entry. Both places stay empty from here on, so the false
  // answers further down cannot come from a salt that was found.
  put(in_effect(), E::Missing);
  put(fixed(), E::Missing);
  EXPECT_TRUE(salt_lost(path, SaltPlaces{places.in_effect, nullptr}));

  // Doubtful files answer false whatever the store holds.
  write_vault(false);
  EXPECT_FALSE(salt_lost(path, places));
  ASSERT_FALSE(files::write_atomic(path, "not json"));
  EXPECT_FALSE(salt_lost(path, places));
  std::filesystem::remove(path);
  EXPECT_FALSE(salt_lost(path, places));
}

TEST_F(VaultFileTest, AFailedWriteLeavesThePreviousFile) {
  write_vault();
  const auto before = file_json();
  std::filesystem::create_directory(files::tmp_path(path));  // the temporary file cannot be made
  // The list passed here is empty, so a save that got through would change the JSON compared
  // below.
  EXPECT_EQ(error_of(save(path, key, kLow, {}, std::nullopt)), "vaultWriteFailed");
  EXPECT_EQ(file_json(), before);
}

}  // namespace
}  // namespace velmora::vault
