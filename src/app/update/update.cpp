/*
 * Checks the update feed and carries an update through from the user's confirmation to the
 * restart. Both commands take their context and Updater from the application state and share
 * ask_feed(), so a failed check reads the same in either. app_install_update() runs in a fixed
 * order: cheap refusals, feed, install root, backup, download, signature, install, restart; each
 * step returns on failure, so nothing is unpacked before a backup exists and the signature holds.
 * Errors are a code, often followed by "|" and a detail.
 */
#include "app/update/update.hpp"

#include <cstdio>
#include <utility>

#include "app/backup.hpp"
#include "app/env.hpp"
#include "lib/dispatch.hpp"
#include "lib/startup.hpp"
#include "platform/endpoint_override.hpp"
#include "platform/http.hpp"
#include "platform/paths.hpp"
#include "store/store.hpp"
#include "util/text.hpp"
#include "vault/commands.hpp"

namespace velmora::app::update {
namespace {

constexpr std::string_view kTestnetSuffix = ".testnet";

// Admits digits only, so a sign, a space or an empty text in a header is not taken for a length.
bool decimal(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == s.npos; }

bool is_testnet(std::string_view identifier) { return identifier.ends_with(kTestnetSuffix); }

// Falls back to the build's own identifier, version and settings when no context has been
// registered.
lib::Context context_of(lib::App& app) {
  if (auto ctx = app.state<lib::Context>()) return *ctx;
  return lib::Context{std::string(platform::kAppIdentifier), VELMORA_VERSION, builtin_settings()};
}

// A missing activity record or an unset callback counts as nothing live.
bool live_in_play(lib::App& app) {
  const auto live = app.state<vault::LiveActivity>();
  return live && live->any_live && live->any_live();
}

Result<InstallRoot> locate_self() {
  std::error_code ec;
  // Resolves to the real file, so the path runs through "versions/<version>" and not through the
  // "current" link, as find_install_root() requires.
  const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return fail("not an installed copy");
  return find_install_root(exe);
}

// No whole-request limit: a package takes as long as the link needs. A transfer ends when it is whole, when the
// server closes, when nothing has arrived for the updater's stall limit (so a dead connection still ends), or
// when the application quits (so a quit never waits for a slow link).
platform::HttpClient client(const Updater& u) {
  return platform::HttpClient(platform::HttpClientOptions{.max_body_bytes = 4u << 20, .idle_timeout = u.stall_limit});
}

// The whole package, with a progress event for every piece received.
Result<std::vector<std::uint8_t>> download(lib::App& app, const Updater& u, const Release& release,
                                           std::stop_token stop) {
  platform::HttpRequest req;
  req.url = u.route(release.url);
  req.headers = {{"Accept", "application/octet-stream"}};
  req.follow_redirects = true;
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint64_t> total;
  // Set by the handlers when they turn the transfer down. It is looked at before the transfer's
  // own result, so the caller gets the actual reason.
  std::string refusal;
  platform::StreamHandlers h;
  h.on_head = [&](const platform::HttpResponse& head) {
    if (!head.ok()) {
      refusal = "package download answered status " + std::to_string(head.status);
      return false;
    }
    // Without a usable length `total` stays empty: progress then carries no total, and the
    // completeness check at the end is skipped.
    if (const auto cl = head.header("Content-Length"); cl && decimal(*cl)) total = text::parse_unsigned(*cl);
    if (total && *total > kMaxPackageBytes) {
      refusal = "package is larger than 512 MiB";
      return false;
    }
    // Comes after the size check, so a header cannot make this reserve more than 512 MiB.
    if (total) bytes.reserve(static_cast<std::size_t>(*total));
    return true;
  };
  h.on_chunk = [&](std::string_view chunk) {
    // Checked before the piece is added, so the limit also holds when the server announced no
    // length or a wrong one.
    if (bytes.size() + chunk.size() > kMaxPackageBytes) {
      refusal = "package is larger than 512 MiB";
      return false;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    // Reports the running sum, not the piece: after pieces of 100 and 50 bytes the events say 100
    // and 150.
    app.emit(kProgressEvent, json::Codec<DownloadProgress>::write(DownloadProgress{bytes.size(), total}));
    return true;
  };
  auto r = client(u).stream(req, h, std::move(stop));
  if (!refusal.empty()) return fail(refusal);
  if (!r) return fail("package download failed: " + r.error().message);
  if (!r->ok()) return fail("package download answered status " + std::to_string(r->status));
  // Catches a connection that ended early without an error: 900 bytes of an announced 1000 are
  // refused here, before the signature is looked at.
  if (total && bytes.size() != *total)
    return fail("package download ended after " + std::to_string(bytes.size()) + " of " + std::to_string(*total) +
                " bytes");
  return bytes;
}

}  // namespace

Result<Updater> make_updater(const Settings& settings) {
  if (settings.endpoints.size() != 1) return fail("the updater needs exactly one feed address");
  const auto& feed = settings.endpoints.front();
  if (!text::ascii_lower(feed).starts_with("https://"))
    return fail("update feed \"" + feed + "\" is not an https address");
  Updater u{feed, {}, [](std::string_view url) { return platform::endpoint_override(url); }, &locate_self};
  std::string pubkey = settings.pubkey;
  if (const auto test_key = env::read_var("VELMORA_TEST_UPDATE_PUBKEY")) {
    // The test key counts only if routing really changes the feed address; otherwise the
    // configured key stays and a note goes to stderr.
    if (u.route(feed) != feed) pubkey = *test_key;
    else std::fputs("VELMORA_TEST_UPDATE_PUBKEY ignored: VELMORA_TEST_ENDPOINTS does not send the update feed to "
                    "this machine\n", stderr);
  }
  // An empty key is a valid setting and gives an updater without one, which the commands treat as
  // switched off. A key that is present but malformed is an error.
  if (pubkey.empty()) return u;
  auto key = minisign::parse_public_key_base64(pubkey);
  if (!key) return fail("update public key refused: " + key.error());
  u.key = *key;
  return u;
}

Status register_updater(lib::App& app) {
  auto u = make_updater(context_of(app).updater);
  if (!u) return std::unexpected(u.error());
  app.try_manage(std::make_shared<Updater>(std::move(*u)));
  return {};
}

Status require_confirmation(std::string_view identifier, std::string_view confirmation) {
  // Surrounding whitespace is accepted, other spelling is not: " UPDATE " passes, "update" does
  // not. This comes first, so a wrong confirmation gives the same error on a testnet identifier.
  if (text::trim_ws(text::to_valid_utf8(confirmation)) != "UPDATE") return fail("updateConfirmRequired|UPDATE");
  if (is_testnet(identifier)) return fail("updateOffTestnet");
  return {};
}

Result<std::optional<Release>> check_feed(const Updater& u, const SemVer& current, std::stop_token stop) {
  platform::HttpRequest req;
  req.url = u.route(u.feed_url);
  req.headers = {{"Accept", "application/json"}};
  req.follow_redirects = true;
  auto r = client(u).send(req, std::move(stop));
  if (!r) return fail("feed unreachable: " + r.error().message);
  // Status 204 means no release is offered; it is handled first because there is no body for
  // decide() to read.
  if (r->status == 204) return std::optional<Release>{};
  if (!r->ok()) return fail("feed answered status " + std::to_string(r->status));
  return decide(r->body, current);
}

namespace {

// The check both commands run, its failures already in their answer form.
Result<std::optional<Release>> ask_feed(const Updater* u, const lib::Context& ctx, std::stop_token stop) {
  const auto current = parse_semver(ctx.version);
  if (!current) return fail("updateCheckFailed|" + current.error());
  if (!u) return fail("updateCheckFailed|the updater is not registered");
  auto release = check_feed(*u, *current, std::move(stop));
  if (!release) return fail("updateCheckFailed|" + release.error());
  return release;
}

}  // namespace

Result<UpdateChannel> app_check_update(lib::App& app) {
  const auto ctx = context_of(app);
  UpdateChannel channel{ctx.version, std::nullopt, false};
  const auto u = app.state<Updater>();
  // Off is an answer, not an error, and the feed is not contacted. A missing updater does not
  // count as off; ask_feed() reports it as a failure.
  if (is_testnet(ctx.identifier) || (u && !u->key)) {
    channel.off = true;
    return channel;
  }
  auto release = ask_feed(u.get(), ctx, app.runtime().stop_token());
  if (!release) return std::unexpected(release.error());
  if (*release) channel.available = UpdateInfo{(*release)->version, (*release)->notes, (*release)->date_ms};
  return channel;
}

Status app_install_update(lib::App& app, const std::string& confirmation) {
  const auto ctx = context_of(app);
  if (auto s = require_confirmation(ctx.identifier, confirmation); !s) return s;
  const auto u = app.state<Updater>();
  if (u && !u->key) return fail("updateNoReleaseKey");
  // Refuses early, before any network use. The state can change during the download, so
  // install_package() asks again just before the switch.
  if (live_in_play(app)) return fail("updateBlockedLive");
  const std::stop_token quit = app.runtime().stop_token();
  auto checked = ask_feed(u.get(), ctx, quit);
  if (!checked) return std::unexpected(checked.error());
  if (!*checked) return fail("updateNone");
  const Release release = std::move(**checked);
  // `u` is not null here, since ask_feed() has succeeded. Locating the install now lets a copy
  // that cannot be updated fail before the backup and the download.
  auto root = u->locate();
  if (!root) return fail("updateInstallFailed|" + root.error());

  const auto store = app.state<store::StoreManager>();
  if (!store) return fail("updateBackupFailed|storeUnavailable");
  // Made before the download, and its failure ends the update, so no new version is installed
  // without a backup of the store.
  auto backup = backup::create(*store, app.data_dir(), backup::VersionPair{ctx.version, release.version},
                               app.clock().wall_ms());
  if (!backup) return fail("updateBackupFailed|" + backup.error());

  auto package = download(app, *u, release, quit);
  if (!package) return fail("updateInstallFailed|" + package.error());
  auto sig = minisign::parse_signature_base64(release.signature);
  if (!sig) return fail("updateInstallFailed|" + sig.error());
  // Runs over the complete package in memory, and the same bytes are then unpacked. The key is
  // present, as its absence was refused above.
  if (auto v = minisign::verify(*u->key, *sig, *package); !v) return fail("updateInstallFailed|" + v.error());

  // A quit that came with the last bytes: nothing is unpacked once the user has left.
  if (quit.stop_requested()) return fail("updateInstallFailed|the application quit before the install");
  // install_package() returns the refusal as an ordinary error; this flag lets it be answered with
  // its own code instead of as a failed install.
  bool blocked = false;
  auto installed = install_package(*root, release.version, *package, [&]() -> Status {
    if (!live_in_play(app)) return {};
    blocked = true;
    return fail("real money in play");
  });
  if (blocked) return fail("updateBlockedLive");
  if (!installed) return fail("updateInstallFailed|" + installed.error());
  // An install the quit did not stop stays done, but the new version first starts when the user starts it.
  if (quit.stop_requested()) return {};

  auto args = own_arguments();
  const auto restart = app.state<Restart>();
  // A registered handler may return after arranging the restart, while exec_current() returns only
  // on failure. An error at this point comes after the switch: "current" already names the new
  // version.
  auto restarted = restart && restart->run ? restart->run(*root, std::move(args)) : exec_current(*root, std::move(args));
  if (!restarted) return fail("updateInstallFailed|" + restarted.error());
  return {};
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  // The entries after the function follow the order of its parameters: the application first, then
  // the named argument.
  t.add(command("app_check_update", Run::task, &app_check_update, app_handle()));
  t.add(command("app_install_update", Run::task, &app_install_update, app_handle(),
                arg<std::string>("confirmation")));
}

}  // namespace velmora::app::update
