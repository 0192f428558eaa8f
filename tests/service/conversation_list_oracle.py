#!/usr/bin/env python3
"""An independent, deliberately literal reading of the conversation list,
used only by the tests: prints the JSON body that GET /api/conversations must
answer for the database given as the first argument (no contact names)."""
import json
import re
import sqlite3
import sys
from datetime import datetime, timezone

COCOA_EPOCH = 978307200


def instant(raw):
    """The moment a stored date names, or None: the correctly rounded quotient
    (Python's int / int), then whole seconds and microseconds half to even."""
    if raw is None or (isinstance(raw, (int, float)) and raw == 0):
        return None
    if isinstance(raw, float):
        raw = int(raw)
    elif isinstance(raw, str):
        text = raw.strip()
        body = text[1:] if text[:1] in "+-" else text
        if not body or not all("0" <= c <= "9" for c in body):
            return None
        raw = int(text)
    elif not isinstance(raw, int):
        return None
    seconds = raw / 10**9 + COCOA_EPOCH
    if seconds <= 0:
        return None
    try:
        return datetime.fromtimestamp(seconds, timezone.utc)
    except (OverflowError, OSError, ValueError):
        return None


def shown(moment):
    if moment is None:
        return None
    try:
        return moment.astimezone().replace(tzinfo=None).isoformat()
    except (OverflowError, OSError, ValueError):
        return None


def normalize(address):
    address = address.strip()
    if "@" in address:
        return address.lower()
    digits = "".join(c for c in address if c.isdigit())
    if not digits:
        return address
    return ("+" if address.startswith("+") else "") + digits


def main(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    db.row_factory = sqlite3.Row
    columns = {row[1] for row in db.execute("PRAGMA table_info(message)")}
    tables = {row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    body = "message.attributedBody" if "attributedBody" in columns else "NULL"
    cached = "COALESCE(message.cache_has_attachments, 0)" if "cache_has_attachments" in columns else "0"
    joined = ("EXISTS (SELECT 1 FROM message_attachment_join maj WHERE maj.message_id = message.ROWID)"
              if "message_attachment_join" in tables else "0")
    reaction = "COALESCE(message.associated_message_type, 0)" if "associated_message_type" in columns else "0"
    system = "COALESCE(message.item_type, 0)" if "item_type" in columns else "0"
    condition = (f"{reaction} = 0 AND {system} = 0 AND (COALESCE(message.text, '') != '' OR "
                 f"{body} IS NOT NULL OR {cached} != 0 OR {joined})")
    chats = db.execute(
        "SELECT chat.ROWID AS conversation_id, chat.display_name, chat.style, "
        "COUNT(DISTINCT message.ROWID) AS message_count, "
        "MAX(CASE WHEN typeof(message.date) IN ('integer', 'real') THEN message.date END) AS latest "
        "FROM chat JOIN chat_message_join cmj ON cmj.chat_id = chat.ROWID "
        f"JOIN message ON message.ROWID = cmj.message_id WHERE {condition} "
        "GROUP BY chat.ROWID, chat.display_name, chat.style").fetchall()
    keyed = []
    for chat in chats:
        moment = instant(chat["latest"])
        keyed.append(((moment is not None, moment or datetime.min.replace(tzinfo=timezone.utc),
                       chat["conversation_id"]), chat, moment))
    keyed.sort(key=lambda item: item[0], reverse=True)

    addresses = {}
    for row in db.execute("SELECT chj.chat_id, handle.id FROM chat_handle_join chj "
                          "JOIN handle ON handle.ROWID = chj.handle_id "
                          "WHERE handle.id IS NOT NULL AND handle.id != '' ORDER BY chj.rowid"):
        addresses.setdefault(int(row["chat_id"]), []).append(normalize(row["id"]))

    records = []
    for _, chat, moment in keyed:
        people = addresses.get(chat["conversation_id"], [])
        if chat["display_name"]:
            name, source = chat["display_name"], "chat_display_name"
        elif people:
            name, source = ", ".join(people), "participant_addresses"
        else:
            name, source = "Unknown conversation", "unknown"
        records.append({
            "conversation_id": chat["conversation_id"],
            "display_name": name,
            "display_name_source": source,
            "is_group": chat["style"] == 43 or len(people) > 1,
            "participants": people,
            "participant_summary": ", ".join(people),
            "latest_message_date": shown(moment),
            "message_count": chat["message_count"],
            "message_count_is_estimate": True,
            "capabilities": {"quick_take": True, "activity": True, "language": True, "messages": True},
        })
    text = json.dumps({"success": True, "conversations": records})
    # The service writes U+007F as it is (it is ASCII); Python escapes it.
    sys.stdout.write(re.sub(r"(?<!\\)((?:\\\\)*)\\u007f", "\\1\x7f", text))


if __name__ == "__main__":
    main(sys.argv[1])
