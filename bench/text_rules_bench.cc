// Folding and trimming run once per message over whole archives; these cases
// are message-sized texts, ASCII (the shortcut) and not (through ICU).
#include <string>

#include <benchmark/benchmark.h>

#include "text/text_rules.h"

namespace {

// Message-sized texts with the white space a pasted message tends to carry.
const std::string ASCII_MESSAGE = "  Running late, see you at the Station Cafe around 7:30 ok?\n";
const std::string NON_ASCII_MESSAGE =
    "\u00A0Sch\u00F6ne Gr\u00FC\u00DFe aus M\u00FCnchen! \u00C7a va? \U0001F600 \u041F\u0440\u0438\u0432\u0435\u0442\u3000";

void BM_CaseFoldAscii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(threadmere::text::case_fold(ASCII_MESSAGE));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ASCII_MESSAGE.size()));
}
BENCHMARK(BM_CaseFoldAscii);

void BM_CaseFoldNonAscii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(threadmere::text::case_fold(NON_ASCII_MESSAGE));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * NON_ASCII_MESSAGE.size()));
}
BENCHMARK(BM_CaseFoldNonAscii);

void BM_ToLowerNonAscii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(threadmere::text::to_lower(NON_ASCII_MESSAGE));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * NON_ASCII_MESSAGE.size()));
}
BENCHMARK(BM_ToLowerNonAscii);

void BM_TrimAscii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(threadmere::text::trim(ASCII_MESSAGE));
}
BENCHMARK(BM_TrimAscii);

void BM_TrimNonAscii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(threadmere::text::trim(NON_ASCII_MESSAGE));
}
BENCHMARK(BM_TrimNonAscii);

}  // namespace

BENCHMARK_MAIN();
