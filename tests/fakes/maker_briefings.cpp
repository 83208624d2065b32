/*
 * Scripts the maker's briefing and presets documents on a fake HTTP server and counts how often
 * they were fetched. A command line is split into a language, a status and a source, turned into a
 * FakeReply and stored; the route handlers look the stored reply up when a request arrives, so a
 * change applies from the next request. mutex_ guards the stored replies, while the hit counts
 * come from the server's own request log.
 */
#include "fakes/maker_briefings.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "fakes/build_paths.hpp"

namespace velmora::fakes {
namespace {

std::string read_file(const std::filesystem::path& p) {
  // A file that can't be opened reads as an empty string, so the reply then has its status and an
  // empty body.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// "<status> <rest>": the status and what follows it.
bool status_and_rest(const std::string& text, int& status, std::string& rest) {
  const auto sp = text.find(' ');
  try {
    // Without a space sp is npos and substr takes the whole text, so "404" gives status 404 and an
    // empty rest. std::stoi throws on text without a leading number and on overflow, which becomes
    // false here.
    status = std::stoi(text.substr(0, sp));
  } catch (...) {
    return false;
  }
  rest = sp == text.npos ? "" : text.substr(sp + 1);
  return true;
}

// A reply from a file (HTML by its extension, JSON otherwise) or from the text as given.
FakeReply reply_of(int status, const std::string& source, bool from_file) {
  if (!from_file) return FakeReply{status, source, "text/plain"};
  const std::filesystem::path p = source;
  return FakeReply{status, read_file(p), p.extension() == ".html" ? "text/html" : "application/json"};
}

}  // namespace

std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    // The size test keeps pair[name.size()] in range, and the '=' test stops "lang" from matching
    // "language=en". The first match wins, and its value is returned without percent-decoding.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    // The last pair has to leave the loop here: npos + 1 wraps to 0, so remove_prefix would remove
    // nothing and the loop would not end.
    if (amp == query.npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

MakerBriefings::MakerBriefings(FakeHttpServer& server) : server_(server) {
  // The handlers capture this, so the object has to outlive the serving of its routes.
  server_.handle("GET", kBriefing, [this](const RecordedRequest& req) {
    std::lock_guard lk(mutex_);
    const auto it = briefings_.find(query_value(req.query, "lang"));
    return it == briefings_.end() ? FakeReply{404, "", "text/plain"} : it->second;
  });
  server_.handle("GET", kPresets, [this](const RecordedRequest&) {
    std::lock_guard lk(mutex_);
    return presets_;
  });
}

void MakerBriefings::set_briefing(const std::string& lang, FakeReply reply) {
  std::lock_guard lk(mutex_);
  briefings_.insert_or_assign(lang, std::move(reply));
}

void MakerBriefings::set_presets(FakeReply reply) {
  std::lock_guard lk(mutex_);
  presets_ = std::move(reply);
}

std::size_t MakerBriefings::briefing_hits(const std::string& lang) const {
  std::size_t n = 0;
  // A bool adds 0 or 1 to the count. "lang=" and no lang at all both read as "", so they are
  // counted together.
  for (const auto& r : server_.requests("GET", kBriefing)) n += query_value(r.query, "lang") == lang;
  return n;
}

std::size_t MakerBriefings::presets_hits() const { return server_.requests("GET", kPresets).size(); }

std::filesystem::path MakerBriefings::fixture_dir() { return build_paths::fake_fixtures; }

std::string MakerBriefings::fixture(std::string_view name) { return read_file(fixture_dir() / name); }

bool MakerBriefings::command(const std::string& cmd, const std::string& rest) {
  const bool briefing = cmd == "briefing" || cmd == "briefing-text";
  const bool presets = cmd == "presets" || cmd == "presets-text";
  if (briefing) {
    // briefing <lang|-> <status> <file>, briefing-text <lang|-> <status> <text>
    const auto sp = rest.find(' ');
    const std::string lang = rest.substr(0, sp) == "-" ? "" : rest.substr(0, sp);
    int status = 0;
    std::string source;
    if (sp == rest.npos || !status_and_rest(rest.substr(sp + 1), status, source)) {
      std::fprintf(stderr, "usage: %s <lang|-> <status> <%s>\n", cmd.c_str(), cmd == "briefing" ? "file" : "text");
      // Bad arguments still return true, since the command itself was recognised.
      return true;
    }
    // For "en 200 a.json" lang is "en", status 200 and source "a.json". The path is used as typed,
    // not looked up under fixture_dir().
    set_briefing(lang, reply_of(status, source, cmd == "briefing"));
    return true;
  }
  if (presets) {
    // presets <status> <file>, presets-text <status> <text>
    int status = 0;
    std::string source;
    if (!status_and_rest(rest, status, source)) {
      std::fprintf(stderr, "usage: %s <status> <%s>\n", cmd.c_str(), cmd == "presets" ? "file" : "text");
      return true;
    }
    set_presets(reply_of(status, source, cmd == "presets"));
    return true;
  }
  if (cmd == "briefing-hold") server_.hold(kBriefing);
  else if (cmd == "briefing-release") server_.release(kBriefing);
  else if (cmd == "briefing-hits") std::printf("%zu\n", briefing_hits(rest == "-" ? "" : rest));
  else if (cmd == "presets-hits") std::printf("%zu\n", presets_hits());
  else return false;
  // Output to a pipe is buffered, so without the flush a parent process would keep waiting for the
  // count.
  std::fflush(stdout);
  return true;
}

}  // namespace velmora::fakes
