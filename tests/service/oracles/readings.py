"""Readings shared by the route oracles: dates, text cleaning, archived bodies,
the scope of a query, the message scan and the scope aggregate, and JSON text.

Written as a plain, literal reading with the standard library only, so that
the service can be compared with something that shares none of its code.
"""
import base64
import functools
import json
import re
import sqlite3
import unicodedata
from datetime import date, datetime, timedelta, timezone

COCOA_EPOCH = 978307200
INT64_MIN = -(2**63)
INT64_MAX = 2**63 - 1

WHITESPACE = set("\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {
    chr(c) for c in range(0x2000, 0x200B)}

WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]

METHODOLOGY = ("VADER scores wording patterns; it cannot infer intent, emotion, relationship health, "
               "or personality.")


class Problem(Exception):
    def __init__(self, code, message, status=400):
        super().__init__(message)
        self.code, self.message, self.status = code, message, status

    def payload(self):
        return {"success": False, "error": {"code": self.code, "message": self.message}}


class Failure(Exception):
    """Any failure that is not a problem: the routes answer internal_error."""


# --- JSON ------------------------------------------------------------------

def to_json(value):
    text = json.dumps(value)
    if "\\u007f" not in text:
        return text
    # U+007F is ASCII and goes out as it is; Python escapes it.
    return re.sub(r"(?<!\\)((?:\\\\)*)\\u007f", "\\1\x7f", text)


# --- text rules --------------------------------------------------------------

def trim(text):
    start, end = 0, len(text)
    while start < end and text[start] in WHITESPACE:
        start += 1
    while end > start and text[end - 1] in WHITESPACE:
        end -= 1
    return text[start:end]


def is_digit(c):
    return unicodedata.decimal(c, None) is not None or unicodedata.digit(c, None) is not None


def is_word_char(c):
    return c == "_" or unicodedata.category(c).startswith("L") or unicodedata.numeric(c, None) is not None


def simple_fold(c):
    folded = c.casefold()
    if len(folded) == 1:
        return folded
    lowered = c.lower()
    return lowered if len(lowered) == 1 else c


MARKER = "cursor-agent"


def clean_display_text(text):
    if not text:
        return ""
    text = "".join(" " if (ord(c) < 0x20 or ord(c) == 0x7F) else c for c in text)
    n = len(MARKER)
    maybe = MARKER in text.lower().replace("\u017f", "s")
    for i in range(len(text) - n + 1 if maybe else 0):
        if all(simple_fold(text[i + k]) == MARKER[k] for k in range(n)):
            before_ok = i == 0 or not is_word_char(text[i - 1])
            after_ok = i + n == len(text) or not is_word_char(text[i + n])
            if before_ok and after_ok:
                text = text[:i]
                break
    while len(text) >= 2 and text[0] in "+-" and ("A" <= text[1] <= "Z" or "a" <= text[1] <= "z"):
        text = text[2:]
        k = 0
        while k < len(text) and text[k] in WHITESPACE:
            k += 1
        text = text[k:]
    out, in_space = [], False
    for c in text:
        if c in WHITESPACE:
            in_space = True
        else:
            if in_space and out:
                out.append(" ")
            in_space = False
            out.append(c)
    return "".join(out)


def normalize_address(address):
    address = trim(address)
    if "@" in address:
        return address.lower()
    digits = "".join(c for c in address if is_digit(c))
    if not digits:
        return address
    return ("+" if address.startswith("+") else "") + digits


# --- archived bodies (typedstream) --------------------------------------------

class _Stream:
    TAG_INT16, TAG_INT32, TAG_NEW, TAG_NIL, TAG_END, REF_BASE = -127, -126, -124, -123, -122, -110

    def __init__(self, data):
        self.data, self.pos = data, 0
        self.strings, self.objects = [], []

    def byte(self):
        b = self.data[self.pos]
        self.pos += 1
        return b - 256 if b > 127 else b

    def raw(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError("short")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def integer(self, head=None):
        head = self.byte() if head is None else head
        if head == self.TAG_INT16:
            return int.from_bytes(self.raw(2), "little", signed=True)
        if head == self.TAG_INT32:
            return int.from_bytes(self.raw(4), "little", signed=True)
        return head

    def shared_string(self):
        head = self.byte()
        if head == self.TAG_NIL:
            return None
        if head == self.TAG_NEW:
            value = self.raw(self.integer())
            self.strings.append(value)
            return value
        return self.strings[self.integer(head) - self.REF_BASE]

    def class_chain(self):
        head = self.byte()
        if head == self.TAG_NIL:
            return []
        if head == self.TAG_NEW:
            name = self.shared_string()
            self.integer()  # version
            entry = [name]
            self.objects.append(entry)
            entry.extend(self.class_chain())
            return entry
        return self.objects[self.integer(head) - self.REF_BASE]

    def string_object(self):
        """An NSString-like object: its class chain, then "+" and its bytes."""
        head = self.byte()
        if head != self.TAG_NEW:
            raise ValueError("no new object")
        self.objects.append(None)
        chain = self.class_chain()
        if b"NSString" not in chain:
            raise ValueError("not a string")
        if self.shared_string() != b"+":
            raise ValueError("no bytes")
        return self.raw(self.integer()).decode("utf-8")


def extract_text_from_attributed(value):
    if not isinstance(value, bytes):
        return ""
    try:
        s = _Stream(value)
        if s.byte() != 4 or s.raw(s.integer()) != b"streamtyped":
            return ""
        s.integer()  # system version
        if s.shared_string() != b"@":
            return ""
        if s.byte() != s.TAG_NEW:
            return ""
        s.objects.append(None)
        chain = s.class_chain()
        if b"NSAttributedString" not in chain:
            return ""
        if s.shared_string() != b"@":
            return ""
        return s.string_object()
    except (ValueError, IndexError, UnicodeDecodeError):
        return ""


# --- dates ---------------------------------------------------------------------

def raw_integer(raw):
    if raw is None or isinstance(raw, bool):
        return None
    if isinstance(raw, (int, float)) and raw == 0:
        return None
    if isinstance(raw, float):
        return int(raw)
    if isinstance(raw, int):
        return raw
    if isinstance(raw, str):
        text = raw.strip()
        body = text[1:] if text[:1] in "+-" else text
        if not body or not all("0" <= c <= "9" for c in body):
            return None
        return int(text)
    return None


@functools.lru_cache(maxsize=None)
def instant(raw):
    """The UTC moment a stored date names, at microsecond resolution, or None."""
    value = raw_integer(raw)
    if value is None:
        return None
    seconds = value / 10**9 + COCOA_EPOCH
    if seconds <= 0:
        return None
    try:
        moment = datetime.fromtimestamp(seconds, timezone.utc)
        moment.astimezone()
        return moment
    except (OverflowError, OSError, ValueError):
        return None


def local(moment):
    return None if moment is None else moment.astimezone().replace(tzinfo=None)


def shown(local_moment):
    return None if local_moment is None else local_moment.isoformat()


def local_to_cocoa_ns(naive):
    """_iso_to_cocoa_ns of a naive local date-time (first occurrence; a skipped
    time takes the offset in force before the change)."""
    seconds = naive.replace(fold=0).timestamp()
    return int((seconds - COCOA_EPOCH) * 1e9)


def iso_to_cocoa_ns(text):
    if not text:
        return None
    try:
        moment = datetime.fromisoformat(text)
    except ValueError:
        return None
    if moment.tzinfo is not None:
        return int((moment.timestamp() - COCOA_EPOCH) * 1e9)
    return local_to_cocoa_ns(moment)


def day_key(local_moment):
    return local_moment.strftime("%Y-%m-%d") if local_moment.year >= 1000 else "%04d-%02d-%02d" % (
        local_moment.year, local_moment.month, local_moment.day)


def band(hour):
    return "overnight" if hour < 6 else "morning" if hour < 12 else "afternoon" if hour < 18 else "evening"


# --- scope ---------------------------------------------------------------------

class Scope:
    def __init__(self, conversation_id=None, start_date=None, end_date=None, direction=None, search=None,
                 content_scope="messages-and-attachments", limit=1000):
        self.conversation_id, self.start_date, self.end_date = conversation_id, start_date, end_date
        self.direction, self.search, self.content_scope, self.limit = direction, search, content_scope, limit

    def key(self):
        return (self.conversation_id, self.start_date, self.end_date, self.direction, self.search,
                self.content_scope)

    def payload(self, limit="scope"):
        return {
            "start_date": self.start_date.isoformat() if self.start_date else None,
            "end_date": self.end_date.isoformat() if self.end_date else None,
            "direction": self.direction,
            "search_applied": self.search is not None,
            "content_scope": self.content_scope,
            "limit": self.limit if limit == "scope" else None,
        }


CANONICAL = re.compile(r"(0|-?[1-9][0-9]*)\Z")


def parse_integer(value, field, message):
    if isinstance(value, int) and not isinstance(value, bool):
        return value
    if isinstance(value, str):
        text = trim(value)
        if CANONICAL.match(text):
            return int(text)
    raise Problem("invalid_" + field, message)


def optional_positive_int(value, field):
    if value is None or value == "":
        return None
    message = field + " must be a positive integer."
    result = parse_integer(value, field, message)
    if result <= 0:
        raise Problem("invalid_" + field, message)
    return result


DATE_FORM = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}\Z")


def optional_date(value):
    if value is None or value == "":
        return None
    if not DATE_FORM.match(value):
        raise Problem("invalid_date", "Dates must use YYYY-MM-DD format.")
    try:
        return date(int(value[:4]), int(value[5:7]), int(value[8:]))
    except ValueError:
        raise Problem("invalid_date", "Dates must use YYYY-MM-DD format.")


def from_query(query):
    conversation_id = optional_positive_int(query.get("conversation_id"), "conversation_id")
    start = optional_date(query.get("start_date"))
    end = optional_date(query.get("end_date"))
    if start and end and start > end:
        raise Problem("reversed_date_range", "The start date must be on or before the end date.")
    direction = query.get("direction")
    if direction is None or direction == "":
        direction = None
    else:
        direction = trim(direction).lower()
        if direction == "all":
            direction = None
        elif direction not in ("sent", "received"):
            raise Problem("invalid_direction", "Direction must be sent or received.")
    search = query.get("search")
    search = None if search is None or search == "" else (trim(search) or None)
    content = query.get("content_scope")
    if content is None:
        content = "messages-and-attachments"
    else:
        content = trim(content).lower()
        if content not in ("messages-only", "messages-and-attachments"):
            raise Problem("invalid_content_scope",
                          "Content scope must be messages-only or messages-and-attachments.")
    limit = query.get("limit")
    if limit is None:
        limit = 1000
    else:
        limit = parse_integer(limit, "limit", "Limit must be a whole number.")
        if not 1 <= limit <= 5000:
            raise Problem("invalid_limit", "Limit must be between 1 and 5000.")
    return Scope(conversation_id, start, end, direction, search, content, limit)


# --- the database ----------------------------------------------------------------

class Archive:
    """One Messages database, opened read-only, with the cleaned text of every
    message worked out once."""

    def __init__(self, path):
        self.db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
        self.db.row_factory = sqlite3.Row
        columns = {row[1] for row in self.db.execute("PRAGMA table_info(message)")}
        tables = {row[0] for row in self.db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        self.body = "message.attributedBody" if "attributedBody" in columns else "NULL"
        self.flag = "COALESCE(message.cache_has_attachments, 0)" if "cache_has_attachments" in columns else "0"
        self.joined = ("EXISTS (SELECT 1 FROM message_attachment_join maj WHERE maj.message_id = message.ROWID)"
                       if "message_attachment_join" in tables else "0")
        self.reaction = ("COALESCE(message.associated_message_type, 0)" if "associated_message_type" in columns
                         else "0")
        self.system = "COALESCE(message.item_type, 0)" if "item_type" in columns else "0"
        self.service = "message.service" if "service" in columns else "NULL"
        self.rooms = "message.cache_roomnames" if "cache_roomnames" in columns else "NULL"
        self._texts = {}
        self._scans = {}

    def conversation_exists(self, conversation_id):
        return self.db.execute("SELECT 1 FROM chat WHERE ROWID = ?", (conversation_id,)).fetchone() is not None

    def text_of(self, row):
        key = row["message_id"]
        if key not in self._texts:
            plain = row["text"] or ""
            if not isinstance(plain, str):
                plain = ""
            if any(c not in WHITESPACE for c in plain):
                text = plain
            else:
                text = extract_text_from_attributed(row["attributed_body"])
            self._texts[key] = clean_display_text(text)
        return self._texts[key]

    def scan(self, scope, cursor=None, include_conversation=False, handle_id=None):
        """Canonical messages of a scope, newest first, as dicts. Whole scans
        are kept, since the oracles ask for the same scope many times."""
        if cursor is not None:
            return self._scan(scope, cursor, include_conversation, handle_id)
        key = (scope.key(), include_conversation, handle_id)
        if key not in self._scans:
            self._scans[key] = list(self._scan(scope, None, include_conversation, handle_id))
        return iter(self._scans[key])

    def _scan(self, scope, cursor, include_conversation, handle_id):
        conditions = [f"{self.reaction} = 0", f"{self.system} = 0"]
        params = []
        join = ""
        if scope.conversation_id is not None:
            join = " JOIN chat_message_join cmj ON cmj.message_id = message.ROWID"
            conditions.append("cmj.chat_id = ?")
            params.append(scope.conversation_id)
        elif include_conversation:
            join = " LEFT JOIN chat_message_join cmj ON cmj.message_id = message.ROWID"
        if handle_id is not None:
            conditions.append(
                "message.ROWID IN (SELECT scoped_cmj.message_id FROM chat_message_join scoped_cmj "
                "JOIN chat_handle_join scoped_chj ON scoped_cmj.chat_id = scoped_chj.chat_id "
                "WHERE scoped_chj.handle_id = ?)")
            params.append(handle_id)
        if scope.start_date is not None:
            bound = date_bound(scope.start_date)
            if bound is None or bound > INT64_MAX:
                conditions.append("0")
            else:
                conditions.append("message.date >= ?")
                params.append(max(bound, INT64_MIN))
        if scope.end_date is not None:
            bound = date_bound(scope.end_date + timedelta(days=1)) if scope.end_date < date.max else None
            if bound is not None and bound < INT64_MIN:
                conditions.append("0")
            elif bound is None or bound > INT64_MAX:
                conditions.append("message.date <= ?")
                params.append(INT64_MAX)
            else:
                conditions.append("message.date < ?")
                params.append(bound)
        if scope.direction == "sent":
            conditions.append("message.is_from_me = 1")
        elif scope.direction == "received":
            conditions.append("message.is_from_me = 0")
        if cursor is not None:
            if cursor[0] is None:
                conditions.append("message.date IS NULL AND message.ROWID < ?")
                params.append(cursor[1])
            else:
                conditions.append("(message.date < ? OR message.date IS NULL OR "
                                  "(message.date = ? AND message.ROWID < ?))")
                params.extend([cursor[0], cursor[0], cursor[1]])
        conditions.append(f"(COALESCE(message.text, '') != '' OR {self.body} IS NOT NULL OR {self.flag} != 0 OR "
                          f"{self.joined})")
        sql = (f"SELECT message.ROWID AS message_id, message.text AS text, {self.body} AS attributed_body, "
               f"message.date AS raw_date, message.is_from_me, message.handle_id, "
               f"({self.flag} != 0 OR {self.joined}) AS has_attachments, "
               f"{self.reaction} AS associated_message_type, {self.system} AS item_type, "
               f"{self.service} AS service, {self.rooms} AS cache_roomnames, "
               f"{'cmj.chat_id' if include_conversation else 'NULL'} AS conversation_id "
               f"FROM message{join} WHERE {' AND '.join(conditions)} "
               "ORDER BY message.date DESC, message.ROWID DESC")
        for row in self.db.execute(sql, params):
            if row["associated_message_type"] or row["item_type"]:
                continue
            text = self.text_of(row)
            has_attachments = bool(row["has_attachments"])
            if scope.content_scope == "messages-only" and not text:
                continue
            if scope.content_scope == "messages-and-attachments" and not text and not has_attachments:
                continue
            if scope.search is not None and (not text or scope.search.casefold() not in text.casefold()):
                continue
            moment = instant(row["raw_date"])
            yield {
                "message_id": row["message_id"],
                "raw_date": row["raw_date"],
                "text": text,
                "instant": moment,
                "date": local(moment),
                "is_from_me": bool(row["is_from_me"]),
                "handle_id": row["handle_id"],
                "has_attachments": has_attachments,
                "conversation_id": row["conversation_id"],
                "service": row["service"],
                "chat_room": row["cache_roomnames"],
            }


def date_bound(day):
    """Cocoa nanoseconds of local midnight at the start of a day, or None."""
    naive = datetime(day.year, day.month, day.day)
    try:
        return local_to_cocoa_ns(naive)
    except (OverflowError, OSError, ValueError):
        # Far outside the range of the stored dates: the zone's offset no
        # longer matters for the comparison.
        return int(((naive - datetime(1970, 1, 1)) / timedelta(seconds=1) - COCOA_EPOCH) * 1e9)


def aggregate(archive, scope):
    key = ("aggregate", scope.key(), scope.limit)
    if key not in archive._scans:
        archive._scans[key] = _aggregate(archive, scope)
    return archive._scans[key]


def _aggregate(archive, scope):
    archive_scope = scope.conversation_id is None
    agg = {"total": 0, "sent": 0, "attachments": 0, "text_messages": 0}
    timeline, weekdays, bands, rows = {}, {}, {}, {}
    intervals, sample = [], []
    latest = None
    conversations, contacts, seen = set(), set(), set()
    previous = None
    for message in archive.scan(scope, include_conversation=archive_scope):
        if message["conversation_id"] is not None:
            conversations.add(message["conversation_id"])
        if archive_scope:
            if message["message_id"] in seen:
                continue
            seen.add(message["message_id"])
        if message["handle_id"] is not None:
            contacts.add(message["handle_id"])
        agg["total"] += 1
        agg["sent"] += message["is_from_me"]
        agg["attachments"] += message["has_attachments"]
        agg["text_messages"] += bool(message["text"])
        if len(sample) < scope.limit:
            sample.append(message)
        moment = message["date"]
        if moment is not None:
            if latest is None:
                latest = moment
            key = day_key(moment)
            timeline[key] = timeline.get(key, 0) + 1
            name = WEEKDAYS[moment.weekday()]
            weekdays[name] = weekdays.get(name, 0) + 1
            b = band(moment.hour)
            bands[b] = bands.get(b, 0) + 1
            row = rows.setdefault(key, {"date": key, "sent": 0, "received": 0, "total": 0})
            row["sent" if message["is_from_me"] else "received"] += 1
            row["total"] += 1
        if (previous is not None and previous["date"] is not None and moment is not None
                and previous["is_from_me"] != message["is_from_me"]):
            intervals.append((previous["instant"] - message["instant"]) / timedelta(seconds=1))
        previous = message
    agg["received"] = agg["total"] - agg["sent"]
    agg["active_days"] = len(timeline)
    agg["timeline"], agg["weekdays"], agg["time_bands"], agg["activity_rows"] = timeline, weekdays, bands, rows
    intervals.sort()
    if not intervals:
        agg["median_response_seconds"] = None
    elif len(intervals) % 2:
        agg["median_response_seconds"] = float(intervals[len(intervals) // 2])
    else:
        middle = len(intervals) // 2
        agg["median_response_seconds"] = (intervals[middle - 1] + intervals[middle]) / 2
    agg["sample"] = sample
    agg["latest_valid_date"] = shown(latest)
    agg["conversation_count"] = len(conversations)
    agg["contact_count"] = len(contacts)
    return agg


def peak(counter):
    best, best_count = None, None
    for key, count in counter.items():
        if best_count is None or count > best_count:
            best, best_count = key, count
    return best


def conversation_record(archive, conversation_id, message_count, latest_raw, estimate=False):
    chat = archive.db.execute("SELECT ROWID AS conversation_id, chat_identifier, display_name, style FROM chat "
                              "WHERE ROWID = ?", (conversation_id,)).fetchone()
    if chat is None:
        return None
    addresses = [normalize_address(row["id"]) for row in archive.db.execute(
        "SELECT handle.id FROM chat_handle_join chj JOIN handle ON handle.ROWID = chj.handle_id "
        "WHERE chj.chat_id = ? AND handle.id IS NOT NULL AND handle.id != '' ORDER BY chj.rowid",
        (conversation_id,))]
    if chat["display_name"]:
        name, source = chat["display_name"], "chat_display_name"
    elif addresses:
        name, source = ", ".join(addresses), "participant_addresses"
    else:
        name, source = "Unknown conversation", "unknown"
    return {
        "conversation_id": chat["conversation_id"],
        "display_name": name,
        "display_name_source": source,
        "is_group": chat["style"] == 43 or len(addresses) > 1,
        "participants": addresses,
        "participant_summary": ", ".join(addresses),
        "latest_message_date": shown(local(instant(latest_raw))),
        "message_count": message_count,
        "message_count_is_estimate": estimate,
        "capabilities": {"quick_take": True, "activity": True, "language": True, "messages": True},
    }


def get_conversation(archive, conversation_id, agg):
    latest = agg["latest_valid_date"]
    raw = iso_to_cocoa_ns(latest) if latest else None
    return conversation_record(archive, conversation_id, agg["total"], raw)


def safe_record(record):
    return {key: record[key] for key in ("conversation_id", "display_name", "display_name_source", "is_group",
                                         "participant_summary", "latest_message_date")}


def encode_cursor(raw_date, message_id):
    text = "[" + ("null" if raw_date is None else str(raw_date)) + "," + str(message_id) + "]"
    return base64.urlsafe_b64encode(text.encode()).decode().rstrip("=")


def decode_cursor(cursor):
    try:
        padded = cursor + "=" * (-len(cursor) % 4)
        if not re.fullmatch(r"[A-Za-z0-9_=-]*", padded):
            raise ValueError
        value = json.loads(base64.urlsafe_b64decode(padded).decode("utf-8"))
        if (not isinstance(value, list) or len(value) != 2 or type(value[1]) is not int
                or not (value[0] is None or type(value[0]) is int)):
            raise ValueError
        return value[0], value[1]
    except Exception:
        raise Problem("invalid_cursor", "The message page cursor is invalid.")
