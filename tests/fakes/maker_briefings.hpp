#pragma once
// The maker's public briefing documents on a FakeHttpServer: the pre-trade briefing per `lang` query value and
// the presets' live (ghost-track) document, with fixtures under tests/fakes/fixtures and the program's
// standard-input commands.
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "fakes/http_server.hpp"

namespace velmora::fakes {

class MakerBriefings {
 public:
  static constexpr const char* kBriefing = "/api/public/velm/before-you-trade";
  static constexpr const char* kPresets = "/downloads/velmora/presets-live.json";

  // Installs both routes; unscripted ones answer 404 with an empty body.
  explicit MakerBriefings(FakeHttpServer& server);

  // The reply to a request whose `lang` is exactly `lang` ("" for a request without one).
  void set_briefing(const std::string& lang, FakeReply reply);
  void set_presets(FakeReply reply);

  // Requests that carried exactly that `lang` ("" none).
  std::size_t briefing_hits(const std::string& lang) const;
  std::size_t presets_hits() const;

  // A fixture's text: "before-you-trade/en.json", "presets-live/ok.json".
  static std::string fixture(std::string_view name);
  static std::filesystem::path fixture_dir();

  // The program's commands (see velmora-fake-maker); true when `cmd` was one of them. Replies to "hits" and
  // problems go to standard output and standard error.
  bool command(const std::string& cmd, const std::string& rest);

 private:
  FakeHttpServer& server_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeReply, std::less<>> briefings_;
  FakeReply presets_{404, "", "text/html"};
};

// The value of `name` in a raw query ("a=1&lang=tr"), or "" when absent.
std::string query_value(std::string_view query, std::string_view name);

}  // namespace velmora::fakes
