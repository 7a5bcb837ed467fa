#!/usr/bin/env python3
"""Checks qzisp-cli program --json output against the production record.

Usage: json_matches_record.py OUTPUT.jsonl RECORD.csv PROGRAMMED
Every stdout line must be one JSON object; each cycle object must equal one
record line field for field; the last object is the summary.
"""
import csv
import json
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
    return {"time": o["time"], "port": o["port"], "model": o["model"], "firmware": o["firmware"],
            "code_crc16": o["code_crc16"], "serial_number": o["serial_number"], "id": o["id"],
            "result": o["result"], "message": o["message"], "seconds": "%.2f" % o["seconds"]}

key = lambda r: (r["port"], r["serial_number"])
assert sorted(map(as_row, cycles), key=key) == sorted(rows, key=key), (cycles, rows)
print("ok")
