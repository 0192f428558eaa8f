"""The framing the oracles print and the C++ drivers read, and the word rules
that more than one route shares.

One block per request:
    @@ [<METHOD> ]<request target>    (GET when no method is named)
    status <code>
    header <Name>: <value>      (zero or more: the headers that must be exact;
                                 an empty value means the header is absent)
    body <byte count>
    <body bytes>\n
"""
import re

TOKEN = re.compile(r"[A-Za-z0-9']{2,}")
STOP_WORDS = set(
    "a an and are at be but by did do does for from ha had haha has have he her here hers hey hi him his how "
    "i i'm im in into is it it's its just k lol me mine my no nope not of ok okay on or our ours please pls she "
    "so thank thanks that the their them then there these they this those thx to too us was we were what when "
    "where who why with ya yeah yep yes you you're your youre yours yup".split())
assert len(STOP_WORDS) == 91


def panel_words(text):
    for token in TOKEN.findall(text):
        word = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in token)
        if word not in STOP_WORDS:
            yield word


# Every response carries these two, whatever its route and status.
FIXED_HEADERS = [("Cache-Control", "no-store"), ("X-Content-Type-Options", "nosniff")]


def write(out, target, status, headers, body):
    headers = list(headers) + FIXED_HEADERS
    out.write(b"@@ " + target.encode() + b"\n")
    out.write(b"status %d\n" % status)
    for name, value in headers:
        out.write(("header %s: %s\n" % (name, value)).encode())
    out.write(b"body %d\n" % len(body))
    out.write(body)
    out.write(b"\n")
