#include "market/commands.hpp"

#include <chrono>
#include <memory>

#include "lib/dispatch.hpp"
#include "membership/manager.hpp"

namespace velmora::market {

Result<std::vector<ComboEntry>> fetch_combo_catalog(const platform::HttpClient& http, std::string_view base) {
  auto reply = http.get(std::string(base) + std::string(kCombosPath), {{"Accept", "application/json"}});
  const int status = reply ? reply->status : reply.error().status;
  if (status == 0) return fail("network error loading combo catalog");
  if (status < 200 || status > 299) return fail("combo catalog failed (" + std::to_string(status) + ")");
  if (!reply) return fail("unexpected combo catalog response");
  auto entries = ComboEntry::from_json(reply->body);
  if (!entries) return fail("unexpected combo catalog response");
  return entries;
}

void register_commands(lib::Dispatcher& t) {
  using namespace lib;
  t.add(command(
      "combo_catalog", Run::task,
      [](const std::shared_ptr<membership::MembershipManager>& m) {
        // A client of its own per call: the catalogue has a longer limit than the market requests.
        const platform::HttpClient http(platform::HttpClientOptions{.timeout = std::chrono::seconds(10)});
        return fetch_combo_catalog(http, m->api_base());
      },
      managed<membership::MembershipManager>("membership")));
}

}  // namespace velmora::market
