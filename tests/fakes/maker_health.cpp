/*
 * Gives fixed replies to the two health routes, and can put a refusal on the ticket route until
 * its own handler is installed again.
 */
#include "fakes/maker_health.hpp"

namespace velmora::fakes {

MakerHealth::MakerHealth(FakeHttpServer& server) : server_(server) {
  set_status(200);
  set_link_status(204);
}

void MakerHealth::set_link_status(int status) { server_.reply("GET", kLinkHealth, FakeReply{status, ""}); }

void MakerHealth::set_status(int status) {
  // 299 still carries the "ok" body, 300 the "down" one.
  server_.reply("GET", kHealth, FakeReply{status, status >= 200 && status <= 299 ? R"({"status":"ok"})" : R"({"status":"down"})"});
}

void MakerHealth::refuse_tickets(int status) {
  server_.reply("POST", "/api/v1/stream/ticket", FakeReply{status, R"({"error":"unauthorized"})"});
}

}  // namespace velmora::fakes
