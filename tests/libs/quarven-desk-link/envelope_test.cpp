#include "desk_link/envelope.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <functional>

#include "desk_link/session.hpp"

namespace velmora::desk_link {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000'000;
const std::string kDesk = "desk-1";
const std::string kStatus = R"({"cmd":"status"})";

std::vector<std::uint8_t> key_bytes(std::uint8_t first) {
  std::vector<std::uint8_t> k(32);
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}
const std::vector<std::uint8_t> kKey = key_bytes(1);

// An envelope signed through the library, fields as given.
Envelope signed_env(std::uint64_t epoch, std::uint64_t seq, std::uint64_t at_ms, const std::string& payload = kStatus,
                    const std::string& desk = kDesk, const std::vector<std::uint8_t>& key = kKey) {
  Envelope e{2, desk, epoch, seq, at_ms, payload, {}};
  e.sig = sign(key, signing_bytes(2, desk, epoch, seq, at_ms, payload));
  return e;
}

link::Session fresh_session() {
  link::Session s;
  s.desk_id = kDesk;
  s.key = platform::SecretBytes::copy_of(kKey);
  s.epoch = kNow - 5000;
  s.pairing_deadline_ms = kNow + 100000;
  return s;
}

TEST(DeskSigning, SigningBytesOfTheWorkedExample) {
  const auto bytes = signing_bytes(2, "abcdef", 1, 2, 3, "{}");
  const std::vector<std::uint8_t> want{0x02, 0x1F, 'a', 'b', 'c', 'd', 'e', 'f', 0x1F, 0, 0, 0, 0, 0, 0, 0, 1,
                                       0x1F, 0,    0,   0,   0,   0,   0,   0,   2,   0x1F, 0, 0, 0, 0, 0, 0, 0,
                                       3,    0x1F, '{', '}'};
  EXPECT_EQ(bytes.size(), 38u);
  EXPECT_EQ(bytes, want);
  // Counters are big-endian over all eight bytes.
  const auto big = signing_bytes(2, "", 0x0102030405060708, 0, 0, "");
  EXPECT_EQ(std::vector<std::uint8_t>(big.begin() + 3, big.begin() + 11),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(DeskSigning, TagIsHmacSha256InPaddedStandardBase64) {
  // Built by hand and signed by OpenSSL directly, so a fault in the library's signer cannot hide itself.
  const std::string desk = "desk-9f";
  const std::string payload = R"({"msg":"heartbeat","at_ms":1700000000000})";
  std::string input = std::string("\x02\x1f", 2) + desk + '\x1f' + std::string("\0\0\0\0\0\0\0\x07", 8) + '\x1f' +
                      std::string("\0\0\0\0\0\0\x01\x00", 8) + '\x1f' +
                      std::string("\0\0\x01\x8b\xcf\xe5\x68\x00", 8) + '\x1f' + payload;
  unsigned char mac[32];
  unsigned int len = 0;
  ASSERT_TRUE(HMAC(EVP_sha256(), kKey.data(), 32, reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                   mac, &len));
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, mac, 32);
  const std::string want(reinterpret_cast<const char*>(b64));

  const auto env = signed_env(7, 256, 1700000000000, payload, desk);
  EXPECT_EQ(env.sig, want);
  EXPECT_EQ(env.sig.size(), kTagTextSize);
  EXPECT_EQ(env.sig.back(), '=');
  auto sealed = link::seal_message(kKey, desk, 7, 256, 1700000000000, Heartbeat{1700000000000});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->payload, payload);
  EXPECT_EQ(sealed->sig, want);
}

TEST(DeskEnvelope, WritesSevenMembersInOrderAndReadsBothForms) {
  const auto env = signed_env(1, 2, 3, R"({"cmd":"start","bot":"spot"})");
  const std::string text = env.serialize();
  EXPECT_EQ(text, R"({"v":2,"desk_id":"desk-1","epoch":1,"seq":2,"at_ms":3,"payload":"{\"cmd\":\"start\",\"bot\":\"spot\"}","sig":")" +
                      env.sig + "\"}");
  auto back = Envelope::deserialize(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, env);

  auto reordered = Envelope::deserialize(R"({"sig":"s","payload":"p","at_ms":3,"seq":18446744073709551615,"epoch":1,)"
                                         R"("desk_id":"d","v":255,"extra":[1]})");
  ASSERT_TRUE(reordered) << reordered.error().message;
  EXPECT_EQ(*reordered, (Envelope{255, "d", 1, 18446744073709551615u, 3, "p", "s"}));
  auto array = Envelope::deserialize(R"([2,"d",1,2,3,"p","s"])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(*array, (Envelope{2, "d", 1, 2, 3, "p", "s"}));
}

TEST(DeskEnvelope, EveryReadingFailureIsMalformed) {
  for (const char* text : {
           R"({"v":2,"desk_id":"d","epoch":1,"seq":2,"at_ms":3,"payload":"p"})",            // no "sig"
           R"({"v":2,"v":2,"desk_id":"d","epoch":1,"seq":2,"at_ms":3,"payload":"p","sig":"s"})",
           R"({"v":256,"desk_id":"d","epoch":1,"seq":2,"at_ms":3,"payload":"p","sig":"s"})",
           R"({"v":2,"desk_id":"d","epoch":-1,"seq":2,"at_ms":3,"payload":"p","sig":"s"})",
           R"({"v":2,"desk_id":"d","epoch":1,"seq":2.0,"at_ms":3,"payload":"p","sig":"s"})",
           R"({"v":2,"desk_id":"d","epoch":1,"seq":2,"at_ms":18446744073709551616,"payload":"p","sig":"s"})",
           R"({"v":2,"desk_id":"d","epoch":1,"seq":2,"at_ms":3,"payload":{"cmd":"status"},"sig":"s"})",
           R"([2,"d",1,2,3,"p"])", R"([2,"d",1,2,3,"p","s","x"])", "not json", "", "42",
           R"({"v":2,"desk_id":"d","epoch":1,"seq":2,"at_ms":3,"payload":"p","sig":"s"} trailing)",
       }) {
    auto env = Envelope::deserialize(text);
    ASSERT_FALSE(env) << text;
    EXPECT_EQ(env.error().kind, ErrorKind::Malformed) << text;
    EXPECT_FALSE(env.error().message.empty()) << text;
  }
}

TEST(DeskEnvelope, ErrorTexts) {
  EXPECT_EQ(Error::version_mismatch(1, 2).text(), "protocol version mismatch: got 1, expected 2");
  EXPECT_EQ(Error::bad_signature().text(), "signature did not verify");
  EXPECT_EQ(Error::stale(5, 90006).text(), "envelope outside the time window (envelope 5, now 90006)");
  EXPECT_EQ(Error::replay(1, 2, 3, 18446744073709551615u).text(),
            "replay: received (1, 2), last seen (3, 18446744073709551615)");
  EXPECT_EQ(Error::malformed("expected value at line 1 column 1").text(),
            "bozuk zarf: expected value at line 1 column 1");
  EXPECT_EQ(Error::wrong_desk().text(), "envelope is for another desk");
  EXPECT_EQ(Error::key_revoked().text(), "pairing key revoked");
}

// One step of a frame's way through the acceptance steps: the frame, the clock, and the refusal expected
// (none: accepted).
struct Step {
  std::string frame;
  std::uint64_t now = kNow;
  std::optional<ErrorKind> want;
};

std::string with_sig(Envelope e, std::string sig) {
  e.sig = std::move(sig);
  return e.serialize();
}

// A correctly signed envelope whose tag holds "+" or "/", so its URL-safe spelling differs.
Envelope env_with_url_unsafe_tag() {
  for (std::uint64_t seq = 1;; ++seq) {
    auto e = signed_env(1, seq, kNow);
    if (e.sig.find_first_of("+/") != std::string::npos) return e;
  }
}

TEST(DeskAcceptance, ChecksRunInTheirOrder) {
  using E = ErrorKind;
  const std::string bad_sig(43, 'A');
  const auto good = [](std::uint64_t epoch, std::uint64_t seq, std::uint64_t at = kNow,
                       const std::string& payload = kStatus) { return signed_env(epoch, seq, at, payload).serialize(); };
  Envelope v1 = signed_env(1, 1, kNow);
  v1.v = 1;
  Envelope url = env_with_url_unsafe_tag();
  std::string url_sig = url.sig;
  for (char& c : url_sig) c = c == '+' ? '-' : c == '/' ? '_' : c;
  std::string extra = good(1, 1);
  extra.insert(1, R"("note":{"x":[1,2]},)");

  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::function<void(link::Session&)> setup = [](link::Session&) {};
  };
  const std::vector<Row> rows{
      {"v 1 with a bad signature", {{with_sig(v1, bad_sig + "="), kNow, E::VersionMismatch}}},
      {"stale with a bad signature", {{with_sig(signed_env(1, 1, kNow - 200000), bad_sig + "="), kNow, E::BadSignature}}},
      {"stale replay", {{good(1, 5)}, {good(1, 5, kNow - 90001), kNow, E::Stale}}},
      {"90000 ahead", {{good(1, 1, kNow + 90000)}}},
      {"90000 behind", {{good(1, 1, kNow - 90000)}}},
      {"90001 ahead", {{good(1, 1, kNow + 90001), kNow, E::Stale}}},
      {"90001 behind", {{good(1, 1, kNow - 90001), kNow, E::Stale}}},
      {"malformed payload leaves the pair",
       {{good(1, 5, kNow, R"({"cmd":"stop"})"), kNow, E::Malformed},
        {good(1, 5, kNow, R"({"msg":"status"})"), kNow, E::Malformed},
        {good(1, 5, kNow, R"({"cmd":"status","bot":"all","bot":"spot"})"), kNow, E::Malformed},
        {good(1, 5)},
        {good(1, 5), kNow, E::Replay}}},
      {"higher epoch, lower seq", {{good(1, 5)}, {good(2, 1)}, {good(1, 9), kNow, E::Replay}, {good(2, 1), kNow, E::Replay}}},
      {"any first pair, zero included", {{good(0, 0)}, {good(0, 0), kNow, E::Replay}, {good(0, 1)}}},
      {"another desk, validly signed", {{signed_env(1, 1, kNow, kStatus, "desk-2").serialize(), kNow, E::WrongDesk}}},
      {"a desk id that only starts alike", {{signed_env(1, 1, kNow, kStatus, "desk-10").serialize(), kNow, E::WrongDesk}}},
      {"revoked, not even JSON", {{"not json", kNow, E::KeyRevoked}}, [](link::Session& s) { s.revoked = true; }},
      {"not JSON", {{"not json", kNow, E::Malformed}}},
      {"sig without its padding", {{with_sig(signed_env(1, 1, kNow), signed_env(1, 1, kNow).sig.substr(0, 43)), kNow, E::BadSignature}}},
      {"sig in the URL-safe alphabet", {{with_sig(url, url_sig), kNow, E::BadSignature}, {url.serialize()}}},
      {"missing sig", {{R"({"v":2,"desk_id":"desk-1","epoch":1,"seq":1,"at_ms":1,"payload":"{}"})", kNow, E::Malformed}}},
      {"extra member", {{extra}}},
      {"another pairing's key",
       {{signed_env(1, 1, kNow, kStatus, kDesk, key_bytes(2)).serialize(), kNow, E::BadSignature}}},
      {"frame at exactly the deadline", {{good(1, 1, kNow + 100000), kNow + 100000}}},
      {"deadline passed, unverified",
       {{good(1, 1, kNow + 100001), kNow + 100001, E::KeyRevoked}, {good(1, 2), kNow, E::KeyRevoked}}},
      {"deadline passed, verified", {{good(1, 1)}, {good(1, 2, kNow + 500000), kNow + 500000}}},
  };
  for (const Row& row : rows) {
    link::Session s = fresh_session();
    row.setup(s);
    int i = 0;
    for (const Step& step : row.steps) {
      const auto before = s.last_accepted;
      const bool was_verified = s.verified;
      auto got = link::accept_frame(s, step.frame, step.now);
      SCOPED_TRACE(std::string(row.name) + ", step " + std::to_string(i++));
      if (step.want) {
        ASSERT_FALSE(got) << step.frame;
        EXPECT_EQ(got.error().kind, *step.want) << got.error().text();
        EXPECT_EQ(s.last_accepted, before);
        EXPECT_EQ(s.verified, was_verified);
      } else {
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_TRUE(s.verified);
        auto env = Envelope::deserialize(step.frame);
        EXPECT_EQ(got->seq, env->seq);
        EXPECT_EQ(s.last_accepted, std::pair(env->epoch, env->seq));
      }
    }
  }
}

TEST(DeskAcceptance, RefusalsCarryTheirFields) {
  link::Session s = fresh_session();
  Envelope v1 = signed_env(1, 1, kNow);
  v1.v = 1;
  EXPECT_EQ(link::accept_frame(s, v1.serialize(), kNow).error(), Error::version_mismatch(1, 2));
  EXPECT_EQ(link::accept_frame(s, signed_env(1, 1, 5).serialize(), kNow).error(), Error::stale(5, kNow));
  ASSERT_TRUE(link::accept_frame(s, signed_env(4, 9, kNow).serialize(), kNow));
  EXPECT_EQ(link::accept_frame(s, signed_env(4, 8, kNow).serialize(), kNow).error(), Error::replay(4, 8, 4, 9));
  // A revoked session stays revoked even once verified.
  s.revoked = true;
  EXPECT_EQ(link::accept_frame(s, signed_env(5, 1, kNow).serialize(), kNow).error(), Error::key_revoked());
  EXPECT_FALSE(s.alive(kNow));
}

TEST(DeskAcceptance, TheDesksOwnEnvelopesSentBackAreMalformed) {
  link::Session s = fresh_session();
  for (const DeskMessage& m : {DeskMessage(Heartbeat{kNow}), DeskMessage(DeskStatus{}),
                               DeskMessage(Ack{1, true, kNow, "0 positions closed", Outcome::closed(0, 0)})}) {
    const Envelope own = s.next_envelope(kNow, m);
    auto got = link::accept_frame(s, own.serialize(), kNow);
    ASSERT_FALSE(got) << own.payload;
    EXPECT_EQ(got.error().kind, ErrorKind::Malformed) << own.payload;
  }
  EXPECT_FALSE(s.verified);
  EXPECT_FALSE(s.last_accepted);
}

TEST(DeskSession, NumbersFromOneAcrossReconnects) {
  link::PairingOffer offer{kDesk, "wss://relay.test", platform::SecretBytes::copy_of(kKey), kNow - 10, false};
  link::Session s = link::Session::for_offer(offer, nullptr, kNow);
  EXPECT_EQ(s.pairing_deadline_ms, kNow - 10 + 120000);
  EXPECT_EQ(s.epoch, kNow);
  EXPECT_EQ(s.seq, 0u);
  EXPECT_EQ(s.key.view(), offer.key.view());
  EXPECT_FALSE(s.verified || s.revoked || s.last_accepted);

  const Envelope first = s.next_envelope(kNow + 1, Heartbeat{kNow + 1});
  const Envelope second = s.next_envelope(kNow + 2, Heartbeat{kNow + 2});
  // A later relay session of the same pairing shares the Session and so continues its count.
  const Envelope third = s.next_envelope(kNow + 3, DeskStatus{});
  EXPECT_EQ(first.seq, 1u);
  EXPECT_EQ(second.seq, 2u);
  EXPECT_EQ(third.seq, 3u);
  for (const Envelope* e : {&first, &second, &third}) {
    EXPECT_EQ(e->epoch, kNow);
    EXPECT_EQ(e->desk_id, kDesk);
    EXPECT_TRUE(signature_matches(kKey, *e));
  }
  EXPECT_EQ(third.at_ms, kNow + 3);
}

TEST(DeskSession, RejectionLineStaysOneLine) {
  EXPECT_EQ(link::rejection_line(Error::bad_signature()), "link: envelope rejected: signature did not verify\n");
  EXPECT_EQ(link::rejection_line(Error::malformed("a\nb\r\t\x1b[2J\x7f\xc2\x9b" "1m \xc3\xa9\\\"")),
            "link: envelope rejected: bozuk zarf: a\\nb\\r\\t\\u001b[2J\\u007f\\u009b1m \xc3\xa9\\\"\n");

  // A hostile relay's frame whose reader message quotes its bytes.
  link::Session s = fresh_session();
  auto got = link::accept_frame(s, "{\"v\":\"\\u001b]0;owned\\u0007\\n\\u009b2J\",\"desk_id\":\"x\"}", kNow);
  ASSERT_FALSE(got);
  const std::string line = link::rejection_line(got.error());
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) EXPECT_GE(static_cast<unsigned char>(line[i]), 0x20) << line;
  EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
}

}  // namespace
}  // namespace velmora::desk_link
