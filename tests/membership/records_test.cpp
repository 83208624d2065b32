#include "membership/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/text.hpp"
#include "membership/persisted.hpp"

namespace velmora::membership {
namespace {

TEST(AuthUser, OptionalMembersDefaultToEmpty) {
  auto u = json::read_text<AuthUser>(R"({"email":"a@b.c","id":"u1","extra":[1]})");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(*u, (AuthUser{"u1", "a@b.c", "", ""}));
  EXPECT_EQ(json::write_text(MembershipStatus::of(*u)), R"({"authenticated":true,"email":"a@b.c","admin":false})");
}

TEST(AuthUser, StrictReading) {
  for (const char* text : {R"({"id":"u","email":"e","display_name":null})", R"({"id":"u"})",
                           R"({"id":"u","email":"e","email":"f"})", R"({"id":1,"email":"e"})",
                           R"({"id":"u","email":"e"} x)"})
    EXPECT_FALSE(json::read_text<AuthUser>(text)) << text;
}

TEST(LoginResponse, ExpiresInMustBeAWholeNumberOrNull) {
  const std::string head = R"({"access_token":"a","refresh_token":"r","user":{"id":"u","email":"e"})";
  struct Case {
    const char* tail;
    bool ok;
    std::optional<std::uint64_t> lifetime;
  } cases[] = {
      {"}", true, std::nullopt},
      {R"(,"expires_in":null})", true, std::nullopt},
      {R"(,"expires_in":3600})", true, 3600},
      {R"(,"expires_in":18446744073709551615})", true, UINT64_MAX},
      {R"(,"expires_in":3600.5})", false, {}},
      {R"(,"expires_in":-1})", false, {}},
      {R"(,"expires_in":"3600"})", false, {}},
      {R"(,"expires_in":18446744073709551616})", false, {}},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<LoginResponse>(head + c.tail);
    ASSERT_EQ(r.has_value(), c.ok) << c.tail;
    if (r) {
      EXPECT_EQ(r->expires_in, c.lifetime) << c.tail;
    }
  }
  EXPECT_FALSE(json::read_text<LoginResponse>(
      R"({"access_token":"a","refresh_token":"r","user":{"id":"u","email":"e","display_name":null}})"));
}

TEST(TokenResponse, ExtraMembersPassMissingRefreshTokenFails) {
  EXPECT_TRUE(json::read_text<TokenResponse>(R"({"access_token":"a","refresh_token":"r","scope":"x"})"));
  EXPECT_FALSE(json::read_text<TokenResponse>(R"({"access_token":"a","expires_in":60})"));
}

TEST(PersistedSession, WrittenCompactInOrderAndReadBack) {
  const AuthUser user{"u1", "a@b.c", "admin", ""};
  const auto s = PersistedSession::make("r1", user);
  const auto text = json::write_text(s);
  EXPECT_EQ(text, R"({"refresh_token":"r1","id":"u1","email":"a@b.c","role":"admin","display_name":""})");
  auto back = json::read_text<PersistedSession>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->refresh_token, "r1");
  EXPECT_EQ(back->user(), user);
}

TEST(PersistedSession, TheWipedWriterWritesWhatTheRecordWriterWrites) {
  const AuthUser user{"u1", "a\"b@c.d", "admin", "Ann \u00e9"};
  for (const std::string& token : std::vector<std::string>{"", "r1", "quote\" back\\ slash/", std::string("ctl\x01\x1f\b\f\n\r\t", 10),
                                  "\u00fc\u4e2d\U0001F600", std::string(300, 'x')}) {
    const auto s = PersistedSession::make(token, user);
    EXPECT_EQ(session_text(s).view(), json::write_text(s)) << token;
    auto back = json::read_wiped<PersistedSession>(session_text(s).view());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->refresh_token, token);
  }
}

TEST(PersistedSession, StrictReading) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"refresh_token":"r","id":"u","email":"e","display_name":"D"})", true},  // no role
      {R"({"refresh_token":"r","id":"u","email":"e","display_name":"D","x":1})", true},
      {R"({"refresh_token":"r","id":"u","email":"e"})", false},  // no display_name
      {R"({"refresh_token":"r","id":"u","email":"e","email":"f","display_name":""})", false},
      {R"({"refresh_token":"r","id":"u","email":"e","role":null,"display_name":""})", false},
      {R"({"refresh_token":"r","id":"u","email":"e","display_name":""} {})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::read_text<PersistedSession>(c.text).has_value(), c.ok) << c.text;
}

TEST(MembershipStatus, Forms) {
  struct Case {
    AuthUser user;
    const char* json;
  } cases[] = {
      {{"u", "a@b.c", "admin", "Ann"}, R"({"authenticated":true,"email":"a@b.c","displayName":"Ann","admin":true})"},
      {{"u", "a@b.c", "Admin", "Ann"}, R"({"authenticated":true,"email":"a@b.c","displayName":"Ann","admin":false})"},
      {{"u", "a@b.c", " admin", ""}, R"({"authenticated":true,"email":"a@b.c","admin":false})"},
      {{"u", "", "", ""}, R"({"authenticated":true,"email":"","admin":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write_text(MembershipStatus::of(c.user)), c.json);
  EXPECT_EQ(json::write_text(MembershipStatus::signed_out()), R"({"authenticated":false,"admin":false})");
}

}  // namespace
}  // namespace velmora::membership
