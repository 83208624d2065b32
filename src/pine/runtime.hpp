#pragma once
// The engine host: one call of the embedded engine script in a fresh QuickJS-ng engine on a thread of its own,
// bounded in memory, stack and time. It is the only place where the application executes script code.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pine/bundle.hpp"
#include "pine/records.hpp"

struct JSContext;

namespace velmora::pine::runtime {

// Which function of the script's global PineHost a call invokes. `outputs` serves tests only.
enum class EngineEntry { compile, run, outputs };

inline constexpr std::size_t kEngineThreadStack = 16u << 20;
inline constexpr std::size_t kMemoryLimit = 256u << 20;
inline constexpr std::size_t kMaxStackSize = 8u << 20;
inline constexpr std::size_t kGcThreshold = 4u << 20;
inline constexpr std::chrono::milliseconds kDeadline{4000};
// The figure the deadline message names: the run request's own wall limit, so both stops read alike.
inline constexpr std::uint64_t kWallMs = 3000;

// What one call evaluates and under which limits. The application always uses the defaults; tests hand in
// small scripts of their own and may lower the deadline and the memory limit.
struct EngineSetup {
  std::string_view script = engine_script();
  std::chrono::milliseconds deadline = kDeadline;
  std::size_t memory_limit = kMemoryLimit;
};

using EngineResult = std::expected<std::string, PineErrorInfo>;

// Blocks the calling (pool) thread while the call runs on the thread "pine-quickjs" with a 16 MiB stack.
EngineResult run_on_engine_thread(EngineEntry entry, std::string_view request, const EngineSetup& setup = {});

// The call itself: creates, uses and destroys the engine on the current thread.
EngineResult execute(EngineEntry entry, std::string_view request, const EngineSetup& setup = {});

// One engine kept for many calls, for the compile fuzz target only (the application gives every call a fresh
// engine): the script runs once, then each call runs on a "pine-quickjs" thread of its own under a deadline counted
// from its start. A call that fails at the host or is stopped drops the engine; the next call starts a new one.
class KeptEngine {
 public:
  explicit KeptEngine(EngineSetup setup = {});
  ~KeptEngine();
  KeptEngine(const KeptEngine&) = delete;
  KeptEngine& operator=(const KeptEngine&) = delete;
  EngineResult call(EngineEntry entry, std::string_view request);

 private:
  struct State;
  EngineSetup setup_;
  std::unique_ptr<State> state_;
};

// A failure of the engine library: a thrown exception (description empty: the context's pending exception is
// taken) or the library's own description.
PineErrorInfo engine_error(JSContext* ctx, std::optional<std::string> description);

// Checks and describes a script; never fails: every failure is inside the outcome.
CompileOutcome compile(std::string_view source, const EngineSetup& setup = {});

// Lower-case hex SHA-256 of the text's bytes.
std::string script_hash(std::string_view source);

}  // namespace velmora::pine::runtime
