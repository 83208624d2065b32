/*
 * Tests how the shell answers page requests from a set of compressed assets. serve takes a set and
 * a request path, finds the asset and returns status, key, type, body and, for HTML pages, the
 * content security policy. The tests share one fixture set and check its table, the path rules,
 * the unpacked bodies and the policy text. Percent decoding, damaged data and an empty set are
 * checked separately.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include "shell/config.hpp"

namespace velmora::shell {
// Declared outside the unnamed namespace because it needs external linkage. Inside, it would name
// a different function local to this file, and linking would fail.
const AssetSet& fixture_assets();
namespace {

TEST(Assets, TableIsSortedWithTypesAndHashes) {
  const auto& set = fixture_assets();
  std::vector<std::string> keys;
  for (const auto& a : set.assets) keys.emplace_back(a.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/app-1a2b3c4d.js", "/assets/app-9f8e7d6c.css",
                                            "/assets/with space-00000000.js", "/docs/index.html", "/guide.html",
                                            "/index.html"}));
  EXPECT_EQ(set.find("/assets/app-9f8e7d6c.css")->mime, "text/css");
  // A prefix of existing keys is not a match; the lookup wants the whole key and returns null
  // otherwise.
  EXPECT_EQ(set.find("/assets/app"), nullptr);
  ASSERT_EQ(set.script_hashes.size(), 2u);
  for (auto h : set.script_hashes) {
    // A SHA-256 digest has 32 bytes, which is 44 base64 characters ending in one `=`. With
    // `'sha256-` (8) before and a quote (1) after, that makes 53.
    EXPECT_EQ(h.size(), 53u);
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='"));
  }
  // sha256 of the script's exact bytes: printf 'console.log("app");\n' | sha256sum | xxd -r -p | base64
  EXPECT_EQ(set.script_hashes[0], "'sha256-b0wRP1l0lEIqepjFcKQDB8dAOfMM9dfLe8+hte1QwXg='");
  // Both inline scripts of the page, taken with their line breaks and indentation; the module script has a src.
  ASSERT_EQ(set.inline_hashes("/index.html").size(), 2u);
  EXPECT_EQ(set.inline_hashes("/index.html")[0], "'sha256-d/8PTl7BE1gXMxdqBfmBX9mCf9/8FYGG8jbAEP71kIg='");
  EXPECT_TRUE(set.inline_hashes("/guide.html").empty());
}

TEST(Assets, LookupOrderAndTypes) {
  struct Case {
    std::string path, key, mime;
  };
  // A path is decoded and may lose a trailing slash. It can match a key directly, with `.html`
  // added (`/guide`), or as a folder with `/index.html` (`/docs`). Whatever matches nothing gets
  // the index page with status 200, including a bad escape and a path with `..` segments, since
  // neither is a key in the table.
  const std::vector<Case> cases{
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/app-1a2b3c4d.js", "/assets/app-1a2b3c4d.js", "text/javascript"},
      {"/assets/app-1a2b3c4d.js/", "/assets/app-1a2b3c4d.js", "text/javascript"},
      {"/assets/with%20space-00000000.js", "/assets/with space-00000000.js", "text/javascript"},
      {"/assets/app-9f8e7d6c.css", "/assets/app-9f8e7d6c.css", "text/css"},
      {"/guide", "/guide.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/no/such/thing", "/index.html", "text/html"},
      {"/assets/%zz", "/index.html", "text/html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto r = serve(fixture_assets(), c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.key, c.key) << c.path;
    EXPECT_EQ(r.mime, c.mime) << c.path;
  }
}

TEST(Assets, BodyIsDecompressedUnchanged) {
  EXPECT_EQ(serve(fixture_assets(), "/assets/app-1a2b3c4d.js").body, "console.log(\"app\");\n");
  EXPECT_EQ(serve(fixture_assets(), "/guide").body, "<p>guide</p>\n");
  EXPECT_TRUE(serve(fixture_assets(), "/").body.starts_with("<!doctype html>"));
}

TEST(Assets, PagesCarryThePolicyWithEveryScriptHash) {
  const auto& set = fixture_assets();
  auto page = serve(set, "/");
  // Order matters because the text is compared exactly: first the script hashes in table order,
  // then the page's inline ones. The policy does not allow inline scripts in general, so a browser
  // runs one only if its hash is listed, and changing a single space in the script changes that
  // hash.
  const std::string want = base_security_policy() + "; script-src 'self' " + std::string(set.script_hashes[0]) +
                           " " + std::string(set.script_hashes[1]) + " " +
                           std::string(set.inline_hashes("/index.html")[0]) + " " +
                           std::string(set.inline_hashes("/index.html")[1]);
  EXPECT_EQ(page.policy, want);
  EXPECT_EQ(base_security_policy(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' "
            "https://ostrelquarven.com https://*.ostrelquarven.com; object-src 'none'; base-uri 'self'; "
            "form-action 'self'");
  // Another page gets the script hashes but no inline ones; scripts and styles get no policy.
  EXPECT_EQ(serve(set, "/guide.html").policy, base_security_policy() + "; script-src 'self' " +
                                                  std::string(set.script_hashes[0]) + " " +
                                                  std::string(set.script_hashes[1]));
  EXPECT_EQ(serve(set, "/assets/app-1a2b3c4d.js").policy, "");
  EXPECT_EQ(serve(set, "/assets/app-9f8e7d6c.css").policy, "");
}

TEST(Assets, EmptySetAnswersNotFound) {
  const AssetSet empty{};
  // With no index page to fall back on, even `/` gives 404.
  auto r = serve(empty, "/");
  EXPECT_EQ(r.status, 404);
}

TEST(Assets, PercentDecoding) {
  // An escape without two hex digits stays as it is. In `%%41` the first sign is followed by `%4`,
  // so it is kept, and reading goes on at `%41`, which gives `A`.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a%20b", "a b"}, {"%41%6a", "Aj"}, {"100%", "100%"}, {"%4", "%4"}, {"%g1", "%g1"}, {"%%41", "%A"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(percent_decode(in), want) << in;
}

TEST(Assets, CorruptDataIsAnError) {
  // These bytes are not a valid brotli stream, so the caller must get a failure to test for, not
  // partial output.
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decompress(junk, sizeof junk));
}

}  // namespace
}  // namespace velmora::shell
