#include "platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "fakes/prerequisites.hpp"
#include "util/ids.hpp"

namespace velmora::platform {
namespace {

// The contract both stores keep; run against the in-memory store always and the Secret Service when one
// answers (tests/with-keyring provides a private one).
void check_contract(CredentialStore& store, const std::string& entry) {
  auto missing = store.get(entry);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(store.remove(entry)) << "removing a missing entry is not a failure";

  ASSERT_TRUE(store.set(entry, SecretString(R"({"refresh_token":"r1","id":"u"})")));
  auto got = store.get(entry);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, std::string_view(R"({"refresh_token":"r1","id":"u"})"));

  ASSERT_TRUE(store.set(entry, SecretString("zweite Fassung \xE2\x82\xAC")));
  got = store.get(entry);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, std::string_view("zweite Fassung \xE2\x82\xAC"));

  ASSERT_TRUE(store.set(entry, SecretString("")));
  got = store.get(entry);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_TRUE((*got)->empty());

  ASSERT_TRUE(store.remove(entry));
  got = store.get(entry);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->has_value());
}

TEST(MemoryCredentialStore, Contract) {
  MemoryCredentialStore store;
  check_contract(store, "membership-session");
}

TEST(MemoryCredentialStore, EntriesAreSeparate) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.set("vault-salt", SecretString("salt")));
  ASSERT_TRUE(store.set("telegram-bot-token", SecretString("token")));
  ASSERT_TRUE(store.remove("vault-salt"));
  EXPECT_EQ(store.peek("vault-salt"), std::nullopt);
  EXPECT_EQ(store.peek("telegram-bot-token"), "token");
}

TEST(MemoryCredentialStore, FailingOperationsLeaveTheEntriesAlone) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.set("membership-session", SecretString("old")));
  store.set_failing({.get = false, .set = true, .remove = true});
  auto refused = store.set("membership-session", SecretString("new"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("credentialStoreFailed|"));
  EXPECT_FALSE(store.remove("membership-session"));
  EXPECT_EQ(store.peek("membership-session"), "old");

  store.fail_all();
  auto unreadable = store.get("membership-session");
  ASSERT_FALSE(unreadable) << "a broken store is not a missing entry";
  store.set_failing({});
  EXPECT_TRUE(store.get("membership-session"));
  EXPECT_EQ(store.calls(), 5u);
}

TEST(SecretServiceStore, ServiceNameDefaultsToTheApplicationIdentifier) {
  EXPECT_EQ(SecretServiceStore().service(), "com.ostrelquarven.velm");
}

TEST(SecretServiceStore, ContractAgainstTheRealSecretService) {
  VELMORA_NEED_SECRET_SERVICE();
  // A service name of its own so that parallel runs and a real keyring are never touched.
  const std::string service = "com.ostrelquarven.velm.test-" + ids::uuid_v4();
  SecretServiceStore store(service);
  check_contract(store, "membership-session");

  SecretServiceStore other(service + "-other");
  ASSERT_TRUE(store.set("vault-salt", SecretString("mine")));
  auto foreign = other.get("vault-salt");
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(foreign->has_value()) << "entries are addressed by service and entry name together";
  EXPECT_TRUE(store.remove("vault-salt"));
}

}  // namespace
}  // namespace velmora::platform
