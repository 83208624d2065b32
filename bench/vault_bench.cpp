// Unlock at the costs of every vault this system writes (64 MiB, 3 passes, 1 lane): Argon2id dominates.
// Also the worst a damaged or foreign file may ask for, and the hand-out on the engine's hot path.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "vault/manager.hpp"

namespace {

using namespace velmora;

struct VaultOnDisk {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vault-bench-" + std::to_string(::getpid()));
  std::filesystem::path path = dir / "vault.velm";
  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  vault::VaultManager vm{store, std::chrono::minutes(30)};

  VaultOnDisk() {
    std::filesystem::remove_all(dir);
    if (!vm.create(path, "bench-password")) std::abort();
    for (const char* ex : {"binance", "bybit", "okx", "bitget", "gate", "bingx", "woo", "deribit"}) {
      vault::ExchangeCredential c;
      c.exchange_id = ex;
      c.label = ex;
      c.api_key = platform::SecretString(std::string(64, 'k'));
      c.api_secret = platform::SecretString(std::string(64, 's'));
      if (!vm.add_credential(path, std::move(c))) std::abort();
    }
  }
  ~VaultOnDisk() { std::filesystem::remove_all(dir); }
};

void BM_UnlockAtDefaultCosts(benchmark::State& state) {
  VaultOnDisk v;
  for (auto _ : state)
    if (!v.vm.unlock(v.path, "bench-password")) state.SkipWithError("unlock failed");
}
BENCHMARK(BM_UnlockAtDefaultCosts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeriveKey(benchmark::State& state) {
  const vault::KdfParams p{static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)),
                           static_cast<std::uint32_t>(state.range(2))};
  const std::vector<std::uint8_t> salt(16, 7);
  for (auto _ : state) benchmark::DoNotOptimize(vault::derive_key("bench-password", salt, p));
}
BENCHMARK(BM_DeriveKey)->Args({65536, 3, 1})->Args({262144, 16, 16})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CredentialHandOut(benchmark::State& state) {
  VaultOnDisk v;
  for (auto _ : state) benchmark::DoNotOptimize(v.vm.credential("deribit"));
}
BENCHMARK(BM_CredentialHandOut);

}  // namespace
