#!/usr/bin/env python3
"""Runs qzisp-cli program on a pseudo-terminal of a given size and checks
what a terminal (pyte) makes of it while the chips are programmed: no row
wider than the terminal, and redrawing in place adds nothing to the
scroll-back.

Usage: terminal_rows_check.py CLI FIRMWARE COLUMNS ROWS PORTS
"""
import fcntl
import os
import re
import struct
import subprocess
import sys
import termios
import unicodedata

import pyte

cli, firmware, columns, rows, ports = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
master, slave = os.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
proc = subprocess.Popen([cli, "program", firmware, "--sim", ports, "--lang", "zh"], stdin=slave, stdout=slave,
                        stderr=subprocess.DEVNULL, close_fds=True)
os.close(slave)
raw = b""
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    raw += chunk
proc.wait()
text = raw.decode("utf-8")

# The run: from the start to the port lines printed once every row is done.
end = re.search(r"\n(COM\d+|/\S+) +\d+ programmed", text)
assert end, text[-2000:]
run = text[: end.start() + 1]
redraws = len(re.findall(r"\x1b\[\d+A", run))
assert redraws >= 10, f"only {redraws} redraws"

def cells(s):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in s)

escape = re.compile(r"\x1b\[[0-9;]*[A-Za-z]|\r")
for line in run.split("\n"):
    shown = escape.sub("", line)
    if shown.startswith("settings:"):
        continue  # the run's settings, printed once as a log line
    assert cells(shown) < columns, f"{cells(shown)} columns: {shown!r}"

screen = pyte.HistoryScreen(columns, rows, history=100000)
stream = pyte.Stream(screen)
stream.feed(run)
# Only the settings line (it wraps) may scroll away; the rows never do.
history = len(screen.history.top)
assert history <= 5, f"{history} lines in the scroll-back after {redraws} redraws"
visible = [l.rstrip() for l in screen.display if l.strip()]
n = int(ports)
if n > rows - 1:
    assert any(re.match(r"\.\.\. \d+ more ports: ", l) for l in visible), visible
assert proc.returncode == 0, proc.returncode
print(f"ok: {redraws} redraws, {history} lines of scroll-back")
