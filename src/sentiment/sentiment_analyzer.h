// A SentimentAnalyzer gives the VADER sentiment scores of a text: the
// published rule-based scorer (vaderSentiment 3.3.2) with its standard word
// and emoji lexicons, reproduced number for number, quirks included. The
// lexicons are compiled in and parsed once, at the first score of the
// process; every analyzer shares them. polarity_scores is const and may be
// called from any number of threads at once.
#pragma once

#include <string_view>

namespace threadmere {

// Already rounded as the published scorer returns them: neg, neu and pos to
// 3 decimals (proportions of the text), compound to 4 (from -1 to 1). All four
// are 0.0 for a text without words. compound can be -0.0.
struct SentimentScores {
  double neg = 0.0;
  double neu = 0.0;
  double pos = 0.0;
  double compound = 0.0;
};

class SentimentAnalyzer {
 public:
  SentimentAnalyzer() = default;

  // Scores the whole text; callers that want a bound cut it first. Ill-formed
  // UTF-8 is read as U+FFFD.
  SentimentScores polarity_scores(std::string_view utf8_text) const;
};

}  // namespace threadmere
