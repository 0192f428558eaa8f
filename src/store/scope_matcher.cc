/*
 * Decides whether one message belongs to a scope, with the search text folded once in the
 * constructor and reused for each message.
 */
#include "store/scope_matcher.h"

#include "text/text_rules.h"

namespace threadmere {

ScopeMatcher::ScopeMatcher(const AnalysisScope& scope)
    : messages_only_(scope.content_scope() == CONTENT_SCOPE_MESSAGES_ONLY) {
  if (scope.search()) folded_search_ = text::case_fold(*scope.search());
}

bool ScopeMatcher::matches(const CanonicalMessage& message) const {
  if (message.is_reaction || message.is_system) return false;
  if (message.text.empty()) {
    if (messages_only_ || !message.has_attachments) return false;
  }
  if (folded_search_) {
    // An attachment without text can get this far, but it has nothing to search.
    if (message.text.empty()) return false;
    return text::contains_folded(message.text, *folded_search_);
  }
  return true;
}

}  // namespace threadmere
