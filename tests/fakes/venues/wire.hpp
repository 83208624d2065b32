#pragma once
// What the venue fakes share: reading a request's parameters,
// the HMAC-SHA256 they check (written from the venues' documents, apart from the client's signer), number
// texts, and the account engine's faults applied to a route.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "fakes/http_server.hpp"
#include "fakes/venues/account.hpp"

namespace velmora::fakes::venues::wire {

using Json = nlohmann::ordered_json;

std::int64_t wall_ms();
// A query string as an object of decoded texts.
Json query_params(const std::string& query);
// The query of a GET or DELETE as an object of texts; the JSON body of any other request.
Json params_of(const RecordedRequest& r);
std::string str(const Json& params, const char* name);
double num(const std::string& s);
std::string dec(double v);
FakeReply reply_json(const Json& body, int status = 200);

// HMAC-SHA256 of `message` under `secret`, Base64 (standard alphabet, padded) or lower-case hex.
std::string hmac_base64(const std::string& secret, const std::string& message);
std::string hmac_hex_lower(const std::string& secret, const std::string& message);
// Equal lengths and bytes, in constant time.
bool same_text(const std::string& a, const std::string& b);

struct FaultReplies {
  std::function<FakeReply()> rate_limit;
  std::function<FakeReply()> not_found;
  std::function<FakeReply(const std::string& code, const std::string& text)> code;
  // Unset: an HTML 503 page.
  std::function<FakeReply()> maintenance;
};

// The next queued fault of the route applied to the answer, or the answer itself.
FakeReply with_fault(VenueAccount& account, const std::string& route, const FaultReplies& replies,
                     const std::function<FakeReply()>& answer);

// Whether `value` is one of the documented values.
bool one_of(const std::string& value, std::initializer_list<std::string_view> documented);

// Where a documented route takes its parameters.
enum class ParamsIn : std::uint8_t { Query, JsonBody };

// Why the request's parameters are not where its route takes them, or empty: a body on a query route; a query, or
// a body that is not a JSON object or array, on a body route.
std::string misplaced(const RecordedRequest& r, ParamsIn in);

// Answers, on `path` (a prefix when `prefix`), each of GET, POST, PUT and DELETE not in `taken` with `refuse`, so
// that a method the documented path does not take gets the venue's refusal rather than no route at all.
void refuse_other_methods(FakeHttpServer& server, const std::string& path, std::initializer_list<std::string_view> taken,
                          const FakeHttpServer::Handler& refuse, bool prefix = false);
// The same for every path of a route table of (method, path) pairs, a path taking each method listed for it.
void refuse_other_methods(FakeHttpServer& server, std::span<const std::pair<const char*, const char*>> routes,
                          const FakeHttpServer::Handler& refuse);

}  // namespace velmora::fakes::venues::wire
