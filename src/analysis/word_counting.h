// Word counting shared by the language panel and the legacy word counts: the
// token rule, the stop words, and a counter that remembers the order in which
// words were first met, so that ties keep that order. Tokens are ASCII only:
// every byte of a multi-byte UTF-8 sequence ends a run, which is what the
// pattern means for accented letters, other scripts and the typographic
// apostrophe. Pure; a WordCounter belongs to one caller at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace threadmere {

// Scanned by hand (for_each_token): std::regex costs far more per message.
inline constexpr std::string_view TOKEN_PATTERN = "[A-Za-z0-9']{2,}";

// Sorted, for binary search. "a", "i" and "k" can never equal a token but
// belong to the published set.
inline constexpr std::array<std::string_view, 91> STOP_WORDS = {
    "a",     "an",    "and",   "are",    "at",     "be",    "but",  "by",    "did",  "do",    "does",   "for",
    "from",  "ha",    "had",   "haha",   "has",    "have",  "he",   "her",   "here", "hers",  "hey",    "hi",
    "him",   "his",   "how",   "i",      "i'm",    "im",    "in",   "into",  "is",   "it",    "it's",   "its",
    "just",  "k",     "lol",   "me",     "mine",   "my",    "no",   "nope",  "not",  "of",    "ok",     "okay",
    "on",    "or",    "our",   "ours",   "please", "pls",   "she",  "so",    "thank", "thanks", "that", "the",
    "their", "them",  "then",  "there",  "these",  "they",  "this", "those", "thx",  "to",    "too",    "us",
    "was",   "we",    "were",  "what",   "when",   "where", "who",  "why",   "with", "ya",    "yeah",   "yep",
    "yes",   "you",   "you're", "your",  "youre",  "yours", "yup"};
// A missing word would leave an empty entry at the end, which breaks the order.
static_assert(std::ranges::is_sorted(STOP_WORDS) && std::ranges::adjacent_find(STOP_WORDS) == STOP_WORDS.end());

inline constexpr size_t LANGUAGE_TOP_WORDS = 50;

constexpr bool is_token_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'';
}

constexpr bool is_stop_word(std::string_view word) { return std::ranges::binary_search(STOP_WORDS, word); }

// Calls visit(token) for each match of TOKEN_PATTERN, left to right, without
// overlap; each token is a view into text.
template <typename Visit>
void for_each_token(std::string_view text, Visit&& visit) {
  size_t position = 0;
  while (position < text.size()) {
    if (!is_token_character(text[position])) {
      ++position;
      continue;
    }
    const size_t start = position;
    while (position < text.size() && is_token_character(text[position])) ++position;
    if (position - start >= 2) visit(text.substr(start, position - start));
  }
}

// Counts per word in first-met order.
class WordCounter {
 public:
  void add(const std::string& word) {
    auto [found, inserted] = index_.try_emplace(word, items_.size());
    if (inserted) items_.emplace_back(word, 0);
    ++items_[found->second].second;
  }

  // Up to `limit` words, highest count first; equal counts keep first-met order.
  std::vector<std::pair<std::string, int64_t>> most_common(size_t limit) const {
    std::vector<const std::pair<std::string, int64_t>*> ranked;
    ranked.reserve(items_.size());
    for (const auto& item : items_) ranked.push_back(&item);
    const size_t kept = std::min(limit, ranked.size());
    std::ranges::stable_sort(ranked, [](const auto* left, const auto* right) { return left->second > right->second; });
    std::vector<std::pair<std::string, int64_t>> top;
    top.reserve(kept);
    for (size_t rank = 0; rank < kept; ++rank) top.push_back(*ranked[rank]);
    return top;
  }

  size_t size() const { return items_.size(); }

 private:
  std::unordered_map<std::string, size_t> index_;  // word -> its entry in items_
  std::vector<std::pair<std::string, int64_t>> items_;
};

// The language panel's rule for one text: tokens as written, ASCII letters
// lower-cased, apostrophes kept (also at the ends), stop words dropped.
inline void count_language_words(std::string_view text, WordCounter& counter) {
  std::string word;
  for_each_token(text, [&](std::string_view token) {
    word.assign(token);
    for (char& c : word) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!is_stop_word(word)) counter.add(word);
  });
}

}  // namespace threadmere
