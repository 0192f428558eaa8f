#!/usr/bin/env python3
"""What the legacy API must answer, route by route, for one Messages database.

Usage: legacy_api.py DATABASE [demo] [brief]
"demo" reads a large archive sparingly; "brief" keeps only the requests whose
answers depend on the time zone, for the second and later zones.
Prints the same framing as current_api.py (see cases.py).
"""
import os
import sys
from datetime import date, datetime, timedelta
from urllib.parse import parse_qsl, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readings import (WEEKDAYS, Archive, Problem, Scope, aggregate, from_query, is_digit, local,  # noqa: E402
                      peak, shown, to_json)
import cases  # noqa: E402
import tone  # noqa: E402

JSON = "application/json"
PLACEHOLDER = "[Attachment or Reaction]"
FAILURE = {"success": False, "error": {"code": "internal_error", "message": "The request could not be completed."}}
COLUMNS = ["message_id", "text", "date", "is_from_me", "has_attachments", "contact", "service", "chat_room",
           "is_group_chat", "participant_count", "chat_name", "conversation_type"]


class LegacyFailure(Exception):
    pass


def qint(query, name, default):
    value = query.get(name)
    if value is None or value == "":
        return default
    try:
        return int(value)
    except ValueError:
        return default


def reduce_date(text):
    if text is None or text == "":
        return None
    try:
        return datetime.fromisoformat(text).date().isoformat()
    except ValueError:
        raise LegacyFailure("not an ISO 8601 date")


class Legacy:
    def __init__(self, path):
        self.archive = Archive(path)
        self.db = self.archive.db

    def answer(self, target):
        parts = urlsplit(target)
        query = dict(parse_qsl(parts.query, keep_blank_values=True))
        route = parts.path[len("/api/"):]
        try:
            if route == "export":
                rows = self.messages(qint(query, "handle_id", None), qint(query, "limit", None), query.get("search"),
                                     query.get("start"), query.get("end"), None)
                return 200, [("Content-Type", "text/csv; charset=UTF-8"),
                             ("Content-Disposition", 'attachment; filename="imessage_export.csv"')], csv_body(rows)
            return 200, [("Content-Type", JSON)], to_json(self.route(route, query)).encode()
        except (LegacyFailure, Problem):
            return 500, [("Content-Type", JSON)], to_json(FAILURE).encode()

    def route(self, route, query):
        handle_id = qint(query, "handle_id", None)
        search, start, end = query.get("search"), query.get("start"), query.get("end")
        if route == "db-status":
            return {"success": True, "exists": True, "can_connect": True, "error": None}
        if route == "contacts":
            return {"success": True, "contacts": self.contacts()}
        if route == "messages":
            rows = self.messages(handle_id, qint(query, "limit", 250), search, start, end, query.get("direction"))
            return {"success": True, "messages": [public(r) for r in rows], "count": len(rows)}
        if route == "sentiment":
            rows = self.messages(handle_id, qint(query, "limit", 250), search, start, end, None)
            result = sentiment(rows)
            return dict([("success", True)] + list(result.items()) + [("count", len(result["messages"]))])
        if route == "stats":
            return {"success": True, "stats": self.stats(handle_id, qint(query, "limit", None), start, end, search)}
        if route == "word-frequency":
            limit = qint(query, "limit", 1000)
            rows = self.messages(handle_id, limit, search, start, end, None)
            counted = word_frequency(rows, qint(query, "top_n", 50))
            timeline = None
            if search is not None and search.strip():
                timeline = self.search_timeline(handle_id, search, start, end, limit)
            return {"success": True, "word_frequency": [{"word": w, "count": c} for w, c in counted],
                    "timeline": timeline, "search_term": search}
        if route == "quick-stats":
            return dict([("success", True)] + list(self.quick_stats().items()))
        if route == "contact-timeline":
            group_by = query.get("group_by")
            result = self.contact_timeline(handle_id, start, end, "week" if group_by is None else group_by)
            return dict([("success", True)] + list(result.items()))
        raise AssertionError(route)

    # -- rows ---------------------------------------------------------------------

    def messages(self, handle_id=None, limit=None, search=None, start=None, end=None, direction=None):
        address = None
        if handle_id is not None:
            row = self.db.execute("SELECT id FROM handle WHERE ROWID = ?", (handle_id,)).fetchone()
            address = row["id"] if row is not None else None
        query = {"content_scope": "messages-and-attachments", "direction": direction or "all"}
        for key, value in (("start_date", start), ("end_date", end)):
            if value:
                query[key] = reduce_date(value)
        if search:
            query["search"] = search
        scope = from_query(query)
        rows = []
        if limit is None or limit >= 1:
            for m in self.archive.scan(scope, handle_id=handle_id):
                rows.append({"message_id": m["message_id"], "text": m["text"] or PLACEHOLDER,
                             "date": shown(m["date"]), "is_from_me": m["is_from_me"],
                             "has_attachments": m["has_attachments"], "contact": address or "",
                             "service": m["service"], "chat_room": m["chat_room"], "is_group_chat": False,
                             "participant_count": 1, "chat_name": "", "conversation_type": "individual",
                             "_moment": m["instant"]})
                if limit is not None and len(rows) >= limit:
                    break
        contexts = {}
        ids = [r["message_id"] for r in rows]
        for first in range(0, len(ids), 800):
            chunk = ids[first:first + 800]
            marks = ",".join("?" * len(chunk))
            for c in self.db.execute(
                    f"WITH chosen_chat AS (SELECT message_id, MIN(chat_id) AS chat_id FROM chat_message_join "
                    f"WHERE message_id IN ({marks}) GROUP BY message_id) "
                    "SELECT message.ROWID AS message_id, COALESCE(handle.id, '') AS contact_identifier, "
                    "chat.chat_identifier, chat.display_name, chat.style, "
                    "(SELECT COUNT(*) FROM chat_handle_join chj WHERE chj.chat_id = chosen_chat.chat_id) "
                    "AS participant_count FROM message LEFT JOIN handle ON handle.ROWID = message.handle_id "
                    "LEFT JOIN chosen_chat ON chosen_chat.message_id = message.ROWID "
                    f"LEFT JOIN chat ON chat.ROWID = chosen_chat.chat_id WHERE message.ROWID IN ({marks})",
                    chunk + chunk):
                contexts[c["message_id"]] = c
        for row in rows:
            c = contexts.get(row["message_id"])
            name = (c["display_name"] or c["chat_identifier"] or "") if c is not None else ""
            count = c["participant_count"] if c is not None and c["participant_count"] else 1
            group = (c is not None and c["style"] == 43) or count > 1
            contact = (c["contact_identifier"] if c is not None and c["contact_identifier"] else "") or address or ""
            if group and contact and name:
                label = "%s (%s)" % (contact, name)
            elif group and not contact and name:
                label = name
            else:
                label = contact
            row.update({"contact": label, "is_group_chat": group, "participant_count": count, "chat_name": name,
                        "conversation_type": "group" if group else "individual"})
        return rows

    # -- contacts -------------------------------------------------------------------

    def contacts(self):
        metrics = {}
        for m in self.archive.scan(Scope()):
            if m["handle_id"] is None:
                continue
            record = metrics.setdefault(m["handle_id"], {"message_count": 0, "sent_count": 0, "received_count": 0,
                                                         "last": None})
            record["message_count"] += 1
            record["sent_count" if m["is_from_me"] else "received_count"] += 1
            if m["instant"] is not None and (record["last"] is None or m["instant"] > record["last"]):
                record["last"] = m["instant"]
        handles = []
        for h in self.db.execute("SELECT ROWID AS handle_id, id AS contact_identifier, service AS service_type "
                                 "FROM handle WHERE id IS NOT NULL AND id != ''"):
            identifier = h["contact_identifier"]
            kind = ("email" if "@" in identifier else
                    "phone" if identifier.startswith("+") or len(identifier) >= 10 else "other")
            if h["handle_id"] in metrics:
                handles.append((h, identifier, kind, metrics[h["handle_id"]]))
        handles.sort(key=lambda item: (-item[3]["message_count"], item[0]["handle_id"]))
        records = []
        for h, identifier, kind, m in handles:
            name = identifier
            if kind == "phone" and len(identifier) >= 10:
                digits = [c for c in identifier if is_digit(c)]
                if len(digits) == 11 and digits[0] == "1":
                    digits = digits[1:]
                if len(digits) == 10:
                    name = "(%s) %s-%s" % ("".join(digits[:3]), "".join(digits[3:6]), "".join(digits[6:]))
            records.append({"handle_id": h["handle_id"], "identifier": identifier, "display_name": name,
                            "message_count": m["message_count"], "sent_count": m["sent_count"],
                            "received_count": m["received_count"], "service_type": h["service_type"],
                            "contact_type": kind, "last_message_date": shown(local(m["last"]))})
        return records

    # -- statistics -----------------------------------------------------------------

    def stats(self, handle_id, limit, start, end, search):
        rows = self.messages(handle_id, limit, search, start, end, None)
        if not rows:
            return {}
        sent = sum(1 for r in rows if r["is_from_me"])
        moments = [r["_moment"] for r in rows if r["_moment"] is not None]
        hours = {"%02d" % h: 0 for h in range(24)}
        days = {d[:3]: 0 for d in WEEKDAYS}
        for moment in moments:
            shown_moment = local(moment)
            hours["%02d" % shown_moment.hour] += 1
            days[WEEKDAYS[shown_moment.weekday()][:3]] += 1
        lengths = [len(r["text"]) for r in rows if r["text"] and r["text"] != PLACEHOLDER]
        earliest = local(min(moments)) if moments else None
        latest = local(max(moments)) if moments else None
        span = max(1, (latest.date() - earliest.date()).days + 1) if moments else None
        return {"total_messages": len(rows), "sent_by_me": sent, "received": len(rows) - sent,
                "earliest_message": shown(earliest), "latest_message": shown(latest),
                "messages_with_attachments": sum(1 for r in rows if r["has_attachments"]),
                "avg_message_length": sum(lengths) / len(lengths) if lengths else 0.0,
                "messages_per_day_avg": len(rows) / span if moments else 0.0,
                "hour_distribution": hours, "weekday_distribution": days}

    def search_timeline(self, handle_id, search, start, end, limit):
        if not search:
            return {"timeline": [], "total_matches": 0}
        rows = self.messages(handle_id, limit, search, start, end, None)
        if not rows:
            return {"timeline": [], "total_matches": 0}
        days = {}
        for r in rows:
            if r["_moment"] is None:
                continue
            key = local(r["_moment"]).date().isoformat()
            entry = days.setdefault(key, {"date": key, "count": 0, "sent": 0, "received": 0})
            entry["count"] += 1
            entry["sent" if r["is_from_me"] else "received"] += 1
        return {"timeline": [days[k] for k in sorted(days)], "total_matches": len(rows), "search_term": search}

    def contact_timeline(self, handle_id, start, end, group_by):
        query = {"content_scope": "messages-and-attachments"}
        for key, value in (("start_date", start), ("end_date", end)):
            if value:
                query[key] = reduce_date(value)
        scope = from_query(query)
        periods = {}
        for m in self.archive.scan(scope, handle_id=handle_id):
            if m["date"] is None:
                continue
            d = m["date"]
            if group_by == "day":
                key = "%04d-%02d-%02d" % (d.year, d.month, d.day)
            elif group_by == "month":
                key = "%04d-%02d" % (d.year, d.month)
            else:
                key = "%04d-W%s" % (d.year, d.strftime("%W"))
            entry = periods.setdefault(key, {"period": key, "total": 0, "sent": 0, "received": 0})
            entry["total"] += 1
            entry["sent" if m["is_from_me"] else "received"] += 1
        timeline = [periods[k] for k in sorted(periods)]
        return {"timeline": timeline, "group_by": group_by, "total_periods": len(timeline)}

    def quick_stats(self):
        agg = aggregate(self.archive, Scope())
        today = date.today()
        today_key = today.isoformat()
        week_key = (today - timedelta(days=today.weekday())).isoformat()
        return {"total_messages": agg["total"], "total_contacts": agg["contact_count"],
                "today_messages": sum(c for k, c in agg["timeline"].items() if k >= today_key),
                "week_messages": sum(c for k, c in agg["timeline"].items() if k >= week_key),
                "sent_by_me": agg["sent"], "received": agg["received"], "with_attachments": agg["attachments"],
                "most_active_day": peak(agg["weekdays"]) or "Unknown"}


def public(row):
    return {key: row[key] for key in COLUMNS}


def sentiment(rows):
    mine, theirs, every = [], [], []
    out = []
    for row in rows:
        record = public(row)
        if row["text"] and row["text"] != PLACEHOLDER:
            s = tone.scores(row["text"])
            scores = {"compound": s["compound"], "positive": s["pos"], "negative": s["neg"], "neutral": s["neu"]}
            (mine if row["is_from_me"] else theirs).append(scores)
            every.append(scores)
            record["sentiment"] = scores
        else:
            record["sentiment"] = None
        out.append(record)

    def average(group):
        if not group:
            return None
        result = {}
        for key in ("compound", "positive", "negative", "neutral"):
            total = 0.0
            for scores in group:
                total = total + scores[key]
            result[key] = total / len(group)
        return result

    return {"messages": out, "user_sentiment": average(mine), "others_sentiment": average(theirs),
            "overall_sentiment": average(every), "user_count": len(mine), "others_count": len(theirs)}


def word_frequency(rows, top_n):
    if top_n <= 0:
        return []
    counts = {}
    for row in rows:
        if not row["text"] or row["text"] == PLACEHOLDER:
            continue
        for token in cases.TOKEN.findall(row["text"].lower()):
            word = token.strip("'")
            if word and word not in cases.STOP_WORDS:
                counts[word] = counts.get(word, 0) + 1
    return sorted(counts.items(), key=lambda item: -item[1])[:top_n]


def csv_value(value):
    if value is None:
        return ""
    if value is True:
        return "true"
    if value is False:
        return "false"
    text = str(value)
    if "," in text or '"' in text or "\r" in text or "\n" in text:
        return '"' + text.replace('"', '""') + '"'
    return text


def csv_body(rows):
    lines = [",".join(COLUMNS) + "\r\n"]
    for row in rows:
        lines.append(",".join(csv_value(row[key]) for key in COLUMNS) + "\r\n")
    return "".join(lines).encode()


def requests(legacy, demo, brief=False):
    handles = [row[0] for row in legacy.db.execute("SELECT ROWID FROM handle ORDER BY ROWID")]
    if demo:
        handles = handles[:2]
    targets = ["/api/db-status", "/api/contacts", "/api/quick-stats"]
    common = ["", "handle_id=abc", "search=pizza", "search=%20LOVE%20", "start=2024-03-05T23:30:00%2B05:00",
              "start=20240305&end=2024-W45-7", "end=2024-11-03%2023:59", "start=2024-03-10&end=2024-03-10",
              "search=the&start=2022-01-01&end=2024-12-31", "handle_id=999999", "start=yesterday",
              "start=2024-03-02&end=2024-03-01", "start=2024-06", "start=2024-060"]
    limits = ["limit=abc", "limit=", "limit=10.0", "limit=%2010%20", "limit=%2B10", "limit=1_0", "limit=010",
              "limit=0", "limit=-5", "limit=1", "limit=100000"]
    if demo:
        common, limits = common[:4] + common[9:11], ["limit=abc", "limit=0", "limit=1", "limit=1_0"]
    if brief:
        common, limits = [q for q in common if "start" in q or "end" in q][:4], []
    for query in common + limits + ["handle_id=%d" % h for h in handles]:
        for route in ("messages", "sentiment", "stats", "word-frequency", "export"):
            unbounded = route in ("stats", "export") and "limit" not in query
            if demo and unbounded and query not in ("", "handle_id=%d" % handles[0]):
                continue  # every message of the archive, once or twice is enough
            targets.append("/api/%s%s" % (route, "?" + query if query else ""))
    if brief:
        return targets + ["/api/contact-timeline?group_by=" + g for g in ("day", "month", "week")]
    for query in ("direction=ALL", "direction=%20sent%20", "direction=received&limit=7", "direction=sideways",
                  "direction=", "direction=both&start=yesterday"):
        targets.append("/api/messages?" + query)
    for query in ("search=%20%20", "top_n=0", "top_n=3&search=zeta", "top_n=-1", "top_n=1_0&search=apple",
                  "search=Stra%C3%9Fe", "search=nothing-matches-this"):
        targets.append("/api/word-frequency?" + query)
    groupings = (None, "day", "Week") if demo else (None, "day", "month", "week", "Week", "year", "")
    extras = ["start=2023-06-01&end=2023-06-30", "handle_id=%d" % handles[0]] if demo else (
        ["", "start=2024-01-01&end=2024-12-31"] + ["handle_id=%d" % h for h in handles[:4]])
    for group_by in groupings:
        for extra in extras:
            parts = ([] if group_by is None else ["group_by=" + group_by]) + ([extra] if extra else [])
            targets.append("/api/contact-timeline" + ("?" + "&".join(parts) if parts else ""))
    targets += ["/api/contact-timeline?start=2024-03-02&end=2024-03-01", "/api/contact-timeline?start=soon"]
    return targets


def main():
    legacy = Legacy(sys.argv[1])
    demo, brief = "demo" in sys.argv[2:], "brief" in sys.argv[2:]
    out = sys.stdout.buffer
    for target in requests(legacy, demo, brief):
        status, headers, body = legacy.answer(target)
        cases.write(out, target, status, headers, body)
    for target in () if brief else ("/api/export?limit=3", "/api/stats?start=yesterday"):
        status, headers, _ = legacy.answer(target)
        cases.write(out, "HEAD " + target, status, headers, b"")
    not_allowed = to_json({"success": False, "error": {
        "code": "method_not_allowed", "message": "This request method is not supported for the API route."}})
    if not brief:
        cases.write(out, "POST /api/quick-stats", 405, [("Content-Type", JSON), ("Allow", "GET")],
                    not_allowed.encode())


if __name__ == "__main__":
    main()
