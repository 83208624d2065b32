#pragma once
// The two update commands and the updater that set-up registers.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/feed.hpp"
#include "app/update/install.hpp"
#include "app/update/minisign.hpp"
#include "app/update/settings.hpp"
#include "json/codec.hpp"
#include "util/result.hpp"

namespace velmora::lib {
class App;
class Dispatcher;
}  // namespace velmora::lib

namespace velmora::app::update {

inline constexpr std::string_view kProgressEvent = "app:update-progress";

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::int64_t> date_ms;
};

struct UpdateChannel {
  std::string current;
  std::optional<UpdateInfo> available;
  bool off = false;
};

struct DownloadProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};

// The updater as set-up registers it: the configured feed and key. A build configured without a release key
// has none and takes no updates.
struct Updater {
  std::string feed_url;
  std::optional<minisign::PublicKey> key;
  // Where a built-in address is really sent (VELMORA_TEST_ENDPOINTS in end-to-end tests).
  std::function<std::string(std::string_view)> route;
  // Where this copy is installed; none for a copy that is not (a build tree).
  std::function<Result<InstallRoot>()> locate;
  // The feed fetch and the download fail when no byte has arrived for this long.
  std::chrono::milliseconds stall_limit{60'000};
};

// Checks the settings: exactly one https feed address and an Ed25519 minisign key, or no key at all (an empty
// one). VELMORA_TEST_UPDATE_PUBKEY replaces the key only while VELMORA_TEST_ENDPOINTS sends the feed's host to
// this machine.
Result<Updater> make_updater(const Settings& settings);

// Registers the updater from the application's context; its error stops start-up.
Status register_updater(lib::App& app);

// How the running program hands over to the new version. The window program registers one that first leaves
// its main loop; without one the process is replaced at once.
struct Restart {
  std::function<Status(const InstallRoot& at, std::vector<std::string> args)> run;
};

// The trimmed confirmation must be exactly "UPDATE"; then a ".testnet" identifier is refused.
Status require_confirmation(std::string_view identifier, std::string_view confirmation);

// The feed's release newer than `current`, or none; a stop request ends the fetch.
Result<std::optional<Release>> check_feed(const Updater& updater, const SemVer& current, std::stop_token stop = {});

Result<UpdateChannel> app_check_update(lib::App& app);
Status app_install_update(lib::App& app, const std::string& confirmation);

void register_commands(lib::Dispatcher& table);

}  // namespace velmora::app::update

namespace velmora::json {

template <>
struct Codec<app::update::UpdateInfo> : RecordCodec<app::update::UpdateInfo> {
  using T = app::update::UpdateInfo;
  static constexpr std::string_view kName = "UpdateInfo";
  static constexpr auto kFields =
      std::tuple{required("version", &T::version), defaulted("notes", &T::notes), defaulted("dateMs", &T::date_ms)};
};

template <>
struct Codec<app::update::UpdateChannel> : RecordCodec<app::update::UpdateChannel> {
  using T = app::update::UpdateChannel;
  static constexpr std::string_view kName = "UpdateChannel";
  static constexpr auto kFields = std::tuple{required("current", &T::current), defaulted("available", &T::available),
                                             required("off", &T::off)};
};

template <>
struct Codec<app::update::DownloadProgress> : RecordCodec<app::update::DownloadProgress> {
  using T = app::update::DownloadProgress;
  static constexpr std::string_view kName = "DownloadProgress";
  static constexpr auto kFields =
      std::tuple{required("downloaded", &T::downloaded), defaulted("total", &T::total)};
};

}  // namespace velmora::json
