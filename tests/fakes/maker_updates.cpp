#include "fakes/maker_updates.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "json/codec_fwd.hpp"
#include "util/base64.hpp"

namespace velmora::fakes {
namespace fs = std::filesystem;
namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
    throw std::runtime_error("failed: " + cmd);
}

}  // namespace

// `minisign` names the key in the comment line by its id in hexadecimal without leading zeros, so about one pair in
// 256 has a public-key text shorter than the 152 characters of the maker's: such a pair is made again.
MinisignKeys::MinisignKeys() {
  for (int tries = 0; tries < 8; ++tries) {
    run("minisign -G -f -W -p '" + (dir_.path() / "key.pub").string() + "' -s '" + (dir_.path() / "key.sec").string() +
        "'");
    if (public_base64().size() == 152) return;
  }
}

std::string MinisignKeys::public_base64() const { return util::base64_encode(slurp(dir_.path() / "key.pub")); }

std::string MinisignKeys::sign_file(std::string_view data, bool legacy) const {
  const auto file = dir_.path() / "data";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + (dir_.path() / "key.sec").string() + "' -m '" +
      file.string() + "' -x '" + (dir_.path() / "data.minisig").string() + "'");
  return slurp(dir_.path() / "data.minisig");
}

std::string MinisignKeys::sign(std::string_view data, bool legacy) const {
  return util::base64_encode(sign_file(data, legacy));
}

std::string make_tar_gz(const std::vector<ArchiveEntry>& entries) {
  std::string out(64u << 20, '\0');
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    archive_entry_set_perm(en, e.mode);
    switch (e.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Kind::dir: archive_entry_set_filetype(en, AE_IFDIR); break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.data.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.data.c_str());
        break;
    }
    archive_write_header(a, en);
    if (e.kind == ArchiveEntry::Kind::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

std::string make_package(const std::string& version, const std::string& script, std::string version_file) {
  const std::string top = "velmora-" + version + "/";
  if (version_file.empty()) version_file = version;
  return make_tar_gz({{top, "", ArchiveEntry::Kind::dir, 0755},
                      {top + "bin", "", ArchiveEntry::Kind::dir, 0755},
                      {top + "bin/velmora", script, ArchiveEntry::Kind::file, 0755},
                      {top + "bin/velmora-cli", script, ArchiveEntry::Kind::file, 0755},
                      {top + "VERSION", version_file + "\n"}});
}

std::string MakerUpdates::package_path(const std::string& version) {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#else
  const char* arch = "aarch64";
#endif
  return "/downloads/velmora/velmora-" + version + "-linux-" + arch + ".tar.gz";
}

std::string MakerUpdates::feed_json(const std::string& version, const std::string& signature,
                                    std::optional<std::string> notes, std::optional<std::string> pub_date,
                                    bool platforms) {
  const std::string url = std::string(kPublicHost) + package_path(version);
  json::Value doc = {{"version", version}};
  if (notes) doc["notes"] = *notes;
  if (pub_date) doc["pub_date"] = *pub_date;
  const std::string key = package_path("").find("x86_64") != std::string::npos ? "linux-x86_64" : "linux-aarch64";
  if (platforms) doc["platforms"] = {{key, {{"url", url}, {"signature", signature}}}};
  else {
    doc["url"] = url;
    doc["signature"] = signature;
  }
  return doc.dump();
}

bool MakerUpdates::command(std::string_view cmd, std::string_view rest) {
  const auto sp = rest.find(' ');
  const std::string first(rest.substr(0, sp));
  const std::string second(sp == rest.npos ? "" : rest.substr(sp + 1));
  if (cmd == "feed") {
    serve_feed(FakeReply{.status = std::atoi(first.c_str()), .body = second});
  } else if (cmd == "package") {
    // <file> [chunked | cut <n>]
    const auto sp2 = second.find(' ');
    const std::string shape = sp2 == std::string::npos ? "" : second.substr(sp2 + 1);
    FakeReply r{.status = 200, .body = slurp(second.substr(0, sp2)), .content_type = "application/octet-stream"};
    r.chunked = shape == "chunked";
    if (shape.starts_with("cut ")) r.cut_after = std::strtoull(shape.c_str() + 4, nullptr, 10);
    serve_package(first, std::move(r));
  } else if (cmd == "hold-package") {
    server_.hold(first);
  } else if (cmd == "release-package") {
    server_.release(first);
  } else {
    return false;
  }
  return true;
}

}  // namespace velmora::fakes
