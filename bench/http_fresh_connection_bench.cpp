// What a request sent at most once costs: an order goes out on a connection of its own, a read reuses the one
// left open. Both against a loopback server that keeps connections: plain HTTP through the application's client,
// and TLS through libcurl alone (the fake's certificate is trusted by nobody, so the bench skips verification
// there; the handshake is the same).
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include "fakes/http_server.hpp"
#include "platform/http.hpp"

namespace {

using velmora::fakes::FakeHttpServer;
using velmora::fakes::FakeReply;
namespace platform = velmora::platform;

constexpr const char* kOrderReply =
    R"({"orderId":123456789,"status":"FILLED","executedQty":"0.500","avgPrice":"100.00","cumQuote":"50.00"})";

FakeHttpServer& server(FakeHttpServer::Tls tls) {
  static FakeHttpServer plain(FakeHttpServer::Tls::off);
  static FakeHttpServer secure(FakeHttpServer::Tls::self_signed);
  FakeHttpServer& s = tls == FakeHttpServer::Tls::off ? plain : secure;
  static const bool ready = [] {
    for (FakeHttpServer* each : {&plain, &secure}) {
      each->keep_connections(true);
      each->reply("POST", "/fapi/v1/order", FakeReply{.body = kOrderReply});
    }
    return true;
  }();
  (void)ready;
  return s;
}

// range(0): 1 sends the order at most once (a connection of its own), 0 lets it reuse the open one.
void BM_SignedPostPlain(benchmark::State& state) {
  FakeHttpServer& s = server(FakeHttpServer::Tls::off);
  const platform::HttpClient client(platform::HttpClientOptions{.timeout = std::chrono::seconds(5)});
  platform::HttpRequest request{
      .method = "POST",
      .url = s.base_url() + "/fapi/v1/order?symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.5&timestamp=1&signature=ab",
      .headers = {{"X-MBX-APIKEY", "key"}}};
  request.replayable = state.range(0) == 0;
  for (auto _ : state) {
    auto r = client.send(request);
    if (!r || r->status != 200) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(r);
  }
  s.clear_requests();
}
BENCHMARK(BM_SignedPostPlain)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void BM_SignedPostTls(benchmark::State& state) {
  FakeHttpServer& s = server(FakeHttpServer::Tls::self_signed);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* e = curl_easy_init();
  const std::string url = s.base_url() + "/fapi/v1/order?symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.5";
  for (auto _ : state) {
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, state.range(0) == 1 ? 1L : 0L);
    if (curl_easy_perform(e) != CURLE_OK) state.SkipWithError("request failed");
  }
  curl_easy_cleanup(e);
  s.clear_requests();
}
BENCHMARK(BM_SignedPostTls)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
