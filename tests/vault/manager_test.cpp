/*
 * Drives a VaultManager through whole sessions: create, change the list, lock, unlock, reset and
 * idle expiry. A manual clock moves idle time by exact amounts, so the timeout can be tested to
 * the millisecond. Results are read from the list in memory, the vault file and the salt in the
 * store, which have to stay in agreement. Blocking the temporary file makes saves fail and shows
 * what a change leaves behind. The last tests do without the fixture and cover the default key
 * costs and the label rule.
 */
#include "vault/manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fakes/error_of.hpp"
#include "fakes/temp_dir.hpp"
#include "json/text.hpp"
#include "util/files.hpp"

namespace velmora::vault {
namespace {

using fakes::error_of;
using platform::SecretString;
using namespace std::chrono_literals;

constexpr KdfParams kLow{8192, 1, 1};

// Key and secret are built from c.label because label has already been moved from. Tests recognise
// a credential by the result, such as "secret-Main".
ExchangeCredential cred(std::string exchange, std::string label, std::uint64_t added = 1000) {
  ExchangeCredential c;
  c.exchange_id = std::move(exchange);
  c.label = std::move(label);
  c.api_key = SecretString("key-" + c.label);
  c.api_secret = SecretString("secret-" + c.label);
  c.permission = KeyPermission::TradeOnly;
  c.added_at = added;
  return c;
}

class VaultManagerTest : public ::testing::Test {
 protected:
  VaultManagerTest() : vm(store, 30min, clock, VaultOptions{nullptr, kLow}) {}

  // Leaves the vault unlocked. The pairs must name different exchanges, because a second
  // credential for one exchange is refused.
  void create_with(std::initializer_list<std::pair<const char*, const char*>> creds) {
    ASSERT_TRUE(vm.create(path, "password1"));
    for (const auto& [ex, label] : creds) ASSERT_TRUE(vm.add_credential(path, cred(ex, label)));
  }
  std::vector<std::string> labels() {
    auto views = vm.list_credentials();
    std::vector<std::string> out;
    if (views)
      for (const auto& v : *views) out.push_back(v.exchange_id + ":" + v.label);
    return out;
  }
  std::string file_text() const {
    std::string t;
    (void)files::read_all(path, t);
    return t;
  }
  // The next save fails: the temporary file cannot be created.
  void break_writes() { std::filesystem::create_directory(files::tmp_path(path)); }
  void mend_writes() { std::filesystem::remove(files::tmp_path(path)); }

  fakes::TempDir dir;
  std::filesystem::path path = dir.path() / "vault.velm";
  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  platform::ManualClock clock{1'700'000'000'000, 0};
  // Declared last because its constructor takes store and clock, which have to exist first and
  // outlive it.
  VaultManager vm;
};

TEST_F(VaultManagerTest, CreateUnlockLockReset) {
  EXPECT_EQ(vm.status(path).state, VaultState::Absent);
  EXPECT_EQ(vm.status(path).idle_timeout_minutes, 30u);
  ASSERT_TRUE(vm.create(path, "password1"));
  EXPECT_TRUE(store->peek(kSaltEntry));
  auto st = vm.status(path);
  EXPECT_EQ(st.state, VaultState::Unlocked);
  EXPECT_EQ(st.credential_count, 0u);
  EXPECT_EQ(error_of(vm.create(path, "password1")), "vaultExists");

  ASSERT_TRUE(vm.add_credential(path, cred("binance", "Main")));
  vm.lock();
  EXPECT_EQ(vm.status(path).state, VaultState::Locked);
  // The file holds one credential by now, but a locked vault reports 0.
  EXPECT_EQ(vm.status(path).credential_count, 0u);
  EXPECT_FALSE(vm.credential("binance"));
  EXPECT_EQ(error_of(vm.list_credentials()), "vaultLocked");
  EXPECT_EQ(error_of(vm.unlock(path, "password2")), "vaultWrongPassword");
  ASSERT_TRUE(vm.unlock(path, "password1"));
  EXPECT_EQ(vm.credential("binance")->api_secret.view(), "secret-Main");

  ASSERT_TRUE(vm.reset(path));
  EXPECT_EQ(vm.status(path).state, VaultState::Absent);
  EXPECT_FALSE(store->peek(kSaltEntry));
  EXPECT_FALSE(vm.salt_lost(path));
}

TEST_F(VaultManagerTest, AFolderAtThePathCountsAsAVault) {
  std::filesystem::create_directory(path);
  EXPECT_EQ(vm.status(path).state, VaultState::Locked);
  EXPECT_EQ(error_of(vm.create(path, "password1")), "vaultExists");
  // Neither status nor the refused create touched the store. Create has to look at the path before
  // it stores a new salt, which could otherwise replace the one an existing vault depends on.
  EXPECT_EQ(store->calls(), 0u);
}

TEST_F(VaultManagerTest, CreateFailures) {
  // The salt is stored before the file is written: a store failure leaves no file, while a failed
  // file write leaves the salt behind.
  store->set_failing({.set = true});
  EXPECT_EQ(error_of(vm.create(path, "password1")), "keychainWriteFailed");
  EXPECT_FALSE(std::filesystem::exists(path));
  store->set_failing({});
  break_writes();
  EXPECT_EQ(error_of(vm.create(path, "password1")), "vaultWriteFailed");
  EXPECT_EQ(vm.status(path).state, VaultState::Absent);
  EXPECT_TRUE(store->peek(kSaltEntry)) << "the salt of a failed create stays";
}

TEST_F(VaultManagerTest, IdleLockAtExactlyTheTimeout) {
  create_with({{"binance", "Main"}});
  ASSERT_TRUE(vm.credential("binance"));  // re-arms at 0
  // The timeout is 1,800,000 ms. The hand-out at 1,799,999 restarts the count; idle_check at
  // 3,599,998 sees 1,799,999 ms idle and does not restart it; one more millisecond reaches the
  // limit, which already counts as expired.
  clock.advance(1'799'999);
  ASSERT_TRUE(vm.credential("binance")) << "one millisecond short: the hand-out re-arms";
  clock.advance(1'799'999);
  EXPECT_FALSE(vm.idle_check());
  clock.advance(1);
  EXPECT_FALSE(vm.credential("binance")) << "exactly the timeout: locked, nothing handed out";
  EXPECT_EQ(vm.status(path).state, VaultState::Locked);
}

TEST_F(VaultManagerTest, EmptyVaultNeverLocksForIdleness) {
  create_with({});
  clock.advance(1'000'000'000);
  EXPECT_FALSE(vm.idle_check());
  EXPECT_FALSE(vm.touch());
  EXPECT_EQ(vm.status(path).state, VaultState::Unlocked);
}

TEST_F(VaultManagerTest, WhoNoticesExpiryAndWhoReArms) {
  create_with({{"binance", "Main"}});
  vm.generate_ed25519();
  clock.advance(30 * 60'000);
  EXPECT_EQ(vm.status(path).state, VaultState::Unlocked) << "status applies no idle lock";
  EXPECT_FALSE(vm.peek_credential("binance"));
  EXPECT_EQ(vm.status(path).state, VaultState::Locked);
  EXPECT_FALSE(vm.pending_public_key()) << "the idle lock drops the pending key";
  EXPECT_FALSE(vm.idle_check()) << "already locked: nothing to report";
  EXPECT_FALSE(vm.touch());

  ASSERT_TRUE(vm.unlock(path, "password1"));
  // 29 + 1 minutes reach the limit because the peek in between did not count as activity. The true
  // from touch means that this call locked the vault.
  clock.advance(29 * 60'000);
  EXPECT_TRUE(vm.peek_credential("binance"));  // does not re-arm
  clock.advance(60'000);
  EXPECT_TRUE(vm.touch());

  ASSERT_TRUE(vm.unlock(path, "password1"));
  // This time touch comes before expiry: it returns false and restarts the count. After 29 more
  // minutes, 58 since the unlock, the vault is still open, and the next minute locks it.
  clock.advance(29 * 60'000);
  EXPECT_FALSE(vm.touch());  // re-arms
  clock.advance(29 * 60'000);
  EXPECT_FALSE(vm.idle_check());
  clock.advance(60'000);
  EXPECT_TRUE(vm.idle_check());

  ASSERT_TRUE(vm.unlock(path, "password1"));
  clock.advance(30 * 60'000);
  EXPECT_EQ(error_of(vm.list_credentials()), "vaultLocked") << "activity on an expired vault locks it first";
}

TEST_F(VaultManagerTest, AShorterTimeoutCountsFromTheLastActivity) {
  create_with({{"binance", "Main"}});
  // Six idle minutes are within 30 but past 5. Setting a new timeout does not restart the count,
  // so the next check locks.
  clock.advance(6 * 60'000);
  vm.idle_timer().set_timeout(5min);
  EXPECT_EQ(vm.status(path).idle_timeout_minutes, 5u);
  EXPECT_TRUE(vm.idle_check());
}

TEST_F(VaultManagerTest, ListChangesAndTheirRefusals) {
  create_with({{"binance", "Main"}, {"okx", "Second"}});
  // The same exchange and label give one code; the same exchange under a new label gives another,
  // which carries the label already there. An exchange thus has at most one credential.
  EXPECT_EQ(error_of(vm.add_credential(path, cred("binance", "Main"))), "credentialExists");
  EXPECT_EQ(error_of(vm.add_credential(path, cred("binance", "Other"))), "credentialExchangeTaken|Main");
  EXPECT_EQ(vm.label_of("okx"), "Second");
  EXPECT_FALSE(vm.label_of("bybit"));

  auto next = cred("binance", "Main", 99'999);
  next.api_secret = SecretString("rotated");
  next.updated_at = 5000;
  ASSERT_TRUE(vm.replace_credential(path, std::move(next)));
  auto got = vm.credential("binance");
  EXPECT_EQ(got->api_secret.view(), "rotated");
  EXPECT_EQ(got->added_at, 1000u) << "replace keeps addedAt";
  EXPECT_EQ(labels(), (std::vector<std::string>{"binance:Main", "okx:Second"})) << "and the position";
  // The lookup compares labels exactly, so " Main" finds nothing, whereas the new label in a
  // rename is trimmed.
  EXPECT_EQ(error_of(vm.replace_credential(path, cred("binance", " Main"))), "credentialNotFound");

  EXPECT_EQ(error_of(vm.rename_credential(path, "okx", "Second", "   ")), "credentialLabelInvalid|40");
  EXPECT_EQ(error_of(vm.rename_credential(path, "okx", "Second", std::string(41, 'x'))),
            "credentialLabelInvalid|40");
  std::string forty_wide;
  // Forty characters of three bytes each, 120 bytes in all, with a space added at both ends. The
  // rename passes because the limit counts characters after trimming, not bytes.
  for (int i = 0; i < 40; ++i) forty_wide += "\xE2\x82\xAC";
  ASSERT_TRUE(vm.rename_credential(path, "okx", "Second", " " + forty_wide + " "));
  EXPECT_EQ(vm.label_of("okx"), forty_wide);
  const auto before = file_text();
  ASSERT_TRUE(vm.rename_credential(path, "okx", forty_wide, forty_wide));
  EXPECT_NE(file_text(), before) << "renaming to the same label saves again";
  EXPECT_EQ(error_of(vm.rename_credential(path, "okx", "nope", "x")), "credentialNotFound");

  ASSERT_TRUE(vm.update_flags(path, "binance", "Main", {1234, KeyPermission::TradeOnly, false}));
  // The permission is overwritten even by Unknown, while nullopt keeps the earlier value. A false
  // for ip_restricted is a reported value, so it stays false and does not become empty.
  ASSERT_TRUE(vm.update_flags(path, "binance", "Main", {std::nullopt, KeyPermission::Unknown, std::nullopt}));
  got = vm.credential("binance");
  EXPECT_EQ(got->permission, KeyPermission::Unknown);
  EXPECT_EQ(got->exchange_created_at, 1234u) << "flags not reported stay";
  EXPECT_EQ(got->ip_restricted, false);

  ASSERT_TRUE(vm.remove_credential(path, "binance", "Main"));
  EXPECT_EQ(labels(), (std::vector<std::string>{"okx:" + forty_wide}));
  EXPECT_EQ(error_of(vm.remove_credential(path, "binance", "Main")), "credentialNotFound");

  vm.lock();
  ASSERT_TRUE(vm.unlock(path, "password1"));
  EXPECT_EQ(labels(), (std::vector<std::string>{"okx:" + forty_wide})) << "every change reached the file";
}

TEST_F(VaultManagerTest, AFailedSaveUndoesEachChange) {
  create_with({{"binance", "Main"}, {"okx", "Second"}, {"bybit", "Third"}});
  const auto file_before = file_text();
  const std::vector<std::string> list_before{"binance:Main", "okx:Second", "bybit:Third"};
  // Must come before the table, because the calls run in written order while attempts is being
  // built. Each works on what the one before left: if the failed rename were not undone, removing
  // "Second" would report credentialNotFound.
  break_writes();
  auto replacement = cred("okx", "Second", 7);
  replacement.api_secret = SecretString("new");
  const std::vector<std::pair<const char*, Status>> attempts = {
      {"add", vm.add_credential(path, cred("gate", "G"))},
      {"replace", vm.replace_credential(path, std::move(replacement))},
      {"flags", vm.update_flags(path, "okx", "Second", {5, KeyPermission::WithdrawEnabled, true})},
      {"rename", vm.rename_credential(path, "okx", "Second", "Renamed")},
      {"remove", vm.remove_credential(path, "okx", "Second")},
      {"password", vm.change_password(path, "password1", "password2")},
  };
  for (const auto& [name, result] : attempts) EXPECT_EQ(error_of(result), "vaultWriteFailed") << name;
  // okx sits in the middle, so undoing its removal has to restore the position as well as the
  // entry.
  EXPECT_EQ(labels(), list_before);
  const auto okx = vm.credential("okx");
  EXPECT_EQ(okx->api_secret.view(), "secret-Second");
  EXPECT_EQ(okx->permission, KeyPermission::TradeOnly);
  EXPECT_FALSE(okx->exchange_created_at);
  EXPECT_FALSE(okx->ip_restricted);
  EXPECT_EQ(file_text(), file_before);
  mend_writes();
  // This save seals with the key held in memory. Had the failed password change left its new key
  // there, the unlock with "password1" below would fail.
  ASSERT_TRUE(vm.add_credential(path, cred("gate", "G")));
  vm.lock();
  EXPECT_TRUE(vm.unlock(path, "password1")) << "the failed password change kept the old key";
}

TEST_F(VaultManagerTest, ChangePassword) {
  create_with({{"binance", "Main"}});
  EXPECT_EQ(error_of(vm.change_password(path, "wrong-one", "password2")), "vaultWrongPassword");
  ASSERT_TRUE(vm.change_password(path, "password1", "password2"));
  vm.lock();
  EXPECT_EQ(error_of(vm.unlock(path, "password1")), "vaultWrongPassword");
  ASSERT_TRUE(vm.unlock(path, "password2"));
  EXPECT_EQ(vm.credential("binance")->api_secret.view(), "secret-Main");

  vm.lock();
  // The password is correct by now, yet a locked vault refuses the change. Once the salt is gone,
  // that is reported ahead of the lock.
  EXPECT_EQ(error_of(vm.change_password(path, "password2", "password3")), "vaultLocked");
  (void)store->remove(kSaltEntry);
  EXPECT_EQ(error_of(vm.change_password(path, "password2", "password3")), "keychainSaltMissing");
  EXPECT_TRUE(vm.salt_lost(path));
}

// A pending key needs an unlocked vault, and generating another replaces it. It survives a
// repeated unlock and a password change, but not clear_pending_key or lock.
TEST_F(VaultManagerTest, PendingEd25519Key) {
  EXPECT_EQ(error_of(vm.generate_ed25519()), "vaultLocked");
  create_with({});
  auto first = vm.generate_ed25519();
  ASSERT_TRUE(first);
  EXPECT_EQ(vm.pending_public_key(), *first);
  EXPECT_EQ(vm.pending_private_key()->size(), 44u);
  auto second = vm.generate_ed25519();
  EXPECT_NE(*second, *first);
  EXPECT_EQ(vm.pending_public_key(), *second);
  ASSERT_TRUE(vm.unlock(path, "password1"));
  EXPECT_EQ(vm.pending_public_key(), *second) << "unlocking an unlocked vault keeps the pending key";
  ASSERT_TRUE(vm.change_password(path, "password1", "password2"));
  EXPECT_TRUE(vm.pending_public_key());
  vm.clear_pending_key();
  EXPECT_FALSE(vm.pending_private_key());
  vm.generate_ed25519();
  vm.lock();
  EXPECT_FALSE(vm.pending_public_key());
}

TEST_F(VaultManagerTest, UnlockingAnUnlockedVaultReloadsTheFile) {
  create_with({{"binance", "Main"}});
  // Another vault file, same salt and password, put in place behind the manager's back.
  fakes::TempDir other_dir;
  VaultManager other(store, 30min, clock, VaultOptions{nullptr, kLow});
  const auto other_path = other_dir.path() / "vault.velm";
  // The copy is taken while the file holds two credentials, and the removal then leaves one in
  // memory. Seeing two after the unlock means the list was read from the swapped file.
  ASSERT_TRUE(vm.add_credential(path, cred("okx", "Second")));
  std::filesystem::copy_file(path, other_path);
  ASSERT_TRUE(vm.remove_credential(path, "okx", "Second"));
  std::filesystem::copy_file(other_path, path, std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(vm.unlock(path, "password1"));
  EXPECT_EQ(labels(), (std::vector<std::string>{"binance:Main", "okx:Second"}));
}

TEST_F(VaultManagerTest, ConcurrentCreatesLeaveFileAndSaltInAgreement) {
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      // Four creates race for one path. If a loser stored its salt after the winner's, the file's
      // salt check would no longer match; salt_lost and the unlock below would show it.
      if (vm.create(path, "password1")) ++created;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_FALSE(vm.salt_lost(path));
  vm.lock();
  EXPECT_TRUE(vm.unlock(path, "password1"));
}

TEST(VaultManagerDefaults, RealCostsForCreateAndPasswordChange) {
  fakes::TempDir dir;
  const auto path = dir.path() / "vault.velm";
  VaultManager vm(std::make_shared<platform::MemoryCredentialStore>(), 30min);
  ASSERT_TRUE(vm.create(path, "password1"));
  std::string text;
  ASSERT_FALSE(files::read_all(path, text));
  const auto file = json::read_text<VaultFile>(text);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kdf, kNewVaultCosts);
  // Comparing with the literal values pins the constant itself, so a change to kNewVaultCosts
  // fails here.
  EXPECT_EQ(file->kdf, (KdfParams{65536, 3, 1}));
  vm.lock();
  EXPECT_TRUE(vm.unlock(path, "password1"));
}

TEST(VaultManagerDefaults, PasswordChangeRewritesOldCostsToTheDefaults) {
  fakes::TempDir dir;
  const auto path = dir.path() / "vault.velm";
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  VaultManager low(store, 30min, platform::SystemClock::instance(), VaultOptions{nullptr, kLow});
  ASSERT_TRUE(low.create(path, "password1"));
  VaultManager vm(store, 30min);
  // Unlocking takes the costs from the file, so a vault made with kLow opens under a manager with
  // other defaults. The password change then seals it with those defaults.
  ASSERT_TRUE(vm.unlock(path, "password1"));
  ASSERT_TRUE(vm.change_password(path, "password1", "password2"));
  std::string text;
  ASSERT_FALSE(files::read_all(path, text));
  EXPECT_EQ(json::read_text<VaultFile>(text)->kdf, kNewVaultCosts);
}

TEST(CheckLabel, TrimsAndCountsCharacters) {
  EXPECT_EQ(check_label("  Main \t"), "Main");
  // Exactly 40 characters still pass and 41 do not. The number after the bar in the error is this
  // limit, and it is given for an empty label too.
  EXPECT_EQ(check_label(std::string(40, 'a')), std::string(40, 'a'));
  EXPECT_EQ(error_of(check_label(std::string(41, 'a'))), "credentialLabelInvalid|40");
  EXPECT_EQ(error_of(check_label(" \xE3\x80\x80 ")), "credentialLabelInvalid|40");  // ideographic space only
  EXPECT_EQ(error_of(check_label("")), "credentialLabelInvalid|40");
}

}  // namespace
}  // namespace velmora::vault
