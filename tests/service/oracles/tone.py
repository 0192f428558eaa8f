"""Tone labels for the oracles, from the independent VADER reading in
tests/support/vader_oracle.py."""
import functools
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import vader_oracle  # noqa: E402

METHODOLOGY = ("VADER scores wording patterns; it cannot infer intent, emotion, relationship health, "
               "or personality.")

_scorer = None


@functools.lru_cache(maxsize=None)
def scores(text):
    global _scorer
    if _scorer is None:
        _scorer = vader_oracle.Scorer()
    return _scorer.polarity_scores(text[:10000])


def label(text):
    compound = scores(text)["compound"]
    return "positive" if compound >= 0.05 else "negative" if compound <= -0.05 else "neutral"


def record(texts, considered):
    distribution = {"positive": 0, "neutral": 0, "negative": 0}
    for text in texts:
        distribution[label(text)] += 1
    return {"available": True, "qualified_message_count": len(texts),
            "coverage": len(texts) / considered if considered else 0.0,
            "distribution": distribution, "methodology": METHODOLOGY}
