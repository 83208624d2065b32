// Build step: the training run for the profile-guided build of QuickJS-ng. Runs what a Pine bar phase runs,
// through an instrumented build of the library: the engine script loaded from its bytecode in a fresh runtime,
// a compile and a run of the typical script over the fixture bars, a few times over.
//   pine-profile-train <script.pine> <candles.json>
#include <quickjs.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pine/bundle.hpp"
#include "pine/bytecode.hpp"

namespace {

using Runtime = std::unique_ptr<JSRuntime, decltype(&JS_FreeRuntime)>;
using Context = std::unique_ptr<JSContext, decltype(&JS_FreeContext)>;

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return in.good() || in.eof();
}

// The run request as the host writes it: compact JSON, members in the host's order.
std::string run_request(const std::string& source, const std::string& candles) {
  Runtime rt(JS_NewRuntime(), &JS_FreeRuntime);
  Context ctx(JS_NewContext(rt.get()), &JS_FreeContext);
  JSContext* c = ctx.get();
  JSValue req = JS_NewObject(c);
  JS_SetPropertyStr(c, req, "source", JS_NewStringLen(c, source.data(), source.size()));
  JS_SetPropertyStr(c, req, "bars", JS_ParseJSON(c, candles.c_str(), candles.size(), "candles"));
  JS_SetPropertyStr(c, req, "inputs", JS_NewObject(c));
  JS_SetPropertyStr(c, req, "symbol", JS_NewString(c, "BTCUSDT"));
  JS_SetPropertyStr(c, req, "intervalMs", JS_NewInt32(c, 3'600'000));
  JS_SetPropertyStr(c, req, "wallMs", JS_NewInt32(c, 3000));
  JSValue text = JS_JSONStringify(c, req, JS_UNDEFINED, JS_UNDEFINED);
  std::string out;
  if (const char* s = JS_ToCString(c, text)) {
    out = s;
    JS_FreeCString(c, s);
  }
  JS_FreeValue(c, text);
  JS_FreeValue(c, req);
  return out;
}

// One engine call as the host makes it; false when anything fails.
bool call(const std::vector<std::uint8_t>& code, const char* entry, const std::string& arg) {
  Runtime rt(JS_NewRuntime(), &JS_FreeRuntime);
  Context ctx(JS_NewContext(rt.get()), &JS_FreeContext);
  JSContext* c = ctx.get();
  JSValue fn = JS_ReadObject(c, code.data(), code.size(), JS_READ_OBJ_BYTECODE);
  if (JS_IsException(fn)) return false;
  JSValue done = JS_EvalFunction(c, fn);
  if (JS_IsException(done)) return false;
  JS_FreeValue(c, done);
  JSValue global = JS_GetGlobalObject(c);
  JSValue host = JS_GetPropertyStr(c, global, "PineHost");
  JSValue f = JS_GetPropertyStr(c, host, entry);
  JSValue a = JS_NewStringLen(c, arg.data(), arg.size());
  JSValue reply = JS_Call(c, f, host, 1, &a);
  const bool ok = JS_IsString(reply);
  for (JSValue v : {reply, a, f, host, global}) JS_FreeValue(c, v);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: pine-profile-train <script.pine> <candles.json>\n", stderr);
    return 2;
  }
  std::string source, candles;
  if (!read_file(argv[1], source) || !read_file(argv[2], candles)) {
    std::fputs("pine-profile-train: cannot read the fixtures\n", stderr);
    return 1;
  }
  const auto code = velmora::pine::compile_bytecode(velmora::pine::engine_script());
  const std::string request = run_request(source, candles);
  if (!code || request.empty()) {
    std::fputs("pine-profile-train: the engine script or the request could not be made\n", stderr);
    return 1;
  }
  for (int i = 0; i < 3; ++i) {
    if (!call(*code, "compile", source) || !call(*code, "run", request)) {
      std::fputs("pine-profile-train: an engine call failed\n", stderr);
      return 1;
    }
  }
  return 0;
}
