#!/usr/bin/env python3
"""Checks qzisp-cli program --json output against the production record.

Usage: json_matches_record.py OUTPUT.jsonl RECORD.csv PROGRAMMED [LOT]
Every stdout line must be one JSON object; each cycle object must equal one
record line field for field; the last object is the summary.
"""
import csv
import json
import re
import sys

out_path, record_path, programmed = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(out_path, encoding="utf-8") as f:
    objects = [json.loads(line) for line in f.read().splitlines()]
with open(record_path, newline="", encoding="utf-8") as f:
    rows = list(csv.DictReader(f))

cycles = [o for o in objects if o["type"] == "cycle"]
summary = objects[-1]
assert summary["type"] == "summary", summary
assert [o["type"] for o in objects[:-1]] == ["cycle"] * len(cycles), "summary before a cycle"
assert summary["programmed"] == programmed and summary["ok"] is True, summary
assert len(cycles) == len(rows) == programmed, (len(cycles), len(rows))

def as_row(o):
    row = {k: o[k] for k in ("time", "port", "model", "firmware", "code_crc16", "serial_number",
                             "id", "result", "message", "station", "host", "operator", "version",
                             "sha256", "lot", "code", "record_id")}
    row["seconds"] = "%.2f" % o["seconds"]
    return row

# Who, what and where: ISO 8601 time with its offset, the image's SHA-256,
# a row name of its own.
for r in rows:
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", r["time"]), r["time"]
    assert re.fullmatch(r"[0-9a-f]{64}", r["sha256"]), r["sha256"]
    assert r["station"] and r["host"] and r["operator"] and r["version"], r
assert len({r["record_id"] for r in rows}) == len(rows), rows
if len(sys.argv) > 4:
    assert all(r["lot"] == sys.argv[4] for r in rows), rows

key = lambda r: (r["port"], r["serial_number"])
assert sorted(map(as_row, cycles), key=key) == sorted(rows, key=key), (cycles, rows)
print("ok")
