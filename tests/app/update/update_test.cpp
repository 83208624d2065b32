/*
 * Checks the updater from its small parsers up to whole installs: the confirmation word, version
 * order, dates and signatures come first, then the commands against a fake HTTP server, then
 * unpacking and start-up registration. The signature fixture owns two key pairs, and the command
 * fixture builds on it, so feeds can be signed with the expected key or a foreign one. A command
 * test arranges a feed and a package, runs a command, then looks at what is left behind: the
 * version folders, the link to the current one, the backups, the requests received and the
 * recorded restart. Commands may run on worker threads, so state they touch is locked, atomic or
 * read after a join.
 */
#include "app/update/update.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "fakes/error_of.hpp"
#include "fakes/maker_updates.hpp"
#include "fakes/temp_dir.hpp"
#include "lib/startup.hpp"
#include "platform/endpoint_override.hpp"
#include "store/store.hpp"
#include "vault/commands.hpp"

namespace velmora::app::update {
namespace {
namespace fs = std::filesystem;
using fakes::ArchiveEntry;
using fakes::error_of;
using fakes::FakeReply;
using fakes::MakerUpdates;

// Parses a version that the test expects to be valid. A bad text is reported as a non-fatal
// failure and an empty SemVer is returned, so the calling test goes on and shows its other
// mismatches too.
SemVer v(std::string_view text) {
  auto r = parse_semver(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : SemVer{};
}

// Blanks around the word are dropped, including the no-break space U+00A0 and the ideographic
// space U+3000, but case and inner blanks count. The word is judged before the identity: on
// testnet "Update" gets the confirmation error, and the right word is needed to reach
// updateOffTestnet. The testnet ending is matched with its case, so ".TESTNET" passes.
TEST(UpdateConfirmation, WordThenIdentity) {
  const std::string id = "com.ostrelquarven.velm", testnet = "com.ostrelquarven.velm.testnet";
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {id, " UPDATE\n", "no error"},
      {id, "\u00a0\u3000UPDATE\t", "no error"},
      {id, "update", "updateConfirmRequired|UPDATE"},
      {id, "UPDATEx", "updateConfirmRequired|UPDATE"},
      {id, "UP DATE", "updateConfirmRequired|UPDATE"},
      {id, "", "updateConfirmRequired|UPDATE"},
      {testnet, "UPDATE", "updateOffTestnet"},
      {testnet, "Update", "updateConfirmRequired|UPDATE"},
      {"com.ostrelquarven.velm.TESTNET", "UPDATE", "no error"},
  };
  for (const auto& [ident, word, want] : cases) EXPECT_EQ(error_of(require_confirmation(ident, word)), want) << word;
}

TEST(UpdateSemver, PrecedenceOrder) {
  // Sorted from lowest to highest, and the loop relies on that order. Numeric parts compare as
  // numbers, so 0.3.23 < 0.3.100 and beta.2 < beta.11. A numeric identifier ranks below a textual
  // one, a longer pre-release above its own prefix, and a release above its pre-releases.
  const char* ordered[] = {"0.3.23", "0.3.100", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "2.0.0", "10.0.0"};
  // Stopping at i + 1 compares the 12 entries as 11 neighbouring pairs. Both directions are asked,
  // so a compare that answered "less" whatever its arguments would fail.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(compare(v(ordered[i]), v(ordered[i + 1])), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare(v(ordered[i + 1]), v(ordered[i])), 0) << ordered[i + 1];
  }
  // Build metadata takes no part in precedence, so the two versions are equal rather than ordered.
  EXPECT_EQ(compare(v("1.2.3+build.7"), v("1.2.3")), 0);
  // Refused forms include a missing or a fourth number, leading zeros in the core or in a numeric
  // pre-release part, a "v" prefix, and a "-" or "+" with nothing after it.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-01", "1.0.0-", "v1.0.0", "1.0.0.0", "", "1.0.0+"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(UpdateDates, Rfc3339ToWholeSeconds) {
  // Results are milliseconds cut to whole seconds, so .999 is lost. The offset is subtracted:
  // 12:20:30+02:00 is 10:20:30Z, while 00:00:00-00:30 is 00:30Z. Before 1970 the cut goes down and
  // not towards zero: 23:59:59.5 on the last day of 1969 is -500 ms and becomes -1000. A
  // lower-case "t" is accepted.
  const std::pair<const char*, std::int64_t> good[] = {
      {"2026-12-17T10:20:30Z", 1797502830000},     {"2026-12-17T10:20:30.999Z", 1797502830000},
      {"2026-12-17t12:20:30+02:00", 1797502830000}, {"2024-02-29T00:00:00-00:30", 1709166600000},
      {"1970-01-01T00:00:00Z", 0},                  {"1969-12-31T23:59:59.5Z", -1000},
  };
  for (const auto& [text, ms] : good) {
    auto r = parse_rfc3339_ms(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, ms) << text;
  }
  // A time without an offset is refused instead of being taken as UTC. The others break a range
  // (month 13, hour 24, 29 February in 2025, which is no leap year) or the form (a space for the
  // "T", a point without digits, an offset without its colon).
  for (const char* bad : {"2026-12-17", "2026-12-17T10:20:30", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
                          "2026-12-17 10:20:30Z", "2026-12-17T24:00:00Z", "2026-12-17T10:20:30.Z",
                          "2026-12-17T10:20:30+0200", "yesterday"})
    EXPECT_FALSE(parse_rfc3339_ms(bad)) << bad;
}

// Holds the two key pairs that signatures are made with. They are static, so they are created once
// per suite and shared by its tests, and a derived fixture gets its own pair of them when its
// suite starts. Tests must not change them.
class UpdateKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys = new fakes::MinisignKeys;
    other = new fakes::MinisignKeys;
  }
  static void TearDownTestSuite() {
    delete keys;
    delete other;
  }
  // Goes through the public base64 form, so the parser used for configured keys is exercised on
  // the way. A parse failure is reported and an empty key returned.
  static minisign::PublicKey key_of(const fakes::MinisignKeys& k) {
    auto r = minisign::parse_public_key_base64(k.public_base64());
    EXPECT_TRUE(r) << error_of(r);
    return r ? *r : minisign::PublicKey{};
  }
  // Reads the signature file and verifies it over the data, always against the key of keys. A file
  // made by other must therefore fail. Reading and verifying errors come back through the same
  // Status, so callers can compare one text whichever step refused.
  static Status check(const std::string& sig_file, std::string_view data) {
    auto sig = minisign::parse_signature_file(sig_file);
    if (!sig) return std::unexpected(sig.error());
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    return minisign::verify(key_of(*keys), *sig, {p, data.size()});
  }
  static inline fakes::MinisignKeys* keys = nullptr;
  static inline fakes::MinisignKeys* other = nullptr;
};

// Runs both signature forms, the legacy one over the data itself and the prehashed one over its
// digest. One added byte and a foreign key must give different errors, since a maintainer reading
// the message needs to know which of the two happened.
TEST_F(UpdateKeys, MinisignVectorsVerify) {
  const std::string data = "the package bytes\n";
  EXPECT_EQ(keys->public_base64().size(), 152u);
  for (bool legacy : {false, true}) {
    const auto file = keys->sign_file(data, legacy);
    EXPECT_EQ(minisign::parse_signature_file(file)->prehashed, !legacy);
    EXPECT_EQ(error_of(check(file, data)), "no error") << legacy;
    EXPECT_EQ(error_of(check(file, data + "x")), "signature does not match the package") << legacy;
    EXPECT_EQ(error_of(check(other->sign_file(data, legacy), data)), "signature made with another key");
    // The base64 form wraps the whole signature file in one string, which is what the feed
    // carries. Here it only has to parse.
    auto b64 = minisign::parse_signature_base64(keys->sign(data, legacy));
    EXPECT_TRUE(b64) << error_of(b64);
  }
}

TEST_F(UpdateKeys, TamperedSignatureFilesFail) {
  const std::string data = "payload";
  const auto file = keys->sign_file(data);
  // l1 is the first character of the second line, l2 the newline that ends that line and l3 the
  // newline that ends the third. The signature therefore occupies l1 up to but not including l2,
  // and inserting at l3 lengthens the third line without touching the signature.
  const auto l1 = file.find('\n') + 1, l2 = file.find('\n', l1), l3 = file.find('\n', l2 + 1);
  std::string comment = file;
  comment.insert(l3, " changed");
  EXPECT_EQ(error_of(check(comment, data)), "trusted comment signature does not verify");
  // Every byte of the signature line: a changed character either no longer reads or no longer verifies.
  for (std::size_t i = l1; i < l2; ++i) {
    // A fresh copy each time keeps the damage to a single character.
    std::string t = file;
    // The replacement must differ from what was there, so an 'A' becomes 'B' and any other
    // character becomes 'A'. Writing 'A' everywhere would leave some copies unchanged, and those
    // would verify.
    t[i] = t[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(check(t, data)) << "byte " << i - l1;
  }
  EXPECT_FALSE(minisign::parse_public_key_base64("dW50cnVzdGVk"));
  EXPECT_FALSE(minisign::parse_signature_base64("not base64!"));
}

// Bad settings have to fail when the updater is made, before any request: an address that is not
// https, an empty list of addresses, or a damaged key. The good case comes first to show that the
// key and address used in the others are accepted.
TEST_F(UpdateKeys, SettingsRefusedAtRegistration) {
  const auto key = keys->public_base64();
  EXPECT_TRUE(make_updater({{"https://ostrelquarven.com/downloads/velmora/latest.json"}, key}));
  EXPECT_FALSE(make_updater({{"http://ostrelquarven.com/downloads/velmora/latest.json"}, key}));
  EXPECT_FALSE(make_updater({{}, key}));
  // Dropping four characters removes one full base64 group, so the length still fits base64 and
  // the refusal has to come from the decoded content.
  EXPECT_FALSE(make_updater({{"https://ostrelquarven.com/downloads/velmora/latest.json"}, key.substr(4)}));
  // A key line that is not Ed25519.
  EXPECT_FALSE(minisign::parse_public_key_line("UldR"));
  // The built-in configuration is sound.
  EXPECT_TRUE(make_updater(builtin_settings())) << error_of(make_updater(builtin_settings()));
}

// ---- the commands against a fake feed ---------------------------------------------------------------------

constexpr const char* kScript = "#!/bin/sh\necho started\n";

// A complete installation in a temporary folder, with version 0.3.23 current, plus an App whose
// services are replaced where they would reach the network, ask about live trading or restart the
// program. Member order matters here: the App is built last, from the members above it, and
// destroyed first, while its callbacks can still use them.
class UpdateCommands : public UpdateKeys {
 protected:
  // The link target is relative to the root, as the installer is expected to write it, because the
  // tests compare the raw text of the link. The tree has to exist before a command runs; equip
  // then registers the services.
  void SetUp() override {
    fs::create_directories(root / "versions/0.3.23/bin");
    fs::create_symlink("versions/0.3.23", root / "current");
    equip(app);
  }

  // Settings for an App that reports to this fixture. Progress events can arrive from a worker, so
  // they are stored under the mutex, and events with other names are dropped. The clock is passed
  // by address and has to outlive the App.
  lib::AppOptions options() {
    return lib::AppOptions{.data_dir = data,
                           .events = [this](std::string_view name, const json::Value& p) {
                             std::lock_guard lk(mu);
                             if (name == kProgressEvent) events.push_back(p);
                           },
                           .clock = &clock};
  }

  // Registers the services the commands look up by type. It takes the App as an argument so that a
  // test can equip a second one over the same server, folders and recorders, as the quit test does
  // for each of its cases.
  void equip(lib::App& a) {
    a.manage(std::make_shared<lib::Context>(lib::Context{"com.ostrelquarven.velm", "0.3.23", {}}));
    a.manage(std::make_shared<store::StoreManager>(data));
    a.manage(std::make_shared<vault::LiveActivity>(vault::LiveActivity{[this] {
      // The hook runs before the flag is read, so a test can act at exactly this moment, for
      // instance by asking for a shutdown while the install waits for its answer.
      if (on_live_check) on_live_check();
      return live.load();
    }}));
    // Nothing is started; the root is written down instead. An empty restarted_from thus means
    // that no restart was asked for.
    a.manage(std::make_shared<Restart>(Restart{[this](const InstallRoot& at, std::vector<std::string>) -> Status {
      restarted_from = at.root;
      return {};
    }}));
    // The updater keeps its public address, so its https checks see the real form, and requests
    // are redirected to the local server just before they are sent. The lambda below copies the
    // table because this local is gone by the time a command runs.
    auto table = platform::parse_test_endpoints(std::string(MakerUpdates::kPublicHost) + "=" + server.base_url());
    a.manage(std::make_shared<Updater>(Updater{
        std::string(MakerUpdates::kPublicHost) + MakerUpdates::kFeed, key_of(*keys),
        [table = *table](std::string_view url) { return platform::rewrite_endpoint(table, url); },
        [this]() -> Result<InstallRoot> {
          // The flag is read at the time of the call, so a test can turn the program into an
          // uninstalled copy without registering the services again.
          if (!installed) return fail("not an installed copy");
          return InstallRoot{root, root / "versions/0.3.23", "velmora-cli"};
        }}));
  }

  // Publishes a feed and a package that belong together: the signature is made over the same bytes
  // that are served. shape may set the status, pacing or cut of the package reply, but its body
  // and content type are overwritten here. A test that wants the served bytes to differ from the
  // signed ones has to set up feed and package itself.
  void offer(const std::string& version, const std::string& package, bool legacy = false, FakeReply shape = {}) {
    updates.serve_feed({.body = MakerUpdates::feed_json(version, keys->sign(package, legacy), "notes", std::nullopt)});
    shape.body = package;
    shape.content_type = "application/octet-stream";
    updates.serve_package(MakerUpdates::package_path(version), shape);
  }

  // Describes the installation in one comparable list: the target of the current link first, then
  // the names under versions. Directory order is unspecified, so the names are sorted, and the
  // sort starts at the second element to keep the link in front. A leftover staging folder would
  // show up as an extra name.
  std::vector<std::string> tree() const {
    std::vector<std::string> out{fs::read_symlink(root / "current").string()};
    for (const auto& e : fs::directory_iterator(root / "versions")) out.push_back(e.path().filename().string());
    std::sort(out.begin() + 1, out.end());
    return out;
  }
  // Before the first backup the folder may not exist. With the error code the iterator then starts
  // at its end, so the count is 0 instead of an exception.
  std::size_t backups() const {
    std::error_code ec;
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data / "backups", ec)) ++n;
    return n;
  }
  std::size_t feed_hits() const { return server.requests("GET", MakerUpdates::kFeed).size(); }
  // Returns a copy taken under the lock, so the caller can walk it while a worker is still adding
  // events.
  std::vector<json::Value> progress() {
    std::lock_guard lk(mu);
    return events;
  }

  // Comes first because root and data are built from its path, and so the folder is removed last,
  // after the server and the App are gone.
  fakes::TempDir dir;
  fs::path root = dir.path() / "install";
  fs::path data = dir.path() / "data";
  fakes::FakeHttpServer server;
  MakerUpdates updates{server};
  std::mutex mu;
  std::vector<json::Value> events;
  // Atomic because tests set it from their own thread while an install reads it on another.
  std::atomic<bool> live{false};
  std::function<void()> on_live_check;  // called on the worker each time the install asks about live trading
  bool installed = true;
  fs::path restarted_from;
  // Stands still until a test advances it. The start value is 2026-12-17T10:20:30Z in
  // milliseconds, the same instant as in the date table.
  platform::ManualClock clock{1797502830000};
  lib::App app{options()};
};

// Each row gives one feed reply and the exact text that the check answers with. The version
// comparison is numeric: 0.3.9 is older than 0.3.23 and 0.3.100 newer, though sorting as text
// would say the reverse. The signature offered covers just "x" and the offer is still reported,
// since checking the package is left to the install.
TEST_F(UpdateCommands, FeedAnswers) {
  const auto sig = keys->sign("x");
  const std::string pkg = std::string(MakerUpdates::kPublicHost) + MakerUpdates::package_path("0.3.24");
  struct Case {
    const char* name;
    FakeReply reply;
    std::string want;  // the reply's JSON text, or the error
  };
  const Case cases[] = {
      {"204", {.status = 204}, R"({"current":"0.3.23","available":null,"off":false})"},
      {"equal", {.body = MakerUpdates::feed_json("0.3.23", sig)}, R"({"current":"0.3.23","available":null,"off":false})"},
      {"older", {.body = MakerUpdates::feed_json("0.3.9", sig)}, R"({"current":"0.3.23","available":null,"off":false})"},
      {"bare newer",
       {.body = MakerUpdates::feed_json("0.3.100", sig)},
       R"({"current":"0.3.23","available":{"version":"0.3.100","notes":null,"dateMs":null},"off":false})"},
      {"fraction",
       {.body = MakerUpdates::feed_json("0.4.0-beta.1", sig, "Faster.", "2026-12-17T10:20:30.75+00:00")},
       R"({"current":"0.3.23","available":{"version":"0.4.0-beta.1","notes":"Faster.","dateMs":1797502830000},"off":false})"},
      {"top level",
       {.body = MakerUpdates::feed_json("0.3.24", sig, std::nullopt, std::nullopt, false)},
       R"({"current":"0.3.23","available":{"version":"0.3.24","notes":null,"dateMs":null},"off":false})"},
      {"bad date",
       {.body = MakerUpdates::feed_json("0.3.24", sig, std::nullopt, "17 Dec 2026")},
       "updateCheckFailed|invalid RFC 3339 date \"17 Dec 2026\""},
      {"no linux key",
       {.body = R"({"version":"0.3.24","platforms":{"windows-x86_64":{"url":")" + pkg + R"(","signature":"s"}}})"},
       "updateCheckFailed|the feed has no package for linux-x86_64"},
      {"no package", {.body = R"({"version":"0.3.24","url":")" + pkg + R"("})"}, "updateCheckFailed|the feed names no package"},
      {"http package",
       {.body = R"({"version":"0.3.24","url":"http://ostrelquarven.com/p.tar.gz","signature":"s"})"},
       "updateCheckFailed|package address is not https"},
      {"500", {.status = 500, .body = "{}"}, "updateCheckFailed|feed answered status 500"},
      {"not json", {.body = "<html>"}, ""},
      {"no version", {.body = R"({"notes":"x","url":")" + pkg + R"(","signature":"s"})"}, ""},
  };
  for (const auto& c : cases) {
    updates.serve_feed(c.reply);
    auto r = app_check_update(app);
    if (c.want.empty()) {
      // An empty want marks replies whose reason ends in the JSON reader's own wording, so only
      // the fixed beginning is compared.
      EXPECT_TRUE(!r && r.error().starts_with("updateCheckFailed|feed document unreadable: ")) << c.name << error_of(r);
    } else {
      // Comparing the written JSON pins the member names, their order and the explicit nulls, not
      // just the values.
      EXPECT_EQ(r ? json::Codec<UpdateChannel>::write(*r).dump() : r.error(), c.want) << c.name;
    }
  }
  const auto reqs = server.requests("GET", MakerUpdates::kFeed);
  // One request per row shows that a failed check, such as the status 500, is not repeated.
  ASSERT_EQ(reqs.size(), std::size(cases));
  EXPECT_EQ(reqs.back().header("Accept"), "application/json");
}

// This App is given nothing but its Context, no updater or store, so both commands have to settle
// the testnet question before they look for those services. A wrong word is still reported first.
TEST_F(UpdateCommands, TestnetIsOffWithoutAsking) {
  lib::App net{lib::AppOptions{.data_dir = data}};
  net.manage(std::make_shared<lib::Context>(lib::Context{"com.ostrelquarven.velm.testnet", "0.3.23", {}}));
  auto r = app_check_update(net);
  ASSERT_TRUE(r);
  EXPECT_EQ(json::Codec<UpdateChannel>::write(*r).dump(), R"({"current":"0.3.23","available":null,"off":true})");
  EXPECT_EQ(error_of(app_install_update(net, "nope")), "updateConfirmRequired|UPDATE");
  EXPECT_EQ(error_of(app_install_update(net, "UPDATE")), "updateOffTestnet");
  EXPECT_EQ(feed_hits(), 0u);
}

TEST_F(UpdateCommands, WithoutReleaseKeyUpdatesAreOff) {
  // An empty key is a valid setting: the updater is made, but without a key, and the commands then
  // treat updates as off.
  auto keyless = make_updater({{std::string(MakerUpdates::kPublicHost) + MakerUpdates::kFeed}, ""});
  ASSERT_TRUE(keyless) << error_of(keyless);
  EXPECT_FALSE(keyless->key);
  // Only the key is taken over, so the redirect to the local server stays and a request sent by
  // mistake would be counted there.
  app.state<Updater>()->key = keyless->key;
  const auto before = tree();
  offer("0.3.24", fakes::make_package("0.3.24", kScript));
  auto r = app_check_update(app);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::Codec<UpdateChannel>::write(*r).dump(), R"({"current":"0.3.23","available":null,"off":true})");
  EXPECT_EQ(error_of(app_install_update(app, "nope")), "updateConfirmRequired|UPDATE");
  EXPECT_EQ(error_of(app_install_update(app, "UPDATE")), "updateNoReleaseKey");
  // With live trading on as well, the missing key is still the answer, so it is judged first.
  live = true;
  EXPECT_EQ(error_of(app_install_update(app, "UPDATE")), "updateNoReleaseKey");
  EXPECT_EQ(feed_hits(), 0u);
  EXPECT_TRUE(server.requests("GET", MakerUpdates::package_path("0.3.24")).empty());
  EXPECT_EQ(backups(), 0u);
  EXPECT_EQ(tree(), before);
  EXPECT_TRUE(restarted_from.empty());
}

// Two updates in a row, the first with a prehashed signature and the second with a legacy one. The
// Context keeps saying 0.3.23 throughout, as in a process that was never restarted.
TEST_F(UpdateCommands, InstallsAndSwitches) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    const std::string version = legacy ? "0.3.25" : "0.3.24";
    const auto package = fakes::make_package(version, kScript);
    offer(version, package, legacy);
    // Cleared so that the second pass cannot succeed on the restart recorded by the first.
    restarted_from.clear();
    ASSERT_EQ(error_of(app_install_update(app, " UPDATE\n")), "no error");
    EXPECT_EQ(restarted_from, root);
    // Events of both passes pile up in one list, so just the last one is compared. It must report
    // the full size both as downloaded and as total.
    const auto p = progress();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back().dump(), R"({"downloaded":)" + std::to_string(package.size()) + R"(,"total":)" +
                                   std::to_string(package.size()) + "}");
  }
  // The running version and the one replaced stay; nothing half-made remains.
  EXPECT_EQ(tree(), (std::vector<std::string>{"versions/0.3.25", "0.3.23", "0.3.24", "0.3.25"}));
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.3.25");
  EXPECT_TRUE(fs::exists(root / "current/bin/velmora-cli"));
  // The executable bit has to survive unpacking, or the new version could not be started.
  EXPECT_EQ(fs::status(root / "current/bin/velmora").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(backups(), 2u);
  EXPECT_EQ(server.requests("GET", MakerUpdates::package_path("0.3.24")).front().header("Accept"),
            "application/octet-stream");
}

TEST_F(UpdateCommands, WithoutContentLengthTotalIsNull) {
  // One MiB of noise makes the package large enough to arrive in several reads, which the test
  // needs in order to see more than one progress event.
  std::string noise(1u << 20, '\0');
  // A fixed seed gives the same bytes on each run. The unsigned arithmetic wraps at 32 bits and
  // the top byte is kept: the first step yields 1025555898, whose top byte is 61.
  std::uint32_t x = 7;
  for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);  // gzip cannot shrink it
  const auto package = fakes::make_package("0.3.24", kScript + noise);
  // A chunked reply has no Content-Length, so the total cannot be known in advance.
  offer("0.3.24", package, false, {.chunked = true});
  ASSERT_EQ(error_of(app_install_update(app, "UPDATE")), "no error");
  const auto p = progress();
  ASSERT_GT(p.size(), 1u);
  std::uint64_t last = 0;
  for (const auto& e : p) {
    EXPECT_TRUE(e["total"].is_null());
    // Strictly growing counts rule out repeated events and, since last starts at 0, also an event
    // sent before any byte has arrived.
    EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last);
    last = e["downloaded"].get<std::uint64_t>();
  }
  EXPECT_EQ(last, package.size());
}

// Only a stall ends a transfer: a package that trickles in installs however long it takes, and a feed or a package
// that sends nothing for longer than the stall limit fails.
TEST_F(UpdateCommands, ASlowLinkInstallsAndAStallFails) {
  using std::chrono::milliseconds;
  // Lowered so the stalls below stay short. The feed delay and the package pause, 2000 ms each,
  // are twice this limit, while the gap of 300 ms between pieces is well under it.
  app.state<Updater>()->stall_limit = milliseconds(1000);
  const auto before = tree();
  updates.serve_feed({.body = "{}", .body_delay = milliseconds(2000)});
  EXPECT_EQ(error_of(app_check_update(app)), "updateCheckFailed|feed unreachable: nothing received for 1000 ms");

  const auto package = fakes::make_package("0.3.24", kScript);
  // At least 21 pieces, one every 0.3 s: more than 6 s in all, and never a second without a byte.
  const FakeReply slow{.piece_bytes = package.size() / 21, .piece_every = milliseconds(300)};
  FakeReply paused = slow;
  paused.pause_at = 10;
  paused.pause = milliseconds(2000);
  offer("0.3.24", package, false, paused);
  EXPECT_EQ(error_of(app_install_update(app, "UPDATE")),
            "updateInstallFailed|package download failed: nothing received for 1000 ms");
  // The failed download leaves the installation as it was, though its backup had already been
  // written; that is why two backups are counted at the end.
  EXPECT_EQ(tree(), before);

  clock.advance(1000);  // one backup name per second
  offer("0.3.24", package, false, slow);
  {
    // Drops the events of the failed download, so the checks below see just those of the second
    // one.
    std::lock_guard lk(mu);
    events.clear();
  }
  ASSERT_EQ(error_of(app_install_update(app, "UPDATE")), "no error");
  EXPECT_EQ(restarted_from, root);
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.3.24");
  const auto p = progress();
  ASSERT_GT(p.size(), 1u);
  EXPECT_EQ(p.back()["downloaded"], package.size());
  EXPECT_EQ(backups(), 2u);
}

// A quit ends the feed fetch and the download at once, however slow the link and however far the stall limit:
// the runtime's shutdown, which waits for every worker, returns with the command answered as any failed try,
// before the package is whole, and nothing is installed or started.
TEST_F(UpdateCommands, AQuitEndsTheTransfersAndInstallsNothing) {
  const auto before = tree();
  const auto package = fakes::make_package("0.3.24", kScript);
  // The offer is complete, but the feed reply is held back, so the command is stuck in its first
  // request when the quit comes.
  const auto feed_held = [&] {
    offer("0.3.24", package);
    server.hold(MakerUpdates::kFeed);
  };
  // Waits until the server holds the request. Quitting earlier could stop the command before its
  // transfer began, and the test would prove nothing about cancelling one.
  const auto feed_asked = [&] { return server.wait_for_held(MakerUpdates::kFeed, 1); };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::string(lib::App&)> run;
    std::function<bool()> started;
    std::string want;
    std::size_t backups_made;
  };
  const Case cases[] = {
      {"check", feed_held, [](lib::App& a) { return error_of(app_check_update(a)); }, feed_asked,
       "updateCheckFailed|feed unreachable: transfer cancelled", 0},
      {"install's check", feed_held, [](lib::App& a) { return error_of(app_install_update(a, "UPDATE")); },
       feed_asked, "updateCheckFailed|feed unreachable: transfer cancelled", 0},
      // A byte every 0.2 s: minutes for the whole package, never a stall.
      {"download",
       [&] { offer("0.3.24", package, false, {.piece_bytes = 1, .piece_every = std::chrono::milliseconds(200)}); },
       [](lib::App& a) { return error_of(app_install_update(a, "UPDATE")); },
       [&] {
         // Polls for up to 3000 x 10 ms, or 30 s, until the first progress event. The list is not
         // cleared between cases, so this works because the two cases before it end at the feed
         // and report no progress. A downloading case placed earlier would satisfy the wait at
         // once.
         for (int i = 0; i < 3000 && progress().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
         return !progress().empty();
       },
       "updateInstallFailed|package download failed: transfer cancelled", 1},
  };
  std::size_t made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    clock.advance(1000);  // one backup name per second
    // Each case shuts down the runtime of its own App, so the fixture's App is not involved.
    lib::App quitting{options()};
    equip(quitting);
    // If shutdown returned before the command had answered, this text would still be here and the
    // comparison would fail.
    std::string answer = "not answered";
    quitting.runtime().spawn([&] { answer = c.run(quitting); });
    ASSERT_TRUE(c.started());
    quitting.runtime().shutdown();
    EXPECT_EQ(answer, c.want);
    // Lets go of the held feed request; the loop after it waits until the server has none left, so
    // the next case does not count an old one.
    server.release(MakerUpdates::kFeed);
    while (server.held(MakerUpdates::kFeed) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Backups stay on disk from case to case, so the expected number is a running total.
    made += c.backups_made;
    EXPECT_EQ(backups(), made);
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(restarted_from.empty());
  }
  const auto p = progress();
  ASSERT_FALSE(p.empty());
  EXPECT_LT(p.back()["downloaded"].get<std::uint64_t>(), package.size());
}

// A quit that comes once the package is verified lets the install finish, but the new version is not started.
TEST_F(UpdateCommands, AQuitDuringTheInstallFinishesItAndStartsNothing) {
  offer("0.3.24", fakes::make_package("0.3.24", kScript));
  std::thread quitter;
  int checks = 0;
  // The second question about live trading is the install's, just before it switches to the new version.
  on_live_check = [&] {
    // The first question comes before the feed is asked. Acting on it would stop the install too
    // early to test the switch.
    if (++checks != 2) return;
    // shutdown waits for the workers, and this hook runs on one of them, so calling it here
    // directly would wait for itself. The extra thread does the waiting, while the loop below
    // holds the install until the stop request is visible.
    quitter = std::thread([&] { app.runtime().shutdown(); });
    while (!app.runtime().stop_token().stop_requested()) std::this_thread::yield();
  };
  std::promise<std::string> answer;
  app.runtime().spawn([&] { answer.set_value(error_of(app_install_update(app, "UPDATE"))); });
  EXPECT_EQ(answer.get_future().get(), "no error");
  // Had the second question never come, no thread would have been started, and joining an empty
  // std::thread throws.
  if (quitter.joinable()) quitter.join();
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.3.24");
  EXPECT_TRUE(restarted_from.empty());
}

// Rows run in order over one installation, and some depend on it: "not installed" clears the flag
// and the row after it sets it again. backups_made shows how far each try got: 0 when refused
// before the backup, 1 when the download, the signature or the contents failed afterwards.
TEST_F(UpdateCommands, RefusalsLeaveEverythingAsItWas) {
  const auto before = tree();
  const auto good = fakes::make_package("0.3.24", kScript);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string confirmation;
    std::string want;
    std::size_t backups_made;
  };
  const Case cases[] = {
      {"wrong word", [&] { offer("0.3.24", good); }, "update", "updateConfirmRequired|UPDATE", 0},
      {"none", [&] { updates.serve_feed({.status = 204}); }, "UPDATE", "updateNone", 0},
      {"not installed", [&] { offer("0.3.24", good), installed = false; }, "UPDATE",
       "updateInstallFailed|not an installed copy", 0},
      {"another key",
       [&] {
         installed = true;
         updates.serve_feed({.body = MakerUpdates::feed_json("0.3.24", other->sign(good))});
       },
       "UPDATE", "updateInstallFailed|signature made with another key", 1},
      {"byte changed",
       [&] {
         std::string bad = good;
         // Flips one bit in the middle after the package was signed as good, so length and feed
         // are right and just the signature can reveal it.
         bad[bad.size() / 2] ^= 1;
         updates.serve_feed({.body = MakerUpdates::feed_json("0.3.24", keys->sign(good))});
         updates.serve_package(MakerUpdates::package_path("0.3.24"), {.body = bad});
       },
       "UPDATE", "updateInstallFailed|signature does not match the package", 1},
      {"cut off", [&] { offer("0.3.24", good, false, {.cut_after = good.size() / 2}); }, "UPDATE", "", 1},
      {"404", [&] { offer("0.3.24", good, false, {.status = 404}); }, "UPDATE",
       "updateInstallFailed|package download answered status 404", 1},
      {"old VERSION inside", [&] { offer("0.3.24", fakes::make_package("0.3.24", kScript, "0.3.22")); }, "UPDATE",
       "updateInstallFailed|package VERSION \"0.3.22\" is not the offered 0.3.24", 1},
  };
  std::size_t made = 0;
  for (const auto& c : cases) {
    c.arrange();
    clock.advance(1000);  // one backup name per second
    const auto r = app_install_update(app, c.confirmation);
    // For a connection cut halfway the transport's wording is not pinned, just the part that names
    // the step.
    if (c.want.empty()) EXPECT_TRUE(error_of(r).starts_with("updateInstallFailed|package download")) << error_of(r);
    else EXPECT_EQ(error_of(r), c.want) << c.name;
    made += c.backups_made;
    EXPECT_EQ(backups(), made) << c.name;
    // Comparing the whole tree also catches a staging folder left behind by a failed try.
    EXPECT_EQ(tree(), before) << c.name;
  }
  EXPECT_TRUE(restarted_from.empty());
}

TEST_F(UpdateCommands, RealMoneyBlocksBeforeTheCheckAndBeforeTheSwitch) {
  const auto before = tree();
  live = true;
  // With live trading on at the start, the refusal comes before any request or backup.
  EXPECT_EQ(error_of(app_install_update(app, "UPDATE")), "updateBlockedLive");
  EXPECT_EQ(feed_hits(), 0u);
  EXPECT_EQ(backups(), 0u);

  live = false;
  const auto package = fakes::make_package("0.3.24", kScript);
  offer("0.3.24", package);
  // Holding the package freezes the install between its two questions about live trading.
  server.hold(MakerUpdates::package_path("0.3.24"));
  std::thread t([&] { EXPECT_EQ(error_of(app_install_update(app, "UPDATE")), "updateBlockedLive"); });
  // The flag must not be raised before the download is under way. Otherwise the first question
  // would already refuse, with the same error text, and the second would go untested.
  ASSERT_TRUE(server.wait_for_held(MakerUpdates::package_path("0.3.24"), 1));
  live = true;
  server.release(MakerUpdates::package_path("0.3.24"));
  t.join();
  EXPECT_EQ(tree(), before);
  EXPECT_TRUE(restarted_from.empty());
}

// ---- unpacking ----------------------------------------------------------------------------------------------

class FailingWriter final : public StagingWriter {
 public:
  // Real writes are passed on, so the folders and other files do reach the disk.
  Status make_dir(const fs::path& dir) override { return posix_writer().make_dir(dir); }
  Status write_file(const fs::path& file, std::string_view data, unsigned mode) override {
    // Fails for one program file only, to leave a partly written staging folder that the installer
    // then has to remove.
    if (file.filename() == "velmora-cli") return fail("cannot write " + file.string() + ": No space left on device");
    return posix_writer().write_file(file, data, mode);
  }
};

TEST(UpdateUnpack, HostileArchivesWriteNothingOutsideStaging) {
  using K = ArchiveEntry::Kind;
  const std::string top = "velmora-0.3.24/";
  // Builds a package that is complete in itself and adds the given entries, so a refusal can be
  // put down to the addition. The extra entries go right after the top folder, ahead of the
  // ordinary files.
  const auto ok = [&](std::vector<ArchiveEntry> extra) {
    std::vector<ArchiveEntry> e{{top, "", K::dir, 0755},
                                {top + "bin/velmora", kScript, K::file, 0755},
                                {top + "bin/velmora-cli", kScript, K::file, 0755},
                                {top + "VERSION", "0.3.24\n"}};
    e.insert(e.begin() + 1, extra.begin(), extra.end());
    return fakes::make_tar_gz(e);
  };
  const std::pair<const char*, std::string> cases[] = {
      {"dot dot", ok({{top + "../x", "evil"}})},
      {"dot dot deep", ok({{top + "bin/../../../x", "evil"}})},
      {"absolute", ok({{"/tmp/velmora-update-test-x", "evil"}})},
      {"outside the folder", ok({{"x", "evil"}})},
      {"symlink out", ok({{top + "bin/out", "../../../..", K::symlink}})},
      {"hard link", ok({{top + "bin/hl", top + "VERSION", K::hardlink}})},
      {"not an archive", "plain bytes"},
  };
  for (const auto& [name, package] : cases) {
    fakes::TempDir dir;
    // The root sits one level below the temporary folder, so a file written above the root still
    // lands where the test can see it.
    const auto root = dir.path() / "r";
    fs::create_directories(root / "versions/0.3.23/bin");
    fs::create_symlink("versions/0.3.23", root / "current");
    const auto* p = reinterpret_cast<const std::uint8_t*>(package.data());
    // The callback always answers success, so a refusal here has to come from the archive.
    const auto r = install_package({root, root / "versions/0.3.23", "velmora"}, "0.3.24", {p, package.size()},
                                   [] { return Status{}; });
    EXPECT_FALSE(r) << name;
    EXPECT_FALSE(fs::exists(dir.path() / "x")) << name;
    EXPECT_FALSE(fs::exists(root / "x")) << name;
    EXPECT_FALSE(fs::exists("/tmp/velmora-update-test-x")) << name;
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.3.23") << name;
    // versions must still hold just 0.3.23. A count above 1 would mean an escaped file or a
    // staging folder left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "versions"), fs::directory_iterator()), 1) << name;
  }

  fakes::TempDir dir;
  const auto root = dir.path();
  fs::create_directories(root / "versions/0.3.23/bin");
  fs::create_symlink("versions/0.3.23", root / "current");
  const auto package = ok({});
  const auto* p = reinterpret_cast<const std::uint8_t*>(package.data());
  FailingWriter failing;
  const auto r = install_package({root, root / "versions/0.3.23", "velmora"}, "0.3.24", {p, package.size()},
                                 [] { return Status{}; }, failing);
  // The message starts with a path in the temporary folder, so the fixed ending is compared.
  EXPECT_TRUE(error_of(r).ends_with("No space left on device")) << error_of(r);
  EXPECT_FALSE(fs::exists(root / "versions/0.3.24.partial"));
  // The same package installs with the default writer, which shows that the failed try left
  // nothing that blocks a second one.
  EXPECT_TRUE(install_package({root, root / "versions/0.3.23", "velmora"}, "0.3.24", {p, package.size()},
                              [] { return Status{}; }));
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.3.24");
}

// The root is worked out from the program's path inside versions/<version>/bin. The program file
// is never created here, so the layout of the path has to be enough. A path without that layout,
// such as a build folder, gives an error.
TEST(UpdateUnpack, InstallRootOfTheRunningProgram) {
  fakes::TempDir dir;
  fs::create_directories(dir.path() / "versions/0.3.23/bin");
  fs::create_symlink("versions/0.3.23", dir.path() / "current");
  auto r = find_install_root(dir.path() / "versions/0.3.23/bin/velmora-cli");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->root, dir.path());
  EXPECT_EQ(r->program, "velmora-cli");
  EXPECT_FALSE(find_install_root(dir.path() / "build/src/velmora-cli"));
}

}  // namespace
}  // namespace velmora::app::update

namespace velmora::app::update {
namespace {

// An empty optional means start-up goes on, and 101 is the code it stops with. An empty key alone
// is accepted, but it does not excuse a bad address, as the last row shows.
TEST(UpdateRegistration, ARefusedConfigurationStopsStartUp) {
  const std::pair<Settings, std::optional<int>> cases[] = {
      {builtin_settings(), std::nullopt},
      {{{"http://ostrelquarven.com/downloads/velmora/latest.json"}, builtin_settings().pubkey}, 101},
      {{builtin_settings().endpoints, "bm90IGEga2V5"}, 101},
      {{builtin_settings().endpoints, ""}, std::nullopt},
      {{{"http://ostrelquarven.com/downloads/velmora/latest.json"}, ""}, 101},
  };
  for (const auto& [settings, want] : cases) {
    fakes::TempDir dir;
    lib::App app(lib::AppOptions{.data_dir = dir.path()});
    app.manage(std::make_shared<lib::Context>(lib::Context{"com.ostrelquarven.velm", "0.3.23", settings}));
    EXPECT_EQ(lib::setup(app, nullptr), want) << settings.endpoints.front();
    // The updater is registered exactly when start-up goes on, so a refused configuration cannot
    // leave one behind.
    EXPECT_EQ(app.state<Updater>() != nullptr, !want);
  }
}

}  // namespace
}  // namespace velmora::app::update
