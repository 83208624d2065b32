#include "pine/runtime.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <quickjs.h>

#include "json/text.hpp"
#include "pine/engine_heap.hpp"
#include "pine/host.hpp"
#include "platform/tasks.hpp"
#include "util/ids.hpp"

namespace velmora::pine::runtime {

namespace {

using Clock = std::chrono::steady_clock;

// Shared between the interrupt handler, which the engine owns, and the closing step.
struct Interrupt {
  Clock::time_point deadline;
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
};

#if VELMORA_QJS_INTERRUPT_ARG_CONTEXT
int on_interrupt(JSContext*, void* opaque) {
#else
int on_interrupt(JSRuntime*, void* opaque) {
#endif
  auto* irq = static_cast<Interrupt*>(opaque);
  if (Clock::now() <= irq->deadline) return 0;
  irq->stopped->store(true);
  return 1;
}

// One engine value, freed when it goes out of scope (always before its context).
class Val {
 public:
  Val(JSContext* ctx, JSValue v) : ctx_(ctx), v_(v) {}
  ~Val() { JS_FreeValue(ctx_, v_); }
  Val(const Val&) = delete;
  Val& operator=(const Val&) = delete;
  JSValue get() const { return v_; }
  bool exception() const { return JS_IsException(v_); }

 private:
  JSContext* ctx_;
  JSValue v_;
};

std::string_view type_name(JSContext* ctx, JSValueConst v) {
  if (JS_IsUndefined(v)) return "undefined";
  if (JS_IsNull(v)) return "null";
  if (JS_IsBool(v)) return "a boolean";
  if (JS_IsNumber(v)) return "a number";
  if (JS_IsString(v)) return "a string";
  if (JS_IsSymbol(v)) return "a symbol";
  if (JS_IsBigInt(v)) return "a bigint";
  if (JS_IsFunction(ctx, v)) return "a function";
  return "an object";
}

std::string entry_name(EngineEntry e) {
  switch (e) {
    case EngineEntry::compile: return "compile";
    case EngineEntry::run: return "run";
    case EngineEntry::outputs: return "outputs";
  }
  return "run";
}

std::optional<std::string> to_text(JSContext* ctx, JSValueConst v) {
  std::size_t len = 0;
  const char* s = JS_ToCStringLen(ctx, &len, v);
  if (!s) return std::nullopt;
  std::string out(s, len);
  JS_FreeCString(ctx, s);
  return out;
}

// A thrown value that is not an Error, rendered without running any script code.
std::string render_thrown(JSContext* ctx, JSValueConst v) {
  if (JS_IsString(v)) {
    if (auto s = to_text(ctx, v)) return json::to_text(json::Value(*s));
    JS_FreeValue(ctx, JS_GetException(ctx));
    return "a string";
  }
  if (JS_IsUndefined(v) || JS_IsBool(v) || JS_IsNumber(v)) {
    if (auto s = to_text(ctx, v)) return *s;
    JS_FreeValue(ctx, JS_GetException(ctx));
  }
  return fmt::format("thrown value: {}", type_name(ctx, v));
}

PineErrorInfo engine_failure(std::string detail) { return runtime_error(fmt::format("Pine engine: {}", detail)); }

// Runs the script as global code: the embedded one from its build-time bytecode, any other from its text.
JSValue run_script(JSContext* ctx, std::string_view script) {
  const std::string_view embedded = engine_script();
  if (script.data() == embedded.data() && script.size() == embedded.size()) {
    const auto bytecode = engine_bytecode();
    JSValue fn = JS_ReadObject(ctx, bytecode.data(), bytecode.size(), JS_READ_OBJ_BYTECODE);
    if (JS_IsException(fn)) return fn;
    return JS_EvalFunction(ctx, fn);
  }
  const std::string text(script);  // the engine reads the script as a NUL-terminated buffer
  return JS_Eval(ctx, text.c_str(), text.size(), "eval_script", JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
}

// Looks up the entry, calls it with the request and takes the reply.
EngineResult call_loaded(JSContext* ctx, EngineEntry entry, std::string_view request) {
  Val global(ctx, JS_GetGlobalObject(ctx));
  Val host(ctx, JS_GetPropertyStr(ctx, global.get(), "PineHost"));
  if (host.exception()) return std::unexpected(engine_error(ctx, std::nullopt));
  if (!JS_IsObject(host.get()))
    return std::unexpected(
        engine_error(ctx, fmt::format("global PineHost is {}, not an object", type_name(ctx, host.get()))));
  const std::string name = entry_name(entry);
  Val fn(ctx, JS_GetPropertyStr(ctx, host.get(), name.c_str()));
  if (fn.exception()) return std::unexpected(engine_error(ctx, std::nullopt));
  if (!JS_IsFunction(ctx, fn.get()))
    return std::unexpected(
        engine_error(ctx, fmt::format("PineHost.{} is {}, not a function", name, type_name(ctx, fn.get()))));
  JSValue arg = JS_NewStringLen(ctx, request.data(), request.size());
  if (JS_IsException(arg)) return std::unexpected(engine_error(ctx, std::nullopt));
  Val argument(ctx, arg);
  Val reply(ctx, JS_Call(ctx, fn.get(), JS_UNDEFINED, 1, &arg));
  if (reply.exception()) return std::unexpected(engine_error(ctx, std::nullopt));
  if (!JS_IsString(reply.get()))
    return std::unexpected(engine_error(ctx, fmt::format("the reply is {}, not a string", type_name(ctx, reply.get()))));
  auto out = to_text(ctx, reply.get());
  if (!out) return std::unexpected(engine_error(ctx, std::nullopt));
  return std::move(*out);
}

// Runs the script, then calls the entry.
EngineResult call_entry(JSContext* ctx, EngineEntry entry, std::string_view request, std::string_view script) {
  {
    Val done(ctx, run_script(ctx, script));
    if (done.exception()) return std::unexpected(engine_error(ctx, std::nullopt));
  }
  return call_loaded(ctx, entry, request);
}

// Only the ECMAScript built-ins: none of the web globals (atob, performance, DOMException) of the library's
// default context, and nothing of the host's own.
JSContext* new_context(JSRuntime* rt) {
  JSContext* ctx = JS_NewContextRaw(rt);
  if (!ctx) return nullptr;
  if (JS_AddIntrinsicBaseObjects(ctx) || JS_AddIntrinsicDate(ctx) || JS_AddIntrinsicEval(ctx) ||
      JS_AddIntrinsicRegExp(ctx) || JS_AddIntrinsicJSON(ctx) || JS_AddIntrinsicProxy(ctx) ||
      JS_AddIntrinsicMapSet(ctx) || JS_AddIntrinsicTypedArrays(ctx) || JS_AddIntrinsicPromise(ctx) ||
      JS_AddIntrinsicWeakRef(ctx)) {
    JS_FreeContext(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

PineErrorInfo engine_error(JSContext* ctx, std::optional<std::string> description) {
  if (description) return engine_failure(std::move(*description));
  Val exc(ctx, JS_GetException(ctx));
  // Out of memory with not even room for the error object: the engine throws null.
  if (JS_IsNull(exc.get()) || JS_IsUninitialized(exc.get())) return engine_failure("out of memory");
  if (!JS_IsError(exc.get())) return engine_failure(render_thrown(ctx, exc.get()));
  Val message(ctx, JS_GetPropertyStr(ctx, exc.get(), "message"));
  if (message.exception()) JS_FreeValue(ctx, JS_GetException(ctx));
  std::optional<std::string> text;
  if (JS_IsString(message.get())) text = to_text(ctx, message.get());
  if (!text) JS_FreeValue(ctx, JS_GetException(ctx));
  return engine_failure(text && !text->empty() ? std::move(*text) : "exception");
}

namespace {

// One engine: declared in creation order, so the handler outlives the engine. A call's own engine lives on a heap
// of its own and is not freed object by object: the heap gives back all of it at once. A kept engine frees its
// context, then its runtime.
struct Engine {
  Interrupt irq;
  std::unique_ptr<EngineHeap> heap;
  JSRuntime* rt = nullptr;
  JSContext* ctx = nullptr;

  explicit Engine(bool own_heap) : heap(own_heap ? std::make_unique<EngineHeap>() : nullptr) {}
  ~Engine() {
    if (heap) return;
    if (ctx) JS_FreeContext(ctx);
    if (rt) JS_FreeRuntime(rt);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The runtime under its limits with the deadline counted from now, then the context.
  std::optional<PineErrorInfo> start(const EngineSetup& setup) {
    rt = heap ? JS_NewRuntime2(&EngineHeap::functions(), heap.get()) : JS_NewRuntime();
    if (!rt) return runtime_error("QuickJS runtime: the runtime could not be allocated");
    JS_SetMemoryLimit(rt, setup.memory_limit);
    JS_SetMaxStackSize(rt, kMaxStackSize);
    // A run's heap is about 2 MiB, nearly all freed by reference counts as it goes: the library's first collection
    // at 256 KiB, and the ones after it, would only walk live objects.
    JS_SetGCThreshold(rt, kGcThreshold);
    irq.deadline = Clock::now() + setup.deadline;
    JS_SetInterruptHandler(rt, on_interrupt, &irq);
    ctx = new_context(rt);
    if (!ctx) return runtime_error("QuickJS context: the context could not be allocated");
    return std::nullopt;
  }

  // Once the handler fired, whatever the abandoned code produced is discarded.
  EngineResult closed(EngineResult result) const {
    if (irq.stopped->load())
      return std::unexpected(
          PineErrorInfo{"limit", fmt::format("Run stopped: wall time limit of {} ms exceeded", kWallMs), 1, 1});
    return result;
  }
};

// Runs `body` on a thread of its own named "pine-quickjs" with the engine's stack, and waits for it.
template <class Body>
EngineResult on_engine_thread(Body&& body) {
  struct Call {
    Body* body;
    std::optional<EngineResult> result;
  } call{&body, std::nullopt};

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return std::unexpected(runtime_error(
        fmt::format("Pine runner thread failed to start: {}", std::error_code(rc, std::generic_category()).message())));
  pthread_attr_setstacksize(&attr, kEngineThreadStack);
  pthread_t th;
  const int rc = pthread_create(
      &th, &attr,
      [](void* p) -> void* {
        auto* c = static_cast<Call*>(p);
        platform::set_thread_name("pine-quickjs");
        try {
          c->result = (*c->body)();
        } catch (...) {
          c->result.reset();  // ended abnormally
        }
        return nullptr;
      },
      &call);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return std::unexpected(runtime_error(
        fmt::format("Pine runner thread failed to start: {}", std::error_code(rc, std::generic_category()).message())));
  pthread_join(th, nullptr);
  if (!call.result) return std::unexpected(runtime_error("Pine runner thread panicked"));
  return std::move(*call.result);
}

}  // namespace

EngineResult execute(EngineEntry entry, std::string_view request, const EngineSetup& setup) {
  Engine engine(true);
  if (auto failed = engine.start(setup)) return std::unexpected(std::move(*failed));
  return engine.closed(call_entry(engine.ctx, entry, request, setup.script));
}

EngineResult run_on_engine_thread(EngineEntry entry, std::string_view request, const EngineSetup& setup) {
  return on_engine_thread([&] { return execute(entry, request, setup); });
}

struct KeptEngine::State {
  Engine engine{false};
};

KeptEngine::KeptEngine(EngineSetup setup) : setup_(setup) {}

KeptEngine::~KeptEngine() {
  if (!state_) return;
  // Freed on a thread of its own, as it was used.
  on_engine_thread([&]() -> EngineResult {
    JS_UpdateStackTop(state_->engine.rt);
    state_.reset();
    return std::string();
  });
}

EngineResult KeptEngine::call(EngineEntry entry, std::string_view request) {
  return on_engine_thread([&]() -> EngineResult {
    if (!state_) {
      auto fresh = std::make_unique<State>();
      if (auto failed = fresh->engine.start(setup_)) return std::unexpected(std::move(*failed));
      JSContext* ctx = fresh->engine.ctx;
      Val done(ctx, run_script(ctx, setup_.script));
      if (done.exception()) return fresh->engine.closed(std::unexpected(engine_error(ctx, std::nullopt)));
      state_ = std::move(fresh);
    }
    Engine& e = state_->engine;
    // Every call has a thread of its own: the engine measures its stack from here.
    JS_UpdateStackTop(e.rt);
    e.irq.deadline = Clock::now() + setup_.deadline;
    e.irq.stopped->store(false);
    EngineResult result = e.closed(call_loaded(e.ctx, entry, request));
    // An engine that failed at the host or was stopped may be left in any state: the next call starts anew.
    if (!result) state_.reset();
    return result;
  });
}

std::string script_hash(std::string_view source) { return util::sha256_hex(source); }

CompileOutcome compile(std::string_view source, const EngineSetup& setup) {
  CompileOutcome out;
  out.hash = script_hash(source);
  auto reply = run_on_engine_thread(EngineEntry::compile, source, setup);
  if (!reply) {
    out.error = std::move(reply.error());
    return out;
  }
  auto read = read_compile_reply(*reply);
  if (!read) {
    out.error = host::unreadable_reply(read.error());
    return out;
  }
  static_cast<CompileReply&>(out) = std::move(*read);
  return out;
}

}  // namespace velmora::pine::runtime
