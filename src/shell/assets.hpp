#pragma once
// The front end compiled into the program, and the rules by which the window gets it.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velmora::shell {

struct Asset {
  std::string_view key;  // "/index.html", "/assets/<name>-<hash>.<ext>"
  std::string_view mime;
  const unsigned char* data;  // Brotli-compressed
  std::size_t size;
};

// The hashes of the inline scripts of one page, in the form the policy takes ("'sha256-…'").
struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct AssetSet {
  std::span<const Asset> assets;  // sorted by key
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> pages;

  const Asset* find(std::string_view key) const;
  std::span<const std::string_view> inline_hashes(std::string_view page_key) const;
};

// The set generated from the front end's build output when the program is built.
const AssetSet& embedded_assets();

struct Response {
  int status = 200;
  std::string key;  // the asset that answered
  std::string mime;
  std::string body;
  std::string policy;  // the Content-Security-Policy header; empty for anything but a page
};

// Percent-decodes a path; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view path);

// The base policy with "script-src 'self'", every script hash and the page's inline-script hashes.
std::string page_security_policy(const AssetSet& set, std::string_view page_key);

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

// Answers a window request for a path (without query): the lookup with its fallbacks, decompressed on every call.
Response serve(const AssetSet& set, std::string_view path);

}  // namespace velmora::shell
