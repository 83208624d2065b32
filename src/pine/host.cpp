#include "pine/host.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "json/text.hpp"
#include "util/number.hpp"

namespace velmora::pine::host {

PineErrorInfo unreadable_reply(std::string_view description) {
  return runtime_error(fmt::format("Pine runner: unreadable engine reply ({})", description));
}

namespace {

// Writes a double that is m / 10^k for a whole m below 10^15 and k <= 8, in fixed notation when that is how
// std::to_chars writes it, with the same text; answers the end, or nullptr to leave the value to std::to_chars.
// Below 10^15 any two decimals of at most 15 digits are different doubles, so the m of the smallest such k, read
// back exactly by the division, holds the shortest digits. Prices and volumes nearly all are such decimals, and this
// costs a fraction of the general search for shortest digits.
char* write_short_decimal(char* p, double v) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  static constexpr double kWholeLimit = 1e15;
  // Adding and taking away 2^52 rounds a number in [0, 2^52) to a whole one, to even on a tie as nearbyint does,
  // without the library call.
  static constexpr double kRound = 0x1p52;
  const double a = std::fabs(v);
  if (!(a >= 1e-6 && a < kWholeLimit)) return nullptr;
  for (int k = 0; k <= 8; ++k) {
    const double x = a * kPow10[k];
    if (x >= kWholeLimit) return nullptr;
    const double scaled = (x + kRound) - kRound;
    if (scaled >= kWholeLimit) return nullptr;
    if (scaled / kPow10[k] != a) continue;
    const auto whole = util::checked_integer<std::uint64_t>(scaled);
    if (!whole) return nullptr;
    std::uint64_t m = *whole;
    int exp = -k;  // v = ±m * 10^exp
    while (m % 10 == 0) {
      m /= 10;
      ++exp;
    }
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, m).ptr;
    const int s = static_cast<int>(end - digits);
    // std::to_chars takes the shorter of fixed and scientific notation, fixed on a tie; scientific is left to it.
    const int fixed = exp >= 0 ? s + exp : s > -exp ? s + 1 : 2 - exp;
    const int scientific = s + (s > 1 ? 1 : 0) + 4;
    if (fixed > scientific) return nullptr;
    if (v < 0) *p++ = '-';
    if (exp >= 0) {
      p = std::copy(digits, end, p);
      p = std::fill_n(p, exp, '0');
    } else if (s > -exp) {
      p = std::copy(digits, end + exp, p);
      *p++ = '.';
      p = std::copy(end + exp, end, p);
    } else {
      *p++ = '0';
      *p++ = '.';
      p = std::fill_n(p, -exp - s, '0');
      p = std::copy(digits, end, p);
    }
    return p;
  }
  return nullptr;
}

// The shortest text that reads back to the same double, as std::to_chars writes it; at most 24 characters.
char* write_number(char* p, double v) {
  if (char* end = write_short_decimal(p, v)) return end;
  return std::to_chars(p, p + 24, v).ptr;
}

char* write_text(char* p, std::string_view s) { return std::copy(s.begin(), s.end(), p); }

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// One bar's text: its keys, a time of at most 20 digits and five numbers of at most 24 characters each.
constexpr std::size_t kBarTextMax = 7 + 20 + 5 * (5 + 24) + 1;

char* write_bar(char* p, const PineBar& k) {
  p = write_text(p, "{\"t\":");
  p = std::to_chars(p, p + 20, k.t).ptr;
  p = write_number(write_text(p, ",\"o\":"), k.o);
  p = write_number(write_text(p, ",\"h\":"), k.h);
  p = write_number(write_text(p, ",\"l\":"), k.l);
  p = write_number(write_text(p, ",\"c\":"), k.c);
  p = write_number(write_text(p, ",\"v\":"), k.v);
  *p++ = '}';
  return p;
}

}  // namespace

std::string run_request_text(std::string_view source, const std::vector<PineBar>& bars, const json::Value& inputs,
                             std::string_view symbol, std::uint64_t interval_ms) {
  std::string out;
  out.reserve(source.size() + bars.size() * kBarTextMax + 128);
  out += "{\"source\":";
  out += json::to_text(json::Value(std::string(source)));
  out += ",\"bars\":[";
  // Written in place: the bars are nearly all of the text.
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + bars.size() * kBarTextMax, [&](char* data, std::size_t) {
    char* p = data + at;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      if (i) *p++ = ',';
      p = write_bar(p, bars[i]);
    }
    return static_cast<std::size_t>(p - data);
  });
  out += "],\"inputs\":";
  out += json::to_text(inputs);
  out += ",\"symbol\":";
  out += json::to_text(json::Value(std::string(symbol)));
  out += ",\"intervalMs\":";
  if (interval_ms == 0)
    out += "null";
  else
    append_number(out, interval_ms);
  out += ",\"wallMs\":";
  append_number(out, runtime::kWallMs);
  out += '}';
  return out;
}

std::expected<RunOutcome, PineErrorInfo> run_result(std::string_view text) {
  auto reply = read_run_reply(text);
  if (!reply) return std::unexpected(unreadable_reply(reply.error()));
  if (reply->ok && reply->result)
    return RunOutcome{std::move(reply->result->fired), std::move(reply->result->numeric_inputs),
                      reply->result->bars, 0};
  if (!reply->error) return std::unexpected(runtime_error("Pine runner: engine reply without a result"));
  PineErrorInfo e = std::move(*reply->error);
  // An exhausted memory limit that the engine script caught is a limit of the run, not a fault of it.
  if (e.kind == "runtime" && e.message.find("out of memory") != std::string::npos) e.kind = "limit";
  return std::unexpected(std::move(e));
}

std::expected<RunOutcome, PineErrorInfo> run(std::string_view source, const std::vector<PineBar>& bars,
                                             const json::Value& inputs, std::string_view symbol,
                                             std::uint64_t interval_ms, const runtime::EngineSetup& setup) {
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const PineBar& k = bars[i];
    if (!std::isfinite(k.o) || !std::isfinite(k.h) || !std::isfinite(k.l) || !std::isfinite(k.c) ||
        !std::isfinite(k.v))
      return std::unexpected(runtime_error(fmt::format("Bar {} has a missing or non-finite value", i)));
  }
  const auto start = std::chrono::steady_clock::now();
  auto reply = runtime::run_on_engine_thread(runtime::EngineEntry::run,
                                             run_request_text(source, bars, inputs, symbol, interval_ms), setup);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto outcome = run_result(*reply);
  if (outcome)
    outcome->run_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return outcome;
}

}  // namespace velmora::pine::host
