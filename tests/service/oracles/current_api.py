#!/usr/bin/env python3
"""What the current API must answer, route by route, for one Messages database.

Usage: current_api.py DATABASE [demo] [brief]
"demo" takes a large archive's conversations sparingly; "brief" keeps only the
requests whose answers depend on the time zone, for the second and later zones.
Prints one block per request (see cases.py for the framing): the request path,
then the status, the headers that must be exact, and the body bytes.
"""
import contextlib
import io
import os
import sys
from datetime import date, timedelta
from urllib.parse import parse_qsl, quote, unquote, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readings import (WEEKDAYS, Archive, Failure, Problem, Scope, aggregate, decode_cursor,  # noqa: E402
                      encode_cursor, from_query, get_conversation, optional_positive_int, parse_integer, peak,
                      safe_record, shown, to_json)
import cases  # noqa: E402
import tone  # noqa: E402

JSON = "application/json"
NOT_FOUND = Problem("not_found", "The requested API route was not found.", 404)
MISSING = Problem("conversation_not_found", "The requested conversation was not found.", 404)


class Api:
    def __init__(self, path):
        self.archive = Archive(path)
        self.pages = {}

    # -- routes ------------------------------------------------------------------

    def answer(self, target):
        parts = urlsplit(target)
        query = dict(parse_qsl(parts.query, keep_blank_values=True))
        segments = unquote(parts.path).split("/")
        try:
            if parts.path == "/api/all-activity":
                return self.ok({"success": True, "all_activity": self.all_activity()})
            if len(segments) != 5 or segments[:3] != ["", "api", "conversations"] or not segments[3]:
                raise NOT_FOUND
            route = segments[4]
            if route not in ("summary", "overview", "activity", "language", "messages", "export"):
                raise NOT_FOUND
            query["conversation_id"] = optional_positive_int(segments[3], "conversation_id")
            if route == "summary":
                return self.ok({"success": True, "summary": self.quick_take(from_query(query))})
            if route == "messages":
                cursor = query.pop("cursor", None)
                page_size = query.pop("page_size", None)
                page_size = 50 if page_size is None else parse_integer(
                    page_size, "page_size", "Page size must be a whole number.")
                if not 1 <= page_size <= 250:
                    raise Problem("invalid_page_size", "Page size must be between 1 and 250.")
                scope = from_query(query)
                return self.ok({"success": True, "messages": self.page(scope, page_size, cursor)})
            if route == "export":
                return self.export(from_query(query))
            return self.ok({"success": True, route: self.panel(route, from_query(query))})
        except Problem as problem:
            return problem.status, [("Content-Type", JSON)], to_json(problem.payload()).encode()

    @staticmethod
    def ok(value):
        return 200, [("Content-Type", JSON)], to_json(value).encode()

    # -- operations --------------------------------------------------------------

    def all_activity(self):
        agg = aggregate(self.archive, Scope())
        return {"schema_version": 1, "total_messages": agg["total"], "conversation_count": agg["conversation_count"],
                "sent": agg["sent"], "received": agg["received"], "active_days": agg["active_days"],
                "latest_message_date": agg["latest_valid_date"]}

    def quick_take(self, scope):
        agg = aggregate(self.archive, scope)
        record = get_conversation(self.archive, scope.conversation_id, agg)
        if record is None:
            raise MISSING
        sample = agg["sample"]
        texts = [m["text"] for m in sample if m["text"]]
        return {
            "schema_version": 1,
            "conversation": safe_record(record),
            "scope": scope.payload(),
            "total_matching_count": agg["total"],
            "analyzed_count": len(sample),
            "analyzed_text_count": len(texts),
            "truncated": agg["total"] > len(sample),
            "signals": {
                "volume": {"message_count": agg["total"], "attachment_count": agg["attachments"]},
                "balance": {"sent": agg["sent"], "received": agg["received"]},
                "cadence": cadence(agg),
                "tone": tone.record(texts, len(sample)),
            },
            "timeline": [{"date": key, "count": agg["timeline"][key]} for key in sorted(agg["timeline"])],
        }

    def panel(self, name, scope):
        if not self.archive.conversation_exists(scope.conversation_id):
            raise MISSING

        def common(total, text_count):
            return {"schema_version": 1, "scope": scope.payload(limit=None), "analysis_coverage": "complete",
                    "total_matching_count": total, "analyzed_count": total, "analyzed_text_count": text_count,
                    "truncated": False}

        if name == "language":
            total, texts, words = 0, [], {}
            for message in self.archive.scan(scope):
                total += 1
                if not message["text"]:
                    continue
                texts.append(message["text"])
                for word in cases.panel_words(message["text"]):
                    words[word] = words.get(word, 0) + 1
            record = common(total, len(texts))
            ranked = sorted(words.items(), key=lambda item: -item[1])[:50]
            record["word_frequency"] = [{"word": w, "count": c} for w, c in ranked]
            record["tone"] = tone.record(texts, total)
            return record
        agg = aggregate(self.archive, scope)
        record = common(agg["total"], agg["text_messages"])
        if name == "overview":
            conversation = get_conversation(self.archive, scope.conversation_id, agg)
            if conversation is None:
                raise MISSING
            record["conversation"] = safe_record(conversation)
            record["volume"] = {"message_count": agg["total"], "attachment_count": agg["attachments"]}
            record["balance"] = {"sent": agg["sent"], "received": agg["received"]}
            record["cadence"] = cadence(agg)
            return record
        record["timeline"] = [{"date": key, "count": agg["timeline"][key]} for key in sorted(agg["timeline"])]
        record["activity_table"] = [agg["activity_rows"][key] for key in sorted(agg["activity_rows"])]
        record["weekday_distribution"] = [{"label": d, "count": agg["weekdays"].get(d, 0)} for d in WEEKDAYS]
        record["time_distribution"] = [{"label": b.capitalize(), "count": agg["time_bands"].get(b, 0)}
                                       for b in ("overnight", "morning", "afternoon", "evening")]
        return record

    def page(self, scope, page_size, cursor):
        key = (scope.key(), scope.limit, page_size, cursor)
        if key not in self.pages:
            self.pages[key] = self._page(scope, page_size, cursor)
        return self.pages[key]

    def _page(self, scope, page_size, cursor):
        if not self.archive.conversation_exists(scope.conversation_id):
            raise MISSING
        position = decode_cursor(cursor) if cursor else None
        taken = []
        for message in self.archive.scan(scope, cursor=position):
            taken.append(message)
            if len(taken) == page_size + 1:
                break
        page = taken[:page_size]
        total = sum(1 for _ in self.archive.scan(scope))
        last = page[-1] if page else None
        return {
            "schema_version": 1,
            "scope": scope.payload(),
            "total_matching_count": total,
            "messages": [{"message_id": m["message_id"], "date": shown(m["date"]), "is_from_me": m["is_from_me"],
                          "text": shown_text(m), "has_attachments": m["has_attachments"]} for m in page],
            "next_cursor": encode_cursor(last["raw_date"], last["message_id"]) if len(taken) > page_size else None,
        }

    def export(self, scope):
        if not self.archive.conversation_exists(scope.conversation_id):
            raise MISSING
        lines = ["\ufeffdate,direction,message,has_attachments\n"]
        for m in self.archive.scan(scope):
            fields = [shown(m["date"]) or "", "sent" if m["is_from_me"] else "received", shown_text(m),
                      "yes" if m["has_attachments"] else "no"]
            lines.append(",".join(csv_field(f) for f in fields) + "\n")
        name = "imessage-analysis-%d-%s.csv" % (scope.conversation_id, date.today().strftime("%Y%m%d"))
        return 200, [("Content-Type", "text/csv; charset=UTF-8"),
                     ("Content-Disposition", 'attachment; filename="%s"' % name),
                     ("Content-Length", "")], "".join(lines).encode()


def shown_text(message):
    if message["text"]:
        return message["text"]
    return "Attachment" if message["has_attachments"] else "No text"


def csv_field(text):
    if any(c in text for c in ',"\n\r'):
        return '"' + text.replace('"', '""') + '"'
    return text


def cadence(agg):
    return {"active_days": agg["active_days"], "peak_weekday": peak(agg["weekdays"]),
            "peak_time_band": peak(agg["time_bands"]), "median_response_seconds": agg["median_response_seconds"]}


# -- the requests -----------------------------------------------------------------

def scope_queries(api, conversation_id, demo, brief=False):
    """Query strings that exercise every scope field on this conversation."""
    days = sorted({m["date"].date() for m in api.archive.scan(Scope(conversation_id=conversation_id))
                   if m["date"] is not None})
    queries = ["", "direction=sent", "direction=%20Received%20", "content_scope=%20Messages-Only%20",
               "search=the", "limit=1", "start_date=0001-01-01&end_date=9999-12-31"]
    if days:
        first, last = days[0], days[-1]
        middle = days[len(days) // 2]
        queries += ["start_date=%s&end_date=%s" % (middle, middle),
                    "start_date=%s&end_date=%s&direction=received&limit=3" % (first + timedelta(days=1), middle),
                    "end_date=%s&content_scope=messages-only" % last]
    if not demo:
        queries += ["search=%E2%9D%A4", "search=STRASSE", "search=caf%C3%A9+bar", "search=%20I%27M%20",
                    "search=%F0%9F%98%80", "direction=ALL&limit=5000", "conversation_id=99&limit=2",
                    "start_date=2024-03-10&end_date=2024-03-10", "start_date=2024-03-31&end_date=2024-03-31",
                    "start_date=2024-10-27&end_date=2024-11-03", "search=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82",
                    "start_date=2024-11-03", "end_date=2024-11-02", "start_date=2018-11-04&end_date=2018-11-04",
                    "end_date=2018-11-03",
                    "search=%FF", "search=%E3%80%80&direction=%C2%A0sent%C2%A0",
                    "content_scope=MESSAGES-ONLY%E2%80%83&search=%C5%BF", "search=%E2%9D%A4%EF%B8%8F"]
    else:
        queries += ["search=love&direction=sent", "limit=200&content_scope=messages-and-attachments"]
    if brief:
        queries = [q for q in queries if not q or "date" in q]
    return queries


PROBLEM_QUERIES = [
    "start_date=2024-13-01", "start_date=2023-02-29", "end_date=20240105", "start_date=%202024-01-05",
    "start_date=2024-03-02&end_date=2024-03-01", "start_date=2024-03-02&end_date=2024-03-01&direction=up",
    "direction=%20%20%20", "direction=both", "content_scope=", "content_scope=attachments", "limit=",
    "limit=0", "limit=5001", "limit=+250", "limit=0250", "limit=abc&start_date=bad", "limit=%20250%20",
    "limit=99999999999999999999", "limit=-0", "limit=%D9%A1", "start_date=%EF%BC%92024-01-01",
    "end_date=2024-02-30", "start_date=2024-01-05T00:00", "direction=%E2%80%8Bsent",
]


def requests(api, demo, brief=False):
    ids = [row[0] for row in api.archive.db.execute(
        "SELECT chat.ROWID FROM chat JOIN chat_message_join cmj ON cmj.chat_id = chat.ROWID "
        "GROUP BY chat.ROWID ORDER BY COUNT(*) DESC, chat.ROWID")]
    if demo:
        ids = ids[:1] + ([] if brief else ids[len(ids) // 2:len(ids) // 2 + 1])
    missing = (api.archive.db.execute("SELECT COALESCE(MAX(ROWID), 0) + 1000 FROM chat").fetchone()[0])
    empty = [row[0] for row in api.archive.db.execute(
        "SELECT ROWID FROM chat WHERE ROWID NOT IN (SELECT chat_id FROM chat_message_join)")]
    targets = ["/api/all-activity"]
    routes = ("summary", "overview", "activity", "language")
    for conversation_id in ids + empty[:1]:
        queries = scope_queries(api, conversation_id, demo, brief)
        for query in queries:
            suffix = "?" + query if query else ""
            for route in routes:
                targets.append("/api/conversations/%d/%s%s" % (conversation_id, route, suffix))
            targets.append("/api/conversations/%d/export%s" % (conversation_id, suffix))
        sizes = (250, 97, 250) if demo else (3, 7, 1)
        paged = (queries[0],) if brief else (queries[0], queries[3], queries[-1])
        for query, page_size in zip(paged, sizes):
            targets += follow_pages(api, conversation_id, query, page_size)
    first = ids[0]
    if brief:
        return targets
    for query in PROBLEM_QUERIES:
        for route in routes + ("messages", "export"):
            targets.append("/api/conversations/%d/%s?%s" % (first, route, query))
    for segment in ("abc", "0", "-4", "007", "%2B5", "1.0", "%20", "%D9%A1", "%31%20"):
        for route in routes + ("messages", "export"):
            targets.append("/api/conversations/%s/%s" % (segment, route))
    for route in routes + ("messages", "export"):
        targets.append("/api/conversations/%d/%s" % (missing, route))
        targets.append("/api/conversations/%d/%s?limit=0" % (missing, route))
    targets += ["/api/conversations/%d/timeline" % first, "/api/conversations/%d/words" % first,
                "/api/conversations/%d/summary?conversation_id=%d" % (first, missing)]
    for page_query in ("page_size=0", "page_size=251", "page_size=", "page_size=abc", "page_size=%2B5",
                       "page_size=250", "page_size=%201%20", "page_size=abc&start_date=2024-13-01",
                       "cursor=", "cursor=%%%", "cursor=bm90IGpzb24", "cursor=WzEsMiwzXQ", "cursor=WzEuNSwyXQ",
                       "cursor=WyJhIiwyXQ", "cursor=W251bGwsMl0", "cursor=W251bGwsMl0=",
                       "cursor=" + encode_cursor(10**30 // 10**12, 5), "cursor=gA"):
        targets.append("/api/conversations/%d/messages?%s" % (first, page_query))
    targets.append("/api/conversations/%d/messages?cursor=%%25" % missing)
    return targets


def follow_pages(api, conversation_id, query, page_size):
    targets = []
    cursor = None
    for _ in range(200):
        parts = ["page_size=%d" % page_size] + ([query] if query else [])
        if cursor is not None:
            parts.append("cursor=" + quote(cursor))
        target = "/api/conversations/%d/messages?%s" % (conversation_id, "&".join(parts))
        targets.append(target)
        try:
            scope_query = dict(parse_qsl(query, keep_blank_values=True))
            scope_query["conversation_id"] = conversation_id
            page = api.page(from_query(scope_query), page_size, cursor)
        except Problem:
            break
        cursor = page["next_cursor"]
        if cursor is None:
            break
    return targets


def frame_requests(api, first):
    """Methods other than GET, and paths that no route takes."""
    def problem(code, message, status, extra=()):
        body = to_json(Problem(code, message, status).payload()).encode()
        return status, [("Content-Type", JSON)] + list(extra), body

    blocks = []
    for target in ("/api/all-activity", "/api/conversations/%d/summary?limit=2" % first,
                   "/api/conversations/%d/export?direction=sent" % first, "/api/conversations/0/language"):
        status, headers, _ = api.answer(target)
        blocks.append(("HEAD " + target, status, headers, b""))
    not_allowed = ("method_not_allowed", "This request method is not supported for the API route.", 405)
    for target in ("/api/all-activity", "/api/conversations", "/api/conversations/%d/messages" % first):
        blocks.append(("POST " + target,) + problem(*not_allowed, extra=[("Allow", "GET")]))
    for action in ("full-disk-access", "reveal-app", "relaunch"):
        blocks.append(("GET /api/system/" + action,) + problem(*not_allowed, extra=[("Allow", "POST")]))
        blocks.append(("POST /api/system/" + action,) +
                      problem("action_unavailable", "This system action is not available.", 409))
    for target in ("/api/nothing-here", "/api/conversations/1%2F2/summary", "/api/conversations//summary",
                   "/api/conversations/%d/summary/extra" % first, "/api/all-activity/x"):
        blocks.append(("GET " + target,) + problem("not_found", "The requested API route was not found.", 404))
    return blocks


def conversation_list(path):
    """The list route, from its own oracle one folder up."""
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    import conversation_list_oracle
    text = io.StringIO()
    with contextlib.redirect_stdout(text):
        conversation_list_oracle.main(path)
    return text.getvalue().encode()


def main():
    api = Api(sys.argv[1])
    demo, brief = "demo" in sys.argv[2:], "brief" in sys.argv[2:]
    out = sys.stdout.buffer
    for target in requests(api, demo, brief):
        try:
            status, headers, body = api.answer(target)
        except Failure:
            continue
        cases.write(out, target, status, headers, body)
    cases.write(out, "/api/conversations", 200, [("Content-Type", JSON)], conversation_list(sys.argv[1]))
    first = api.archive.db.execute("SELECT MIN(chat_id) FROM chat_message_join").fetchone()[0]
    for block in [] if brief else frame_requests(api, first):
        cases.write(out, *block)


if __name__ == "__main__":
    main()
