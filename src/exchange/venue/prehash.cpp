#include "exchange/venue/prehash.hpp"

#include <openssl/hmac.h>

#include <array>
#include <ctime>
#include <fmt/format.h>

#include "util/base64.hpp"
#include "util/ids.hpp"

namespace velmora::exchange::venue::prehash {

std::string timestamp_text(Clock clock, std::uint64_t now_ms) {
  if (clock == Clock::Millis) return std::to_string(now_ms);
  const std::time_t seconds = static_cast<std::time_t>(now_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, now_ms % 1000);
}

std::string prehash_text(std::string_view timestamp, std::string_view method, std::string_view path,
                         std::string_view query, std::string_view body) {
  std::string text;
  text.reserve(timestamp.size() + method.size() + path.size() + query.size() + body.size() + 1);
  text.append(timestamp);
  for (const char c : method) text.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  text.append(path);
  if (!query.empty()) text.append("?").append(query);
  text.append(body);
  return text;
}

std::string signature(std::string_view secret, std::string_view prehash, Encoding encoding) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(prehash.data()), prehash.size(), mac.data(), &len);
  const std::span<const std::uint8_t> bytes(mac.data(), len);
  return encoding == Encoding::Base64 ? util::base64_encode(bytes) : util::hex_lower(bytes);
}

void sign(const Scheme& scheme, const rest::Credentials& credentials, std::uint64_t now_ms,
          rest::OutgoingRequest& request) {
  const std::string timestamp = timestamp_text(scheme.clock, now_ms);
  const std::string text = prehash_text(timestamp, request.method, request.path, request.query, request.body);
  request.headers.emplace_back(std::string(scheme.key_header), std::string(credentials.api_key.view()));
  request.headers.emplace_back(std::string(scheme.sign_header),
                               signature(credentials.secret.view(), text, scheme.encoding));
  request.headers.emplace_back(std::string(scheme.timestamp_header), timestamp);
  if (scheme.passphrase_header)
    request.headers.emplace_back(std::string(*scheme.passphrase_header),
                                 credentials.passphrase ? std::string(credentials.passphrase->view()) : std::string());
}

}  // namespace velmora::exchange::venue::prehash
