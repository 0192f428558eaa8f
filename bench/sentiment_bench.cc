// Throughput of VADER scoring on message-length texts, the Quick Take's and
// the tone columns' inner loop.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "sentiment/sentiment_analyzer.h"

namespace {

// Built on the first call and shared by both benchmarks. The list must not be empty: one benchmark
// reads element 0 at once, the other takes an index modulo its size.
const std::vector<std::string>& typical_messages() {
  static const std::vector<std::string> messages = {
      "ok",
      "haha ok!",
      "On my way, be there in 10",
      "Thanks so much!! That was really kind of you \U0001F60A",
      "I'm NOT happy about this, but we'll figure it out tomorrow",
      "lol did you see that?? \U0001F602\U0001F602",
      "Can you pick up milk and eggs on the way home? Also bread if they have the good one",
      "Honestly the movie was kind of boring but the food after was amazing \u2764\uFE0F",
      "no worries at all, take your time",
      "Ugh, the train is late AGAIN. Worst commute ever.",
      "Happy birthday!!! Hope you have the best day \U0001F389\U0001F382",
      "Sounds good to me",
  };
  return messages;
}

void BM_PolarityScoresTypicalMessages(benchmark::State& state) {
  const threadmere::SentimentAnalyzer analyzer;
  const auto& messages = typical_messages();
  analyzer.polarity_scores("warm up");  // the one-time lexicon parse is not measured
  std::size_t bytes = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& text = messages[next];
    benchmark::DoNotOptimize(analyzer.polarity_scores(text));
    // The texts differ in length, so bytes are summed as they are scored; iterations times one
    // size would be wrong.
    bytes += text.size();
    // Wraps to the start after the last text: with 12 messages, index 11 is followed by 0.
    next = next + 1 == messages.size() ? 0 : next + 1;
  }
  // An iteration scores one text, so the item rate is messages per second.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PolarityScoresTypicalMessages);

// The longest text a caller scores: the first 10000 characters of a message.
void BM_PolarityScoresLongText(benchmark::State& state) {
  const threadmere::SentimentAnalyzer analyzer;
  std::string text;
  for (std::size_t at = 0; text.size() < 10000; at = (at + 1) % typical_messages().size()) {
    text += typical_messages()[at];
    // Keeps neighbouring messages apart; without it "ok" and "haha ok!" would run together as
    // "okhaha ok!".
    text += ' ';
  }
  // The loop ends only at 10000 bytes or more, so this can cut the overshoot but never pads with
  // null bytes.
  text.resize(10000);
  for (auto _ : state) benchmark::DoNotOptimize(analyzer.polarity_scores(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PolarityScoresLongText);

}  // namespace

BENCHMARK_MAIN();
