#!/usr/bin/env python3
"""An independent VADER scorer for the tests, written from the algorithm's
description and the project's shipped lexicons (data/vader). Standard library
only; run it with CPython 3.8 to 3.11, whose float sum() adds left to right.

As a program: vader_oracle.py CASES.TSV checks every row of a case file and
prints the rows that differ (exit status 1 when any does).
"""
import json
import math
import os
import sys

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "vader")
WHITESPACE = "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f \x85\xa0\u1680" + "".join(
    chr(c) for c in range(0x2000, 0x200B)) + "\u2028\u2029\u202f\u205f\u3000"


def _lines(name):
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        text = f.read().rstrip("\n")
    return [line for line in text.split("\n") if line]


class Scorer:
    def __init__(self):
        with open(os.path.join(DATA, "constants.json"), encoding="utf-8") as f:
            c = json.load(f)
        self.b_incr, self.c_incr, self.n_scalar = c["B_INCR"], c["C_INCR"], c["N_SCALAR"]
        self.punctuation = c["strip_punctuation"]
        self.lexicon = {}
        for line in _lines("vader_lexicon.txt"):
            fields = line.strip(WHITESPACE).split("\t")
            self.lexicon[fields[0]] = float(fields[1])
        self.emoji = {}
        for line in _lines("emoji_utf8_lexicon.txt"):
            fields = line.strip(WHITESPACE).split("\t")
            self.emoji[fields[0]] = fields[1]
        self.negations = set(line.strip(WHITESPACE) for line in _lines("negations.txt"))
        self.boosters = {}
        for line in _lines("boosters.tsv"):
            word, value = line.strip(WHITESPACE).split("\t")
            self.boosters[word] = float(value)
        self.special = {}
        for line in _lines("special_cases.tsv"):
            phrase, value = line.strip(WHITESPACE).split("\t")
            self.special[phrase] = float(value)

    # -- preparation ------------------------------------------------------------

    def prepare(self, text):
        out, after_blank = [], True
        for c in text:
            if c in self.emoji:
                if not after_blank:
                    out.append(" ")
                out.append(self.emoji[c])
                after_blank = False
            else:
                out.append(c)
                after_blank = c == " "
        return "".join(out).strip(WHITESPACE)

    def tokens(self, prepared):
        result = []
        for piece in prepared.split():
            stripped = piece.strip(self.punctuation)
            result.append(piece if len(stripped) <= 2 else stripped)
        return result

    def negated(self, word):
        return word in self.negations or "n't" in word

    # -- valences ---------------------------------------------------------------

    def valences(self, words):
        lower = [w.lower() for w in words]
        n = len(words)
        upper_count = sum(1 for w in words if w.isupper())
        cap_diff = upper_count != 0 and upper_count != n
        lex = self.lexicon
        values = []
        for i in range(n):
            li = lower[i]
            if li in self.boosters or (li == "kind" and i + 1 < n and lower[i + 1] == "of") or li not in lex:
                values.append(0)
                continue
            v = lex[li]
            if li == "no" and i != n - 1 and lower[i + 1] in lex:
                v = 0.0
            if ((i >= 1 and lower[i - 1] == "no") or (i >= 2 and lower[i - 2] == "no")
                    or (i >= 3 and lower[i - 3] == "no" and lower[i - 1] in ("or", "nor"))):
                v = lex[li] * self.n_scalar
            if words[i].isupper() and cap_diff:
                v = v + self.c_incr if v > 0 else v - self.c_incr
            for d in (1, 2, 3):
                if i < d or lower[i - d] in lex:
                    continue
                s = 0.0
                if lower[i - d] in self.boosters:
                    s = self.boosters[lower[i - d]]
                    if v < 0:
                        s = -s
                    if words[i - d].isupper() and cap_diff:
                        s = s + self.c_incr if v > 0 else s - self.c_incr
                if d == 2 and s != 0:
                    s = s * 0.95
                if d == 3 and s != 0:
                    s = s * 0.9
                v = v + s
                if d == 1:
                    if self.negated(lower[i - 1]):
                        v = v * self.n_scalar
                elif d == 2:
                    if lower[i - 2] == "never" and lower[i - 1] in ("so", "this"):
                        v = v * 1.25
                    elif lower[i - 2] == "without" and lower[i - 1] == "doubt":
                        pass
                    elif self.negated(lower[i - 2]):
                        v = v * self.n_scalar
                else:
                    if (lower[i - 3] == "never" and lower[i - 2] in ("so", "this")) or lower[i - 1] in ("so", "this"):
                        v = v * 1.25
                    elif lower[i - 3] == "without" and (lower[i - 2] == "doubt" or lower[i - 1] == "doubt"):
                        pass
                    elif self.negated(lower[i - 3]):
                        v = v * self.n_scalar
                    v = self.special_case(lower, i, v)
            if i >= 2 and lower[i - 1] == "least":
                if lower[i - 2] not in ("at", "very"):
                    v = v * self.n_scalar
            elif i >= 1 and lower[i - 1] == "least":
                v = v * self.n_scalar
            values.append(v)
        return lower, values

    def special_case(self, lower, i, v):
        n = len(lower)
        a = lower[i - 1] + " " + lower[i]
        b = lower[i - 2] + " " + lower[i - 1] + " " + lower[i]
        c = lower[i - 2] + " " + lower[i - 1]
        d = lower[i - 3] + " " + lower[i - 2] + " " + lower[i - 1]
        e = lower[i - 3] + " " + lower[i - 2]
        for phrase in (a, b, c, d, e):
            if phrase in self.special:
                v = self.special[phrase]
                break
        if i + 1 < n and lower[i] + " " + lower[i + 1] in self.special:
            v = self.special[lower[i] + " " + lower[i + 1]]
        if i + 2 < n and lower[i] + " " + lower[i + 1] + " " + lower[i + 2] in self.special:
            v = self.special[lower[i] + " " + lower[i + 1] + " " + lower[i + 2]]
        for phrase in (d, e, c):
            if phrase in self.boosters:
                v = v + self.boosters[phrase]
        return v

    # -- scores -----------------------------------------------------------------

    def polarity_scores(self, text):
        prepared = self.prepare(text)
        words = self.tokens(prepared)
        if not words:
            return {"neg": 0.0, "neu": 0.0, "pos": 0.0, "compound": 0.0}
        lower, values = self.valences(words)
        if "but" in lower:
            b = lower.index("but")
            for k in range(len(values)):
                x = values[k]
                j = values.index(x)
                if j < b:
                    values[j] = x * 0.5
                elif j > b:
                    values[j] = x * 1.5
        excl = min(prepared.count("!"), 4) * 0.292
        q = prepared.count("?")
        qm = 0 if q <= 1 else (q * 0.18 if q <= 3 else 0.96)
        amp = excl + qm
        total = 0.0
        for v in values:
            total = total + v
        if total > 0:
            total = total + amp
        elif total < 0:
            total = total - amp
        compound = total / math.sqrt(total * total + 15)
        compound = max(-1.0, min(1.0, compound))
        pos_sum, neg_sum, neu_count = 0.0, 0.0, 0
        for v in values:
            if v > 0:
                pos_sum = pos_sum + (v + 1)
            if v < 0:
                neg_sum = neg_sum + (v - 1)
            if v == 0:
                neu_count += 1
        if pos_sum > abs(neg_sum):
            pos_sum = pos_sum + amp
        elif pos_sum < abs(neg_sum):
            neg_sum = neg_sum - amp
        whole = (pos_sum + abs(neg_sum)) + neu_count
        return {"neg": round(abs(neg_sum / whole), 3), "neu": round(abs(neu_count / whole), 3),
                "pos": round(abs(pos_sum / whole), 3), "compound": round(compound, 4)}


def _unescape(field):
    out, i = [], 0
    while i < len(field):
        if field[i] == "\\" and i + 1 < len(field):
            out.append({"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}[field[i + 1]])
            i += 2
        else:
            out.append(field[i])
            i += 1
    return "".join(out)


def check(path):
    scorer = Scorer()
    wrong = 0
    with open(path, encoding="utf-8", newline="\n") as f:
        rows = f.read().split("\n")
    for line in rows:
        if not line:
            continue
        fields = line.split("\t")
        text = _unescape(fields[0])
        want = [float(x) for x in fields[1:5]]
        got = scorer.polarity_scores(text)
        have = [got["neg"], got["neu"], got["pos"], got["compound"]]
        if [repr(x) for x in have] != [repr(x) for x in want]:
            wrong += 1
            print("differs: %r want %r got %r" % (text[:80], want, have))
    print("%d rows differ" % wrong)
    return wrong == 0


if __name__ == "__main__":
    sys.exit(0 if check(sys.argv[1]) else 1)
