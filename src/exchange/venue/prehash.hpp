#pragma once
// The signing family of OKX, Bitget and WOO X: HMAC-SHA256 over timestamp + upper-case method + request path
// (with its query) + body. The venues differ only in data: the clock's form, the encoding and header names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/venue/rest.hpp"

namespace velmora::exchange::venue::prehash {

enum class Clock : std::uint8_t { IsoMillis, Millis };
enum class Encoding : std::uint8_t { Base64, HexLower };

struct Scheme {
  Clock clock = Clock::Millis;
  Encoding encoding = Encoding::Base64;
  std::string_view key_header;
  std::string_view sign_header;
  std::string_view timestamp_header;
  std::optional<std::string_view> passphrase_header;
};

// "2020-12-08T09:08:57.715Z" or the decimal milliseconds.
std::string timestamp_text(Clock clock, std::uint64_t now_ms);
// The text that is signed: the request path carries "?" and the query when there is one.
std::string prehash_text(std::string_view timestamp, std::string_view method, std::string_view path,
                         std::string_view query, std::string_view body);
std::string signature(std::string_view secret, std::string_view prehash, Encoding encoding);
// Adds the scheme's key, timestamp, signature and passphrase headers to the request.
void sign(const Scheme& scheme, const rest::Credentials& credentials, std::uint64_t now_ms,
          rest::OutgoingRequest& request);

}  // namespace velmora::exchange::venue::prehash
