#include "fakes/venues/wire.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "fakes/binance.hpp"

namespace velmora::fakes::venues::wire {
namespace {

std::string mac_of(const std::string& secret, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
  return std::string(reinterpret_cast<const char*>(mac), len);
}

}  // namespace

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Json query_params(const std::string& query) {
  Json out = Json::object();
  std::size_t start = 0;
  while (start < query.size()) {
    const std::size_t amp = query.find('&', start);
    const std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) out[percent_decode(pair.substr(0, eq))] = percent_decode(pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

Json params_of(const RecordedRequest& r) {
  if (r.method != "GET" && r.method != "DELETE") {
    Json body = Json::parse(r.body, nullptr, false);
    return body.is_discarded() ? Json::object() : body;
  }
  return query_params(r.query);
}

std::string str(const Json& params, const char* name) {
  if (!params.is_object()) return {};
  const auto it = params.find(name);
  if (it == params.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

double num(const std::string& s) {
  if (s.empty()) return 0.0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  return end == s.c_str() ? 0.0 : v;
}

std::string dec(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

FakeReply reply_json(const Json& body, int status) { return FakeReply{status, body.dump()}; }

std::string hmac_base64(const std::string& secret, const std::string& message) {
  const std::string mac = mac_of(secret, message);
  std::string out(4 * ((mac.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(mac.data()), static_cast<int>(mac.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string hmac_hex_lower(const std::string& secret, const std::string& message) { return hmac_hex(secret, message); }

bool same_text(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

FakeReply with_fault(VenueAccount& account, const std::string& route, const FaultReplies& replies,
                     const std::function<FakeReply()>& answer) {
  const auto fault = account.take_fault(route);
  if (!fault) return answer();
  switch (fault->kind) {
    case FaultKind::None:
      return answer();
    case FaultKind::Hold: {
      FakeReply held = answer();
      held.delay = std::chrono::milliseconds(std::atoi(fault->code.empty() ? "10000" : fault->code.c_str()));
      return held;
    }
    case FaultKind::DropAfterApply: {
      FakeReply dropped = answer();
      dropped.drop = true;
      return dropped;
    }
    case FaultKind::ServerError:
      return FakeReply{502, "<html>bad gateway</html>", "text/html"};
    case FaultKind::Maintenance:
      return replies.maintenance ? replies.maintenance() : FakeReply{503, "<html>maintenance</html>", "text/html"};
    case FaultKind::RateLimit:
      return replies.rate_limit();
    case FaultKind::NotFound:
      return replies.not_found();
    case FaultKind::Code:
      return replies.code(fault->code, fault->text);
  }
  return answer();
}

bool one_of(const std::string& value, std::initializer_list<std::string_view> documented) {
  return std::find(documented.begin(), documented.end(), value) != documented.end();
}

std::string misplaced(const RecordedRequest& r, ParamsIn in) {
  if (in == ParamsIn::Query) return r.body.empty() ? "" : "the parameters of " + r.path + " go in the query";
  if (!r.query.empty()) return "the parameters of " + r.path + " go in the JSON body";
  if (r.body.empty()) return "";
  const Json body = Json::parse(r.body, nullptr, false);
  if (!body.is_object() && !body.is_array()) return "the body is not JSON";
  return "";
}

void refuse_other_methods(FakeHttpServer& server, const std::string& path, std::initializer_list<std::string_view> taken,
                          const FakeHttpServer::Handler& refuse, bool prefix) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    if (std::find(taken.begin(), taken.end(), method) != taken.end()) continue;
    if (prefix)
      server.handle_prefix(method, path, refuse);
    else
      server.handle(method, path, refuse);
  }
}

void refuse_other_methods(FakeHttpServer& server, std::span<const std::pair<const char*, const char*>> routes,
                          const FakeHttpServer::Handler& refuse) {
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const std::string_view path = routes[i].second;
    const auto same_path = [&](const auto& route) { return std::string_view(route.second) == path; };
    if (std::any_of(routes.begin(), routes.begin() + static_cast<std::ptrdiff_t>(i), same_path)) continue;
    for (const char* method : {"GET", "POST", "PUT", "DELETE"})
      if (std::none_of(routes.begin(), routes.end(),
                       [&](const auto& route) { return same_path(route) && std::string_view(route.first) == method; }))
        server.handle(method, std::string(path), refuse);
  }
}

}  // namespace velmora::fakes::venues::wire
