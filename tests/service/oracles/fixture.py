#!/usr/bin/env python3
"""Builds a small Messages database full of awkward rows, for the route oracles.

Usage: fixture.py [--minimal] OUTPUT [ARCHIVE]
With --minimal the tables have only the columns the store needs.
When ARCHIVE (a larger Messages database) is given, a few real archived
bodies are copied from it as well.
"""
import sqlite3
import sys
from datetime import datetime, timedelta, timezone

EPOCH = datetime(2001, 1, 1, tzinfo=timezone.utc)

SCHEMA = """
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, service TEXT);
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, chat_identifier TEXT,
                   display_name TEXT, style INTEGER);
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, attributedBody BLOB,
                      date INTEGER, is_from_me INTEGER DEFAULT 0, handle_id INTEGER DEFAULT 0,
                      cache_has_attachments INTEGER DEFAULT 0, associated_message_type INTEGER DEFAULT 0,
                      item_type INTEGER DEFAULT 0, service TEXT, cache_roomnames TEXT);
CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));
CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE (chat_id, handle_id));
CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);
"""

# An archived attributed string as the Messages app writes it; the text goes
# between PREFIX and the run-length part of the tail.
PREFIX = bytes.fromhex(
    "040B73747265616D747970656481E803840140848484124E5341747472696275746564537472696E67008484084E534F626A"
    "656374008592848484084E53537472696E67019484012B")
TAIL = bytes.fromhex(
    "928484840C4E5344696374696F6E617279009484016901928496961D5F5F6B494D4D657373616765506172744174747269"
    "627574654E616D658692848484084E534E756D626572008484074E5356616C7565009484012A84999900868686")
PLAIN_STRING_ROOT = bytes.fromhex("040B73747265616D747970656481E803840140848484084E53537472696E6701848408"
                                  "4E534F626A6563740085") + b"\x84\x01+"


def number(value):
    if -110 <= value < 128:
        return bytes([value & 0xFF])
    if -32768 <= value < 32768:
        return b"\x81" + value.to_bytes(2, "little", signed=True)
    return b"\x82" + value.to_bytes(4, "little", signed=True)


def body(text):
    data = text.encode("utf-8")
    units = len(text.encode("utf-16-le")) // 2
    return PREFIX + number(len(data)) + data + b"\x86\x84\x02iI\x01" + number(units) + TAIL


def cocoa(*args):
    """Cocoa nanoseconds of a UTC date-time."""
    delta = datetime(*args, tzinfo=timezone.utc) - EPOCH
    return (delta.days * 86400 + delta.seconds) * 10**9 + delta.microseconds * 1000


LONG = "I love this so much " + "word " * 2600 + "but it is terrible and awful " + "x" * 10


# The oldest layout the store reads: only the columns and tables it needs.
MINIMAL_SCHEMA = """
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, service TEXT);
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, chat_identifier TEXT,
                   display_name TEXT, style INTEGER);
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, date INTEGER,
                      is_from_me INTEGER DEFAULT 0, handle_id INTEGER DEFAULT 0);
CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));
CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE (chat_id, handle_id));
"""


def build(path, archive=None, minimal=False):
    db = sqlite3.connect(path)
    db.executescript(MINIMAL_SCHEMA if minimal else SCHEMA)

    def handle(address, service="iMessage"):
        return db.execute("INSERT INTO handle (id, service) VALUES (?, ?)", (address, service)).lastrowid

    def chat(identifier=None, name=None, style=45, handles=()):
        rowid = db.execute("INSERT INTO chat (guid, chat_identifier, display_name, style) VALUES (?, ?, ?, ?)",
                           ("chat-%s" % identifier, identifier, name, style)).lastrowid
        for h in handles:
            db.execute("INSERT INTO chat_handle_join VALUES (?, ?)", (rowid, h))
        return rowid

    count = [0]

    def message(chats, text=None, when=None, me=0, handle_id=0, attachments=0, joined=False, reaction=0,
                system=0, body_value=None, service="iMessage", room=None):
        count[0] += 1
        if minimal:
            rowid = db.execute("INSERT INTO message (guid, text, date, is_from_me, handle_id) VALUES (?,?,?,?,?)",
                               ("m%d" % count[0], text, when, me, handle_id)).lastrowid
        else:
            rowid = db.execute(
                "INSERT INTO message (guid, text, attributedBody, date, is_from_me, handle_id, "
                "cache_has_attachments, associated_message_type, item_type, service, cache_roomnames) "
                "VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                ("m%d" % count[0], text, body_value, when, me, handle_id, attachments, reaction, system, service,
                 room)).lastrowid
        for c in chats:
            db.execute("INSERT INTO chat_message_join VALUES (?, ?)", (c, rowid))
        if joined and not minimal:
            db.execute("INSERT INTO message_attachment_join VALUES (?, 1)", (rowid,))
        return rowid

    ann = handle("+1 (555) 010-2030", "SMS")
    ann_again = handle("+15550102030")
    elodie = handle(" \u00c9lodie@Example.FR ")
    arabic = handle("\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660")
    room = handle("chat-room", None)
    plain = handle("5550102030")
    uk = handle("+445550102030")
    mail = handle("ann@example.com")
    letters = handle("abcdefghij")
    short = handle("+1234")
    handle("")
    unused = handle("+19998887777")

    family = chat("chat100", "Family", 43, (ann, elodie, arabic))
    pair = chat("+15550102030", None, 45, (ann_again,))
    group = chat("chat300", None, 43, (ann, mail))
    chat("chat-empty", "Nobody here", 45, (unused,))
    cafe = chat("chat500", "Caf\u00e9 \U0001F600 \"q\", \\ /\t\x7f\x01\u2028", 45, (room, plain, uk))
    lonely = chat(None, None, 45, ())
    twin = chat("twin", None, 45, (ann_again, ann))
    words = chat("words", "", 45, (letters, short))

    # Family: a week around the spring clock change in Europe and America.
    base = cocoa(2024, 3, 9, 20, 15)
    texts = ["Good morning \u2600\ufe0f", "I'm so happy for you!!", "Don't be sad \U0001F622", "'Hello' there",
             "It's raining in Stra\u00dfe", "\u041f\u0440\u0438\u0432\u0435\u0442, \u043a\u0430\u043a \u0434\u0435\u043b\u0430?",
             "\u3053\u3093\u306b\u3061\u306f \u4e16\u754c", "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643",
             "caf\u00e9 bar tonight?", "I\u2019m late, sorry", "Pizza pizza PIZZA", "The the THE",
             "NOT good at all", "kind of fun?? lol", "\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 GREAT",
             "\U0001F468\u200D\U0001F469\u200D\U0001F467 family \u2764\ufe0f"]
    for k in range(48):
        when = base + k * 3 * 3600 * 10**9 + (k % 5) * 10**9 // 3
        message([family], texts[k % len(texts)], when, me=k % 3 == 0, handle_id=0 if k % 3 == 0 else
                (ann, elodie, arabic)[k % 3], room="chat100")
    # Equal dates, undated and zero dates, a date before 1970, text stored as date.
    same = cocoa(2024, 3, 31, 1, 30)
    for k in range(4):
        message([family], "same moment %d" % k, same, me=k % 2, handle_id=ann)
    message([family], "no date at all", None, handle_id=elodie)
    message([family], "no date either", None, me=1)
    message([family], "zero date", 0, handle_id=arabic)
    message([family], "before 1970", -978307200 * 10**9 - 5 * 10**9, handle_id=ann)
    message([family], "text date", " 731289600000000000 ", handle_id=ann)
    message([family], "half micro", 730000000000000500, me=1)
    message([family], "another half", 730000000000001500, handle_id=ann)

    # A one-to-one chat across the autumn clock changes, with bodies only.
    base = cocoa(2024, 10, 26, 22, 0)
    bodies = ["Hello from a body", "\u00a1Hola! \U0001F389 fiesta", "x" * 300 + " long body",
              "line one\nline two\ttab", "  padded   body  ", "cursor-agent should cut this", "\ufffc"]
    for k, text in enumerate(bodies):
        message([pair], None, base + k * 1800 * 10**9, me=k % 2, handle_id=ann_again, body_value=body(text))
    message([pair], "   ", base + 20 * 3600 * 10**9, handle_id=ann_again, body_value=body("blank text, body wins"))
    message([pair], "Hi", base + 21 * 3600 * 10**9, handle_id=ann_again, body_value=body("never decoded"))
    message([pair], None, base + 22 * 3600 * 10**9, handle_id=ann_again, body_value=PLAIN_STRING_ROOT + b"\x03abc\x86")
    message([pair], None, base + 23 * 3600 * 10**9, handle_id=ann_again, body_value=body("damaged")[:40])
    message([pair], None, base + 24 * 3600 * 10**9, handle_id=ann_again, body_value=b"not an archive")
    message([pair], None, base + 25 * 3600 * 10**9, me=1, attachments=1)
    message([pair], None, base + 26 * 3600 * 10**9, me=1, joined=True)
    message([pair], "", base + 27 * 3600 * 10**9, handle_id=ann_again, attachments=1,
            body_value=body("\ufffc"))
    message([pair], "\x01\x02\x7f", base + 28 * 3600 * 10**9, handle_id=ann_again)
    message([pair], "\x01\x02\x7f", base + 28 * 3600 * 10**9 + 1, handle_id=ann_again, attachments=1)
    message([pair], "loved it", base + 29 * 3600 * 10**9, handle_id=ann_again, reaction=2000)
    message([pair], "named the chat", base + 30 * 3600 * 10**9, me=1, system=2)
    message([pair], "odd flag", base + 31 * 3600 * 10**9, me=2)
    message([pair], "null flag", base + 32 * 3600 * 10**9, me=None, handle_id=None)
    if archive is not None:
        source = sqlite3.connect(f"file:{archive}?mode=ro", uri=True)
        for k, (value,) in enumerate(source.execute(
                "SELECT attributedBody FROM message WHERE text IS NULL AND attributedBody IS NOT NULL "
                "ORDER BY ROWID LIMIT 12")):
            message([pair], None, base + (40 + k) * 3600 * 10**9, me=k % 2, handle_id=ann_again, body_value=value)
        source.close()

    # A group that shares its handles with other chats; one message in two chats.
    base = cocoa(2024, 11, 2, 23, 30)
    for k in range(12):
        message([group], "group line %d, with \"quotes\" and, commas" % k, base + k * 2400 * 10**9,
                me=k % 4 == 0, handle_id=(ann, mail)[k % 2])
    shared = message([group, family], "in two chats at once", cocoa(2024, 11, 3, 6, 30), handle_id=ann)
    message([group], LONG, cocoa(2024, 11, 3, 7, 0), handle_id=mail)
    message([group], "NO WAY, this is SO good", cocoa(2024, 11, 3, 7, 0), me=1)

    # Text cleaning and word rules.
    base = cocoa(2023, 12, 31, 23, 59, 59)
    for k, text in enumerate([
            "See you cursor-agent run foo", "Build: Cursor-Agent done", "a cursor-agent-b c",
            "precursor-agent x", "x_cursor-agent y", "+a +b  -c   hi", "+B-cHello", "-Hello", " -Hello",
            "+1 555 0100", "ok\u00a0\u00a0fine\u2028x", "It's 'Hello' and don't", "'x and 'a 'i 'k",
            "I\u2019m \u201cquoted\u201d", "\u0130stanbul \u212aelvin \u017f", "tab\there", "=cmd() +1 -2 @x",
            "Stra\u00dfe STRASSE strasse", "\U0001F600\U0001F600 grin", "emoji\U0001F44D\U0001F3FD",
            "We were not very happy \U0001F622, but the food was GREAT!!", "i am never so happy",
            "the trip was kind of fun?? lol", "haha ok!", "no no good", "good but bad but good",
            "Not bad at all... at least good!!!!!", "\u00bfQu\u00e9? \U0001F44C ok"]):
        message([cafe], text, base + k * 7 * 86400 * 10**9, me=k % 2, handle_id=(room, plain, uk)[k % 3],
                service=None if k % 4 == 0 else "SMS", room=None if k % 2 else "chat500")
    message([], "in no chat at all", cocoa(2024, 6, 1, 12, 0), handle_id=plain)
    message([], "also nowhere", cocoa(2024, 6, 1, 12, 0), me=1)
    message([lonely], "lonely words here", cocoa(2022, 2, 28, 23, 0), handle_id=None)
    message([lonely], "lonely words here", cocoa(2022, 3, 1, 1, 0), me=1)
    for k in range(6):
        message([twin], "twin %d apple banana apple" % k, cocoa(2025, 1, 1, 0, 0) - k * 86400 * 10**9 * 3,
                me=k % 2, handle_id=ann_again)
    for k in range(5):
        message([words], "zeta alpha zeta beta alpha zeta", cocoa(2024, 12, 29 + k, 12, 0) if k < 3 else
                cocoa(2025, 1, k - 2, 12, 0), handle_id=letters if k % 2 else short)
    # Midnights that a clock change skips (Havana 2024-03-10, Sao Paulo
    # 2018-11-04) or repeats (Havana 2024-11-03), with messages on both sides.
    clocks = chat("clocks", "Clock changes", 45, (plain,))
    for moment in ((2024, 3, 10, 4, 30), (2024, 3, 10, 5, 0), (2024, 11, 3, 3, 59), (2024, 11, 3, 4, 30),
                   (2024, 11, 3, 5, 30), (2018, 11, 4, 2, 30), (2018, 11, 4, 2, 59, 59), (2018, 11, 4, 3, 0),
                   (2018, 11, 4, 3, 30)):
        message([clocks], "tick %04d-%02d-%02d %02d:%02d" % moment[:5], cocoa(*moment), handle_id=plain)

    # Around now and in the future, for the counts of today and this week.
    now = datetime.now(timezone.utc).replace(tzinfo=None)
    unstyled = chat("unstyled", None, None, (plain,))
    for hours in (0, 1, 30, 24 * 6, 24 * 9):
        moment = now - timedelta(hours=hours)
        message([unstyled], "recent %d" % hours, cocoa(moment.year, moment.month, moment.day, moment.hour,
                                                          moment.minute, moment.second), me=hours % 2,
                handle_id=plain)
    message([unstyled], "from the future", cocoa(2031, 7, 4, 12, 0), handle_id=plain)
    db.commit()
    db.close()
    return shared


if __name__ == "__main__":
    arguments = sys.argv[1:]
    minimal = "--minimal" in arguments
    arguments = [a for a in arguments if a != "--minimal"]
    build(arguments[0], arguments[1] if len(arguments) > 1 else None, minimal)
