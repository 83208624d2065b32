#include "pine/bytecode.hpp"

#include <memory>
#include <string>

#include <quickjs.h>

namespace velmora::pine {

std::optional<std::vector<std::uint8_t>> compile_bytecode(std::string_view script) {
  std::unique_ptr<JSRuntime, decltype(&JS_FreeRuntime)> rt(JS_NewRuntime(), &JS_FreeRuntime);
  if (!rt) return std::nullopt;
  std::unique_ptr<JSContext, decltype(&JS_FreeContext)> ctx(JS_NewContext(rt.get()), &JS_FreeContext);
  if (!ctx) return std::nullopt;
  const std::string text(script);  // the engine reads the script as a NUL-terminated buffer
  JSValue fn = JS_Eval(ctx.get(), text.c_str(), text.size(), "eval_script",
                       JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT | JS_EVAL_FLAG_COMPILE_ONLY);
  if (JS_IsException(fn)) return std::nullopt;
  std::size_t size = 0;
  constexpr int kFlags = JS_WRITE_OBJ_BYTECODE | JS_WRITE_OBJ_STRIP_SOURCE | JS_WRITE_OBJ_STRIP_DEBUG;
  std::uint8_t* bytes = JS_WriteObject(ctx.get(), &size, fn, kFlags);
  JS_FreeValue(ctx.get(), fn);
  if (!bytes) return std::nullopt;
  std::vector<std::uint8_t> out(bytes, bytes + size);
  js_free(ctx.get(), bytes);
  return out;
}

}  // namespace velmora::pine
