// How fast message bodies decode: bodies/s (items_per_second) and archive
// MB/s (bytes_per_second) for typical short messages and for long ones, and
// how fast the encoder writes them for the demo archive.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "store/typedstream_decoder.h"
#include "typedstream_encoder.h"

namespace threadmere {
namespace {

// Texts of about 60 bytes, as most messages are, in a few scripts.
const std::vector<std::string>& typical_texts() {
  static const std::vector<std::string> texts = {
      "Running ten minutes late, grab a table and order for me?",
      "Sounds good \U0001F44D see you at the caf\u00E9 around half past six",
      "\u4ECA\u5929\u665A\u4E0A\u4E00\u8D77\u5403\u996D\u5417\uFF1F\u6211\u5728\u8F66\u7AD9\u7B49"
      "\u4F60",
      "\uFFFCLook at this view from the top \U0001F3D4\uFE0F",
  };
  return texts;
}

void decode_all(benchmark::State& state, const std::vector<std::string>& bodies) {
  int64_t bytes = 0;
  for (const std::string& body : bodies) bytes += static_cast<int64_t>(body.size());
  for (auto _ : state) {
    for (const std::string& body : bodies) {
      std::string text = decode_attributed_body(body);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bodies.size()));
  state.SetBytesProcessed(state.iterations() * bytes);
}

void decode_typical_bodies(benchmark::State& state) {
  std::vector<std::string> bodies;
  for (const std::string& text : typical_texts()) {
    bodies.push_back(tools::encode_attributed_string(text, false));
    bodies.push_back(tools::encode_attributed_string(text, true));
  }
  decode_all(state, bodies);
}
BENCHMARK(decode_typical_bodies);

// Long bodies, mostly text: measures the copy and the UTF-8 check.
void decode_long_body(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) {
    text += "A longer note with some \u00FCmlauts and \U0001F600 now and then. ";
  }
  decode_all(state, {tools::encode_attributed_string(text)});
}
BENCHMARK(decode_long_body)->Arg(1000)->Arg(70000);

void encode_typical_bodies(benchmark::State& state) {
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& text : typical_texts()) {
      std::string body = tools::encode_attributed_string(text);
      bytes += static_cast<int64_t>(body.size());
      benchmark::DoNotOptimize(body);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(typical_texts().size()));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(encode_typical_bodies);

}  // namespace
}  // namespace threadmere

BENCHMARK_MAIN();
