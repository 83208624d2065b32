#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "app/env.hpp"
#include "shell/asset_types.hpp"
#include "shell/config.hpp"

namespace velmora::shell {

std::string base_security_policy() {
  // The page talks to the back end through the bridge only; the service host stays reachable as configured.
  std::string_view host = app::env::kBuiltinApiBase;
  host.remove_prefix(host.find("://") + 3);
  const std::string h(host);
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' https://" +
         h + " https://*." + h + "; object-src 'none'; base-uri 'self'; form-action 'self'";
}

const Asset* AssetSet::find(std::string_view key) const {
  auto it = std::lower_bound(assets.begin(), assets.end(), key,
                             [](const Asset& a, std::string_view k) { return a.key < k; });
  return it != assets.end() && it->key == key ? &*it : nullptr;
}

std::span<const std::string_view> AssetSet::inline_hashes(std::string_view page_key) const {
  for (const auto& p : pages)
    if (p.key == page_key) return p.hashes;
  return {};
}

std::string percent_decode(std::string_view path) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = hex(path[i + 1]), lo = hex(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  return out;
}

std::string page_security_policy(const AssetSet& set, std::string_view page_key) {
  std::string p = base_security_policy() + "; script-src 'self'";
  for (auto h : set.script_hashes) (p += ' ') += h;
  for (auto h : set.inline_hashes(page_key)) (p += ' ') += h;
  return p;
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return fail("brotli decoder unavailable");
  std::string out;
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult r;
  do {
    char buf[1 << 16];
    std::size_t avail_out = sizeof buf;
    auto* next_out = reinterpret_cast<std::uint8_t*>(buf);
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buf, sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return fail("corrupt asset data");
  return out;
}

Response serve(const AssetSet& set, std::string_view path) {
  std::string_view p = path;
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string decoded = percent_decode(p);
  if (decoded.empty()) decoded = "index.html";
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  const std::string key = "/" + decoded;

  const Asset* a = nullptr;
  for (const auto& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")})
    if ((a = set.find(candidate))) break;
  if (!a) return Response{404, {}, "text/plain", "not found", {}};

  auto body = brotli_decompress(a->data, a->size);
  if (!body) return Response{500, std::string(a->key), "text/plain", body.error(), {}};
  Response r{200, std::string(a->key), std::string(a->mime), std::move(*body), {}};
  if (is_page(a->key)) r.policy = page_security_policy(set, a->key);
  return r;
}

}  // namespace velmora::shell
