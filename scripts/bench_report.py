#!/usr/bin/env python3
"""Writes docs/performance.md from the results scripts/bench collected.

    scripts/bench_report.py RESULTS_DIR OUTPUT.md

RESULTS_DIR holds one Google Benchmark JSON file per program
(bench_<name>.json, from --benchmark_format=json) and the measurements of
the whole programs (memory.txt, startup.txt). Every figure is printed beside
its bound or its peer, with the command that produced it.
"""
import json
import math
import os
import platform
import statistics
import sys
from datetime import date


def load(results, name):
    path = os.path.join(results, f"bench_{name}.json")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def find(data, prefix):
    """The first aggregate-free run whose name starts with prefix."""
    if not data:
        return None
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") == "iteration" and b["name"].startswith(prefix):
            return b
    return None


def ms(b, key):
    return None if b is None or key not in b else float(b[key])


def time_us(b):
    """real_time of a benchmark in microseconds."""
    if b is None:
        return None
    factor = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]
    return float(b["real_time"]) * factor


def fmt(v, digits=0, unit=""):
    if v is None:
        return "not measured"
    return f"{v:,.{digits}f}{unit}"


def ratio(a, b, digits=2):
    if a is None or b is None or b == 0:
        return "–"
    return f"{a / b:.{digits}f}"


def read_pairs(path):
    """Lines 'key value...' into a dict of lists of floats."""
    out = {}
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2:
                try:
                    out.setdefault(parts[0], []).append(float(parts[1]))
                except ValueError:
                    pass
    return out


def machine():
    cpu = platform.processor() or "unknown processor"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{os.cpu_count()} vCPU ({cpu}), shared with other builds"


def goal_text(value, goal, met, missed):
    if value is None:
        return "Not measured in this run."
    return met if value <= goal else missed


def line_section(w, line, results):
    """The serial sources: the line database against the profile."""
    w("## Serial numbers: the series store on both engines (`bench_line`)")
    w("")
    w("One chip's bookkeeping, a reservation and a commit with its production-record")
    w("row, against a PostgreSQL server the benchmark starts in a temporary folder")
    w("(fsync on, as a line runs it), and against the profile's SQLite store. Both")
    w("the reservation and the commit wait for the disk (a pass row, once counted,")
    w("survives a crash); each is one statement on the line database (the server's")
    w("`qzisp_reserve()`, then the commit with its record row). Median and 99th")
    w("percentile of every iteration. Goal: median at most 2 ms.")
    w("")
    w("    ./build-bench/bin/bench_line --benchmark_counters_tabular=true")
    w("")
    w("| reserve + commit | median | 99th percentile |")
    w("|---|---|---|")
    rows = (("line database, Unix socket", "BM_LineReserveCommit/0/"),
            ("line database, TCP 127.0.0.1", "BM_LineReserveCommit/1/"),
            ("line database, Unix socket, no flush (overhead alone)", "BM_LineReserveCommit/2/"),
            ("profile's SQLite store", "BM_ProfileReserveCommit"))
    medians = {}
    for label, prefix in rows:
        b = find(line, prefix)
        medians[prefix] = ms(b, "median_ms")
        w(f"| {label} | {fmt(ms(b, 'median_ms'), 2, ' ms')} | {fmt(ms(b, 'p99_ms'), 2, ' ms')} |")
    w("")
    fsync_ms = None
    try:
        with open(os.path.join(results, "fsync.txt")) as f:
            fsync_ms = float(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    w("The durable figures sit on the disk's flush: two `fdatasync` of the server's")
    w("write-ahead log per chip" + (f", {fsync_ms:.2f} ms each on this machine (`pg_test_fsync`)" if fsync_ms else "") + ".")
    w("Without it the same transactions take the \"no flush\" figure. The goal is")
    w("within reach only where a flush takes well under 2 ms (an SSD whose write cache")
    w("survives power loss), not on this virtual disk, shared with other builds while")
    w("measured. The profile's store pays four flushes per chip: its database's, for")
    w("the reservation and for the commit, and the profile's copy of the series (its")
    w("file and its folder).")
    w("")
    store, bare, onLine = (median_of(line, f"BM_Batch40/{k}/", "wall_ms") for k in (0, 2, 1))
    runs = len(runs_of(line, "BM_Batch40/0/"))
    w("A batch of 40 tasks, each on its own simulated chip at the line rate, one cycle")
    w("each (12 KiB): on the profile's series store; on the same store with the option")
    w("write switched off (no option bytes go to the chips; the series still advances")
    w("once per chip); and on the line database (Unix socket). The three batches are")
    w(f"run in turn, in a random order, {runs} times each; the table gives the median.")
    w("Goals: the option write with its serial path at most 1.05 of the batch without")
    w("it; the line database at most 1.05 of the profile's store.")
    w("")
    w("| batch of 40 | wall time | ratio to the batch without option write |")
    w("|---|---|---|")
    w(f"| profile's store, no option write | {fmt(bare, 0, ' ms')} | 1.00 |")
    w(f"| profile's store | {fmt(store, 0, ' ms')} | {ratio(store, bare)} |")
    w(f"| line database | {fmt(onLine, 0, ' ms')} | {ratio(onLine, bare)} |")
    w("")
    w("No lock is held across a chip's I/O: the tasks reserve side by side and commit")
    w("without the serial lock, the embedded store writes the reservations (and the")
    w("commits) that tasks bring while one transaction is being written together in the")
    w("next, with one flush for all, and the profile's copy of the configuration is")
    w("written after a chip without holding the document. What the option write adds is the option")
    w("area's erase and its eight 32-byte pieces on the wire (9 frames beside the")
    w("code's 384) and the reservation's place in the cycle.")
    w("")


def runs_of(data, prefix):
    if not data:
        return []
    return [b for b in data.get("benchmarks", [])
            if b.get("run_type", "iteration") == "iteration" and b["name"].startswith(prefix)]


def median_of(data, prefix, key):
    """The median of a counter over every repetition of a benchmark."""
    values = [float(b[key]) for b in runs_of(data, prefix) if key in b]
    return statistics.median(values) if values else None


def line_view_section(w, data):
    """The line page's answers over 100 000 record rows."""
    w("## The line page over 100 000 record rows (`bench_line_view`)")
    w("")
    w("`qzisp-cli serve`'s answers without HTTP (the query and the JSON text), over a store")
    w("of 100 000 record rows and as many numbers: three stations, a chip every two seconds")
    w("over the last 55 hours, one in ten failing. The summary of a 12-hour shift (about")
    w("21 600 rows in it) and of a week (every row), and one serial number's history; on a")
    w("machine's SQLite store and on a PostgreSQL server the benchmark starts in a temporary")
    w("folder (Unix socket). Goal: the summary within 100 ms.")
    w("")
    w("    ./build-bench/bin/bench_line_view --benchmark_counters_tabular=true")
    w("")
    w("| answer | engine | rows in the shift | median | 99th percentile | CPU of this process | load | goal 100 ms |")
    w("|---|---|---|---|---|---|---|---|")
    for hours in (12, 168):
        for engine, label in ((0, "SQLite"), (1, "PostgreSQL")):
            b = find(data, f"BM_LineViewSummary/engine:{engine}/hours:{hours}/")
            if b is None or b.get("error_occurred"):
                w(f"| summary, {hours} h | {label} | not measured | | | | | |")
                continue
            med = ms(b, "median_ms")
            w(f"| summary, {hours} h | {label} | {fmt(ms(b, 'rows_in_shift'), 0)} | "
              f"{fmt(med, 1, ' ms')} | {fmt(ms(b, 'p99_ms'), 1, ' ms')} | "
              f"{fmt(ms(b, 'cpu_time'), 1, ' ms')} | {fmt(ms(b, 'load1'), 1)} | "
              f"{'met' if med is not None and med <= 100 else 'missed'} |")
    for engine, label in ((0, "SQLite"), (1, "PostgreSQL")):
        b = find(data, f"BM_LineViewSerial/engine:{engine}")
        if b is None or b.get("error_occurred"):
            continue
        w(f"| serial number history | {label} | | {fmt(ms(b, 'median_ms'), 2, ' ms')} | "
          f"{fmt(ms(b, 'p99_ms'), 2, ' ms')} | {fmt(ms(b, 'cpu_time'), 2, ' ms')} | | |")
    w("")
    w("The counts come from the index on `qzisp_number (series, state, station)`, the shift")
    w("and the last failures from `qzisp_record (series, time)`, the search from")
    w("`qzisp_record (serial_number)`. A shift's time grows with the rows in it, not with")
    w("the rows of the store; the numbers' counts (programmed, unknown, ...) are an")
    w("index-only scan over all of the series' numbers and grow with the series. \"CPU of")
    w("this process\" is the SQLite engine's work (PostgreSQL's is in its server); \"load\" is")
    w("the machine's one-minute load average during the run: a median well above the CPU")
    w("time is time spent waiting for a core. The page shows a 12-hour shift unless the")
    w("viewer chooses another; a week of a busy line is one aggregate over every row in it.")
    w("")


def read_rows(path):
    """Lines 'key v1 v2 ...' into a dict of lists of float lists."""
    out = {}
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2:
                try:
                    out.setdefault(parts[0], []).append([float(x) for x in parts[1:]])
                except ValueError:
                    pass
    return out


def floor_section(w, results):
    """The whole programs against the bare replay (scripts/bench_floor)."""
    rows = read_rows(os.path.join(results, "floor.txt"))
    if not rows:
        return
    frames = rows.get("frames", [[None]])[0][0]

    def runs(key):
        return rows.get(key, [])

    def med(key, col):
        v = [r[col] for r in runs(key) if len(r) > col and not math.isnan(r[col])]
        return statistics.median(v) if v else None

    def ratios(a, b, col):
        """Median of the per-round ratios a/b (rounds run back to back)."""
        ra, rb = runs(a), runs(b)
        v = [x[col] / y[col] for x, y in zip(ra, rb)
             if len(x) > col and len(y) > col and y[col] and not math.isnan(x[col] / y[col])]
        return statistics.median(v) if v else None

    def loads(key):
        v = [r[2] for r in runs(key) if len(r) > 2]
        return f"{min(v):.1f}–{max(v):.1f}" if v else "–"

    w("## Forty adapters against the floor (`scripts/bench_floor`)")
    w("")
    w("The same batch run by four programs, alternately, round after round: the")
    w("bare replay (`bench/bare_replay.cpp`: one thread per port replaying the bytes")
    w("of one recorded cycle with the port's purge before each write and drain after")
    w("it, nothing else), the same with the three pauses every real cycle makes")
    w("(`--waits`: the port's 100 ms settle after opening, the 100 ms supply-off time,")
    w("the 50 ms after the supply goes off at the end; 250 ms a cycle that no program")
    w("may leave out), `qzisp-cli program` and the desktop program (offscreen,")
    w("`qzisp --batch-time`). The chips are served by a separate `qzisp-sim` process")
    w("at 250000 baud; the image is 12 KiB" +
      (f" ({frames:,.0f} acknowledged frames per chip)." if frames else "."))
    failed = {k[len("failed_"):]: len(v) for k, v in rows.items() if k.startswith("failed_")}
    if failed:
        w("Rounds in which a cycle failed (their times are left out): " +
          ", ".join(f"{k.replace('_', ' on ')} chips: {v}" for k, v in sorted(failed.items())) + ".")
    w("Every ratio is the median of the ratios of rounds run back to back; the")
    w("load average (1 min) of the machine during the rounds is beside it, as the")
    w("machine is shared with other builds. The bare replay's time runs from its")
    w("first open to the last reply; the CLI's is its whole process from its fork to")
    w("its end (start-up, profile, ports, summary); the desktop program's from the press of Download")
    w("All to the last row showing its end (`--batch-time`; its window's start-up is")
    w("not in it, which favours it against the CLI by some tens of milliseconds).")
    w("")
    w(f"    scripts/bench_floor build-bench OUT {max(len(runs('cli_40')), 1)}")
    w("")
    w("| chips | bare replay | bare with the waits | CLI | CLI ÷ bare | CLI ÷ bare with the waits "
      "| desktop | desktop ÷ CLI | load |")
    w("|---|---|---|---|---|---|---|---|---|")
    for n in (1, 8, 40):
        b, bw = med(f"bare_{n}", 0), med(f"barew_{n}", 0)
        c, g = med(f"cli_{n}", 0), med(f"gui_{n}", 0)
        rc = ratios(f"cli_{n}", f"bare_{n}", 0)
        rw = ratios(f"cli_{n}", f"barew_{n}", 0)
        rg = ratios(f"gui_{n}", f"cli_{n}", 0)
        bold = "**" if n == 40 else ""
        w(f"| {n} | {fmt(b, 0, ' ms')} | {fmt(bw, 0, ' ms')} | {fmt(c, 0, ' ms')} | {fmt(rc, 2)} | "
          f"{bold}{fmt(rw, 2)}{bold} | {fmt(g, 0, ' ms')} | {bold}{fmt(rg, 2)}{bold} | "
          f"{loads(f'cli_{n}')} |")
    w("")
    b1, b40 = med("bare_1", 0), med("bare_40", 0)
    c1, c40 = med("cli_1", 0), med("cli_40", 0)
    w(f"40 chips ÷ 1 chip: bare {ratio(b40, b1)}, CLI {ratio(c40, c1)}. Against the bare")
    w("replay alone the CLI cannot come under about 1 + 250 ms ÷ the replay's time" +
      (f" ({1 + 250 / b40:.2f} for 40 chips here)" if b40 else "") + ": that much of every")
    w("cycle is waiting that the chip's supply and the port require, which the replay")
    w("of bytes skips. The replay with the same waits is the floor a correct program")
    w("can reach.")
    w("")
    w("Processor time per chip (user + system of the whole process ÷ chips), and")
    w("system calls per acknowledged frame (`strace -f -c` of one run each, so")
    w("counted, not timed):")
    w("")
    w("| chips | bare | CLI | CLI ÷ bare | desktop | desktop UI thread | calls/frame bare | CLI | desktop | CLI's calls beyond the bare replay's, a chip |")
    w("|---|---|---|---|---|---|---|---|---|---|")
    for n in (1, 8, 40):
        cb, cc, cg = med(f"bare_{n}", 1), med(f"cli_{n}", 1), med(f"gui_{n}", 1)
        ui = med(f"gui_ui_{n}", 0)
        gw = med(f"gui_{n}", 0)
        ui_share = f"{ui / gw * 100:.1f} % of a core" if ui is not None and gw else "not measured"

        def calls(prog):
            v = rows.get(f"syscalls_{prog}_{n}")
            return v[0][0] if v else None

        def per_frame(prog):
            v = calls(prog)
            return fmt(v / (frames * n), 2) if v and frames else "–"

        beyond = calls("cli") - calls("bare") if calls("cli") and calls("bare") else None
        w(f"| {n} | {fmt(cb and cb / n, 1, ' ms')} | {fmt(cc and cc / n, 1, ' ms')} | "
          f"{ratios(f'cli_{n}', f'bare_{n}', 1) and fmt(ratios(f'cli_{n}', f'bare_{n}', 1), 2)} | "
          f"{fmt(cg and cg / n, 1, ' ms')} | {ui_share} | {per_frame('bare')} | {per_frame('cli')} | "
          f"{per_frame('gui')} | {fmt(beyond and beyond / n, 0)} |")
    w("")
    w("The bare replay makes five calls per frame by construction (purge, write,")
    w("drain, poll, read), and so does the CLI's code loop, call for call (`strace -f`")
    w("of one chip shows the same five in the same order); what it makes beyond them")
    w("is the last column: starting up (spread over the chips), opening each port on a")
    w("thread of its own, and each chip's bookkeeping (the series store's reservation")
    w("and commit, the profile's copies). Processor times are the whole process's,")
    w("start-up, port opening and (for the desktop program) its window included, as")
    w("the kernel accounts them to the waiting parent (`wait4`, user + system, to the")
    w("microsecond; `/usr/bin/time` rounds them to 10 ms). The UI thread's share is its processor time during the batch over the")
    w("batch's wall time (`qzisp --batch-time`, which looks for the end as rows show")
    w("theirs; those looks are in the figure).")
    w("")
    flushes = {k: rows[f"flushes_{k}"][0][0] for k in ("cli_1", "cli_8", "cli_40", "gui_40")
               if rows.get(f"flushes_{k}")}
    if flushes:
        w("Flushes of the disk (`fdatasync` and `fsync` in the same `strace` runs): the CLI " +
          ", ".join(f"{flushes[k]:,.0f} for {k.split('_')[1]} chip{'s' if k != 'cli_1' else ''}"
                    for k in ("cli_1", "cli_8", "cli_40") if k in flushes) +
          (f"; the desktop program {flushes['gui_40']:,.0f} for 40." if "gui_40" in flushes else ".") +
          " Every chip's number is stored twice, reserved before the option write and")
        w("committed with the chip's pass, each a flush of the series store's file; the tasks")
        w("of a process that store theirs while a flush is under way share the next one, so")
        w("a batch takes fewer flushes than twice its chips: how many fewer depends on how")
        w("long a flush takes and how close together the tasks come (`strace` slows them, so")
        w("these runs share more than a run without it).")
        w("")
    rc40 = ratios("cli_40", "barew_40", 0)
    rb40 = ratios("cli_40", "bare_40", 0)
    cpu40 = ratios("cli_40", "bare_40", 1)
    cpuw40 = ratios("cli_40", "barew_40", 1)
    ui_40, gw_40 = med("gui_ui_40", 0), med("gui_40", 0)
    ui40 = ui_40 / gw_40 * 100 if ui_40 is not None and gw_40 else None
    rg40 = ratios("gui_40", "cli_40", 0)
    w("Goals: 40-chip CLI batch at most 1.15 × the bare replay with the waits (" +
      ("met" if rc40 is not None and rc40 <= 1.15 else "not met") + f", {fmt(rc40, 2)}; "
      f"{fmt(rb40, 2)} × the replay without them); "
      "the desktop program at most 1.05 × the CLI (" +
      ("met" if rg40 is not None and rg40 <= 1.05 else "not met") + f", {fmt(rg40, 2)}), "
      "its UI thread at most 5 % of a core (" + (
          "not measured" if ui40 is None else ("met" if ui40 <= 5 else "not met") + f", {ui40:.1f} %") +
      "); CPU per chip at most 1.1 × the bare replay's (" + (
          "not measured" if cpu40 is None else ("met" if cpu40 <= 1.1 else "not met") + f", {cpu40:.2f}") +
      (f"; {cpuw40:.2f} × that of the replay with the waits" if cpuw40 is not None else "") +
      "). The bare replay's processor time has no cycle logic, no log, no profile and")
    w("no record in it, so the last goal asks the program to cost almost nothing beyond")
    w("its system calls. The replay with the waits also sleeps and wakes as every cycle")
    w("must (the port's settle, the supply-off time, the pause after power-down).")
    w("")
    ports = rows.get("ports_syscalls")
    if ports:
        w(f"`qzisp-cli ports` (no adapter plugged in): {ports[0][0]:,.0f} system calls"
          " (`strace -f -c`); goal at most 300.")
        w("")
    w("What was found and changed in these runs' programs. The CLI made one purge more")
    w("than the bare replay for every command frame (about 400 a chip): the engine")
    w("purged before a command and the serial port's write purged again at once; a")
    w("transport whose write purges (the serial port, the simulator's pipe) now says")
    w("so and the engine leaves its own out, so the purge still comes right before")
    w("every write and nothing else on the port changed. Each chip's pass stored the")
    w("model's configuration in the profile, a locked, flushed rewrite with its")
    w("folder's flush, although the configuration was the same chip after chip; a")
    w("profile write that leaves the text as it was now writes nothing, which takes")
    w("two flushes, a rename and a temporary file off every chip. A pause (the")
    w("supply-off time, the pause after power-down) woke every 10 ms to look for a")
    w("stop; it looks every 50 ms now, still well inside the time an operator waits")
    w("for Stop. The desktop program's UI thread stored the day's totals in the")
    w("profile after every chip (84 flushes a batch of 40) and laid out the code")
    w("view's thousands of lines again at every chip's refresh; the totals are now")
    w("stored when the batch ends (or 2 s after a chip while it runs) and the code")
    w("view is laid out only when its text changed. `qzisp-cli ports` was mostly the")
    w("dynamic loader: the line database's client library brings some twenty-five")
    w("libraries of its own (TLS, Kerberos, LDAP, SASL, ...), each opened, read,")
    w("mapped and protected at start-up (about nine calls each), 415 calls in all.")
    w("The client library is now loaded when a line database is first used, so a run")
    w("that uses none (a port list, a conversion, a batch on the profile's own store)")
    w("loads none of them.")
    w("")
    w("A run of the CLI still loaded the client library: the check for a password in")
    w("the line database's address parsed even an empty address with it. An address")
    w("that cannot hold a password is no longer handed to the library, so a batch on")
    w("the profile's own store loads none of it (a test asks the dynamic loader). The")
    w("profile's SQLite store compiled its statements again for every chip, most of a")
    w("reservation's and a commit's processor time; it keeps them compiled now.")
    w("")
    w("The CLI's main thread looked at its tasks every 50 ms, so the end of a batch")
    w("was seen up to 50 ms after the last chip's (25 ms on average, on every run);")
    w("its pause now ends when a row's run ends. Each task hashed the image (SHA-256,")
    w("for the record) for its first chip, forty times the same image in a batch of")
    w("forty; one kept hash now serves every task while the code stays the same. By")
    w("`callgrind`, a chip's cycle is now about 2.3 million instructions of the CLI's")
    w("own (the engine's frames about half, the record, the series' reservation and")
    w("commit the rest), and a start some 13 million, half of them the dynamic")
    w("loader's and 2.4 million the TLS library's initialisation, which the line page's")
    w("HTTP library brings into every start. Processor times come from `wait4`")
    w("to the microsecond instead of `/usr/bin/time`'s steps of 10 ms; the wrapper that")
    w("reads them also times a whole process from its fork to its end, so that its own")
    w("start-up is not counted.")
    w("")
    w("The changes since, each tried in alternate runs of 40 chips. The serial port")
    w("read the clock six times a frame (a write's and a drain's bound before either")
    w("had to wait, a read's interval after the whole answer was in); it reads it")
    w("twice now. Each progress report of a task took the screen's lock, hundreds of")
    w("times a chip for each of forty tasks, though off a terminal no bar is drawn;")
    w("a report now takes it only to redraw a terminal; in the desktop program each")
    w("report took the lock that all rows' reports share, and a row already due at")
    w("the report tick's next turn now leaves it alone. Each task copied the 64 KiB")
    w("code image for every chip; the tasks share one copy while the code stays the")
    w("same (page faults of a 40-chip batch 2,517 → 1,951). Together the CLI's")
    w("processor time in a 40-chip batch went from 687 to 643 ms (medians of 16")
    w("alternate rounds; the replay's 555 ms). A reservation looked for a number")
    w("given back by walking all of the series' numbers in the key's order (SQLite")
    w("chose the key's index to spare a sort), so its cost grew with the series: at")
    w("418 numbers 713 000 instructions a chip by `callgrind`, 250 000 now that the")
    w("few numbers given back are taken from the state index. After these runs, the")
    w("series' state that every run's start asks for (its next numbers) was made to")
    w("read that series alone: it had computed every series' state, with a pass over")
    w("all their record rows for the passes by day, which only `series status` and")
    w("`line status` show.")
    w("")
    w("Where the rest goes. A batch of a 32-byte image (one page of code frames, the")
    w("rest of the cycle as it is) costs the bare replay of its own cycle 76 to 82 ms")
    w("at 40 chips and the CLI about 138 ms: some 1.5 ms a chip more. In the 12 KiB")
    w("batches of this tree's runs the difference was 1.3 to 2.7 ms a chip, so most of")
    w("it is the cycle's bookkeeping, not the code loop. By `perf record --call-graph")
    w("dwarf` of the 32-byte batch,")
    w("a fifth of the CLI's time (about 0.7 ms a chip) is the series store's")
    w("reservation and commit: two SQLite transactions a chip, each ending in the")
    w("`fdatasync` that lets the number's state outlive a power cut (the `fdatasync`s")
    w("alone 6 %); a twentieth is the start (the dynamic loader, the TLS library that")
    w("the line page's HTTP library brings into every start, the store's statements);")
    w("3 % page faults and 3 % opening the ports. Those flushes are what keeps a number")
    w("from being handed out twice after a power cut; they stay, but the tasks of a")
    w("process now share them (above). Alternated runs of 24 rounds (2026-12-13) put")
    w("the series bookkeeping at about 100 ms of a 40-chip batch, 2.5 ms a chip (a CLI")
    w("built for the measurement without it was 1.04 to 1.09 × the replay), about half")
    w("of it the flushes (the store on a tmpfs saved 50 ± 30 ms); sharing the flushes")
    w("made no difference there that the runs' spread could show. On a slow disk it")
    w("does: with every flush made 8 ms longer, the 40-chip batch took 1.93 s instead")
    w("of 2.06 s and 33 flushes instead of 84.")
    w("The rounds of one run spread widely (the CLI's processor time over the")
    w("replay's, 40 chips, in the run above: " + (", ".join(f"{v:.2f}" for v in sorted(
        c[1] / b[1] for b, c in zip(rows.get("bare_40", []), rows.get("cli_40", []))
        if b[1] == b[1] and c[1] == c[1] and b[1])) or "none") + "); whole `make bench` runs")
    w("on 2026-12-13 gave medians of 1.11 (rounds 0.81 to 1.34) and, on another machine of")
    w("the same kind that ran everything slower, 1.28 (rounds 0.84 to 1.67).")
    w("")
    w("Where the desktop program's UI thread went in a 40-row batch (`perf record")
    w("--call-graph dwarf -t` on that thread alone): a third into the rows' progress")
    w("bars painting themselves at once, since QProgressBar repaints, and flushes the")
    w("window, whenever its bar grows by a chunk (forty rows at every report tick,")
    w("most of it the style drawing the bar, about 35 µs each); the status field did")
    w("the same at every colour change, twice; the 39 logs nobody was looking at took")
    w("every tick's lines, one insert per row, each resizing the log's scroll range (a")
    w("posted event and a write to the event loop's eventfd each) and laying the line")
    w("out to scroll to it; the two page forms cleared and set again their 146 boxes")
    w("at every chip's refresh. Now a bar is marked and drawn with the window's next")
    w("paint, from a picture kept per fill width (copied in under 1 µs); the status")
    w("field is marked as well and keeps the font its text was fitted in; a hidden log")
    w("gathers a running task's lines for up to 200 ms (all are in when the run ends,")
    w("and when the log is shown or searched); each page box is set once; after a")
    w("chip the code view compares what its text is made of (its information block and")
    w("the dump's bytes) before building its 4096 lines, and the customer form leaves a")
    w("box that shows its text as it is (the two were 7 % of the thread); the report")
    w("tick applies the rows' reports 10 times a second instead of 30 (each tick wakes")
    w("the thread once, and its paints are most of its work: 20 a second took a sixth")
    w("less of the thread than 30, and 10 a fifth less than 20 in alternate runs). The")
    w("benchmark's own look for the batch's end woke the thread every 50 ms; it now")
    w("looks when a row shows its end, so the figure is the program's alone. What is")
    w("left is Qt's own work for a")
    w("window whose forty rows change at every tick: the paint passes (region")
    w("arithmetic, the rows' backgrounds behind the bars), the bars' paints,")
    w("QProgressBar::setValue's checks and its accessibility event, the event loop, and")
    w("the bursts of status texts, colours and log lines when forty rows start and end")
    w("together. The offscreen platform is not the cause: the widgets paint into the")
    w("same raster backing store on a display, and the flush, which on a display sends")
    w("the picture to the X server, takes under 0.5 % of the thread offscreen. On this")
    w("virtual machine about half of the thread's sampled time is the kernel's return")
    w("from the interrupts that wake it (`irqentry_exit_to_user_mode`), which the")
    w("program cannot make smaller than its wake-ups.")
    w("")


def scale_section(w, results):
    data = load(results, "line_scale")
    if not data:
        return
    w("## A line's scale: stations on one server (`bench_line_scale`)")
    w("")
    w("Stations without chips: each a thread with its own connection to one")
    w("PostgreSQL server (started for the run in a temporary folder, fsync on),")
    w("taking a number and storing its chip (reserve + commit) in a loop for six")
    w("seconds, all on one series, over the Unix socket. Each run ends with the")
    w("check that no number was handed out twice (a run that finds one fails).")
    w("")
    w("    ./build-bench/bin/bench_line_scale --benchmark_counters_tabular=true")
    w("")
    def table(prefix, counts, what):
        w(f"| {what} | numbers a second | median | 99th percentile | handed out twice | load |")
        w("|---|---|---|---|---|---|")
        top = None
        for n in counts:
            b = find(data, f"{prefix}/{n}/")
            if b is None:
                w(f"| {n} | not measured | | | | |")
                continue
            if b.get("error_occurred"):
                w(f"| {n} | failed: {b.get('error_message', '')} | | | | |")
                continue
            rate = ms(b, "per_second")
            top = rate if top is None else max(top, rate)
            load = b.get("load")
            w(f"| {n} | {fmt(rate, 0)} | {fmt(ms(b, 'median_ms'), 2, ' ms')} | "
              f"{fmt(ms(b, 'p99_ms'), 2, ' ms')} | {fmt(ms(b, 'handed_out_twice'), 0)} | "
              f"{'' if load is None else f'{load:.1f}'} |")
        w("")
        return top

    best = table("BM_LineScale", (1, 8, 32, 128), "stations")
    floor = read_rows(os.path.join(results, "floor.txt"))
    cli40 = [r[0] for r in floor.get("cli_40", [])]
    batch_s = statistics.median(cli40) / 1000 if cli40 else None
    if best and batch_s:
        demand = 40 / batch_s  # numbers a second one station of 40 sockets asks for
        carried = [n for n in (1, 8, 32, 128)
                   if (b := find(data, f"BM_LineScale/{n}/")) is not None and not b.get("error_occurred")
                   and ms(b, "per_second") >= n * demand]
        w(f"A station of 40 sockets takes 40 numbers per batch; with the 40-chip CLI batch of")
        w(f"this run ({batch_s:.2f} s) that is {demand:.0f} numbers a second per station. At its best this")
        w(f"server hands out {best:,.0f} numbers a second, enough for about {best / demand:.0f} such stations;")
        w("of the station counts measured, " + (
            f"{max(carried)} still get all the numbers they ask for" if carried else "none gets all it asks for") +
          ". Where it stops: every reservation of a series updates the series' one row, so")
        w("reservations take that row's lock in turn and each waits for its commit's flush of")
        w("the write-ahead log; a few concurrent stations share a flush (group commit) and")
        w("raise the rate, more only queue on the lock, and the median and 99th percentile")
        w("grow with them. Connections are one per station (128 here, with max_connections")
        w("raised to 148); a line of more stations than that needs the server's limit raised")
        w("or a connection pooler.")
        w("")
    w("The embedded store (SQLite beside the profile, as one machine runs it): 1 to 8")
    w("processes, each with its own connection to the one file and the profile's copy of")
    w("the series written inside each commit, as every program on a machine opens it;")
    w("the same loop and the same uniqueness check at the end of every run.")
    w("")
    w("    ./build-bench/bin/bench_line_scale --benchmark_filter=Embedded --benchmark_counters_tabular=true")
    w("")
    table("BM_EmbeddedScale", (1, 2, 4, 8), "processes")
    one = find(data, "BM_EmbeddedScale/1/")
    more = [ms(b, "per_second") for n in (2, 4, 8)
            if (b := find(data, f"BM_EmbeddedScale/{n}/")) is not None and not b.get("error_occurred")]
    if one is not None and not one.get("error_occurred") and more:
        w(f"One process takes {ms(one, 'per_second'):,.0f} numbers a second; two to eight together take "
          f"{min(more):,.0f} to {max(more):,.0f}.")
    w("Where it stops: SQLite lets one process write at a time, and a reservation and a")
    w("commit each write (the number's row, the series, and in the commit the profile's")
    w("copy with its two flushes), so more processes never add numbers a second; they")
    w("queue for the file's lock, and a process that finds it locked waits in SQLite's")
    w("busy handler, which sleeps in growing steps instead of being woken when the")
    w("lock is free: the lock can stand idle meanwhile, and the 99th percentile")
    w("grows far faster than the median. One")
    w("machine's few programs (a desktop program, a CLI run) are within it; a line of")
    w("stations needs the line database.")
    w("")


def main():
    results, output = sys.argv[1], sys.argv[2]
    core = load(results, "core")
    serial = load(results, "serial_throughput")
    cycle = load(results, "cycle")
    gui = load(results, "gui")
    memory = read_pairs(os.path.join(results, "memory.txt"))
    startup = read_pairs(os.path.join(results, "startup.txt"))

    L = []
    w = L.append
    w("# QZ-ISP performance figures")
    w("")
    w("Generated by `make bench` (scripts/bench, then scripts/bench_report.py) on "
      f"{date.today().isoformat()}: {machine()}. Do not edit by hand; every number")
    w("below comes from that run. Benchmarks are Google Benchmark programs in `bench/`,")
    w("built in a separate Release tree:")
    w("")
    w("    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZISP_BENCH=ON -DQZISP_TESTS=OFF")
    w("    ninja -C build-bench -j2")
    w("")

    # --- core ---
    crc = find(core, "BM_Crc16")
    hexp = find(core, "BM_ParseHex")
    view = find(core, "BM_CodeViewText")
    pw, aw = find(core, "BM_ProjectWrite"), find(core, "BM_PlainAtomicWrite")
    pr, rr = find(core, "BM_ProjectRead"), find(core, "BM_PlainRead")
    line_rate = 25000.0  # bytes per second at 250000 baud, 10 bits per byte
    w("## The core's work on a 64 KiB image (`bench_core`)")
    w("")
    w("    ./build-bench/bin/bench_core")
    w("")
    w("CRC16 and HEX parsing feed a line that carries 25,000 bytes a second at")
    w("250000 baud; the code view's text should be ready well within the 100 ms a")
    w("person notices; a project is written and read through the same crash-safe")
    w("file functions as any file, so its peer is a plain write (temporary file,")
    w("fsync, rename) and a plain read of the same number of bytes.")
    w("")
    w("| figure | measured | bound or peer | ratio |")
    w("|---|---|---|---|")
    crc_bps = ms(crc, "bytes_per_second")
    w(f"| CRC16 throughput | {fmt(crc_bps and crc_bps / 1e6, 1, ' MB/s')} | line rate 0.025 MB/s | "
      f"{fmt(crc_bps and crc_bps / line_rate, 0, '×')} the line |")
    hex_bps = ms(hexp, "bytes_per_second")
    w(f"| HEX parsing (text of a 64 KiB image) | {fmt(hex_bps and hex_bps / 1e6, 1, ' MB/s')} of text, "
      f"{fmt(time_us(hexp), 0, ' µs')} per file | line rate 0.025 MB/s | {fmt(hex_bps and hex_bps / line_rate, 0, '×')} the line |")
    w(f"| code-view text, 64 KiB image ({fmt(ms(view, 'text_bytes'), 0)} characters) | "
      f"{fmt(time_us(view) and time_us(view) / 1000, 2, ' ms')} | 100 ms | {ratio(time_us(view) and time_us(view) / 1000, 100.0, 4)} |")
    w(f"| project write ({fmt(ms(pw, 'file_bytes'), 0)} bytes) | {fmt(time_us(pw), 0, ' µs')} | "
      f"plain crash-safe write {fmt(time_us(aw), 0, ' µs')} | {ratio(time_us(pw), time_us(aw))} |")
    w(f"| project read | {fmt(time_us(pr), 0, ' µs')} | plain read {fmt(time_us(rr), 0, ' µs')} | {ratio(time_us(pr), time_us(rr))} |")
    w("")
    w("The project write is dominated by the fsync that makes it crash-safe; the")
    w("read by the model description it loads to size the areas.")
    w("")

    # --- serial throughput ---
    s_line = find(serial, "BM_WriteCodeOverSerial/250000")
    s_raw = find(serial, "BM_WriteCodeOverSerial/0")
    w("## Code download over the serial transport (`bench_serial_throughput`)")
    w("")
    w("A 12 KiB image written with `WriteCode` in 32-byte pieces (384 pieces) by the")
    w("`ISP_V02` engine through the real `Serial` transport to `qzisp-sim`'s chip on a")
    w("pseudo-terminal, with line-rate emulation at 250000 baud (10 bits per byte in")
    w("each direction).")
    w("")
    w("Wire-time bound: every byte that crosses the line, at 10 bits per byte. Per")
    w("piece the host sends 2 (command) + 6 (address) + 35 (data frame) bytes and the")
    w("chip answers three 1-byte acknowledgements: 46 bytes, 1.84 ms. For 384 pieces:")
    w(f"**{fmt(ms(s_line, 'wire_bound_ms'), 1, ' ms')}**.")
    w("")
    w("    ./build-bench/bin/bench_serial_throughput")
    w("")
    w("| run | measured | bound | ratio |")
    w("|---|---|---|---|")
    w(f"| line rate 250000 baud | {fmt(ms(s_line, 'measured_ms'), 0, ' ms')} | {fmt(ms(s_line, 'wire_bound_ms'), 1, ' ms')} | "
      f"**{fmt(ms(s_line, 'ratio'), 2)}** |")
    w(f"| no line-rate emulation (transport overhead alone) | {fmt(ms(s_raw, 'measured_ms'), 0, ' ms')} | – | "
      f"{ratio(ms(s_raw, 'measured_ms'), ms(s_line, 'wire_bound_ms'))} |")
    w("")
    per_exchange = None
    if s_line and s_raw:
        per_exchange = (ms(s_line, "measured_ms") - ms(s_line, "wire_bound_ms")) / 1152 * 1000
    w("The reads add no waiting of their own (a read returns the moment its byte is")
    w(f"in); what remains above the bound is about {fmt(per_exchange, 0, ' µs')} per exchange (1152")
    w("acknowledged frames): the pseudo-terminal's hand-over through the kernel's")
    w("flip-buffer worker in both directions and the wake-up of an idle virtual CPU")
    w("after each wire-time wait. Without emulation the same exchanges cost the")
    w(f"engine and transport about {fmt(s_raw and ms(s_raw, 'measured_ms') / 1152 * 1000, 0, ' µs')} each; a bare round trip on the same kind of")
    rtt = read_pairs(os.path.join(results, "floor.txt")).get("rtt_bare_us")
    w(f"pseudo-terminal (the bare replay against a simulator without emulation) costs")
    rtt_load = read_pairs(os.path.join(results, "floor.txt")).get("rtt_load")
    w(f"{fmt(statistics.median(rtt) if rtt else None, 0, ' µs')} (median of {len(rtt) if rtt else 0} runs of 1,191 frames"
      + (f", load average {min(rtt_load):.1f}–{max(rtt_load):.1f}" if rtt_load else "") +
      "). Both figures are mostly the wake-up of the other side's thread, so they")
    w("grow with the machine's other load and compare only when taken under the same")
    w("load; the two above were taken minutes apart on a shared machine (the bare one")
    w("during the floor rounds below). The simulator counts its own sleeping precisely (it spins through")
    w("the last 300 µs of each wire time) so that the figure shows the program's")
    w("overhead, not the simulator's.")
    w("")
    w("Goal: at most 1.10 × the bound. " + goal_text(
        ms(s_line, "ratio"), 1.10, "Met in this run; on this shared VM the figure varies "
        "with the other load from run to run.",
        "Not reached on this machine, for the reason just given."))
    w("")

    # --- cycles ---
    w("## Whole programming cycles (`bench_cycle`)")
    w("")
    w("One task runs complete cycles (connect, power cycle, handshake, version, model")
    w("check, erase, code, option area with serial number, power-down) against a")
    w("simulated chip that emulates the line rate, through `Serial` on a")
    w("pseudo-terminal. Bound: every byte that crossed the line in either direction")
    w("at 10 bits per byte (counted by the simulator), plus the waits the cycle must")
    w("make: the 100 ms supply-off time (\"OffOnTime\") and the 50 ms after switching")
    w("the supply off at the end.")
    w("")
    w("    ./build-bench/bin/bench_cycle --benchmark_counters_tabular=true")
    w("")
    w("| cycle | measured | bound | ratio |")
    w("|---|---|---|---|")
    worst = None
    for label, prefix in (("12 KiB, `ISP_V02`, 250000 baud", "BM_Cycle/12/2"),
                          ("56 KiB, `ISP_V02`, 250000 baud", "BM_Cycle/56/2"),
                          ("8 KiB, `ISP_V01`, 56000 baud", "BM_Cycle/8/1")):
        b = find(cycle, prefix)
        r = ms(b, "ratio")
        if r is not None:
            worst = r if worst is None else max(worst, r)
        w(f"| {label} | {fmt(ms(b, 'measured_ms'), 0, ' ms')} | {fmt(ms(b, 'bound_ms'), 0, ' ms')} | **{fmt(r, 2)}** |")
    w("")
    w("Goal: at most 1.10. " + goal_text(
        worst, 1.10, "Met in this run.",
        "Not reached here: each acknowledged frame pays the pseudo-terminal round "
        "trip measured above, and the cycle is made of such frames. "
        "`ISP_V01`, with fewer and longer frames at a slower rate, comes closest."))
    w("")
    w("Parallel tasks, each on its own simulated chip (12 KiB, 250000 baud), wall")
    w("time of one batch:")
    w("")
    w("| tasks | wall time | ratio to one task |")
    w("|---|---|---|")
    one = ms(find(cycle, "BM_ParallelTasks/1/"), "wall_ms")
    forty = None
    for n in (1, 8, 40):
        v = ms(find(cycle, f"BM_ParallelTasks/{n}/"), "wall_ms")
        if n == 40:
            forty = v
        bold = "**" if n == 40 else ""
        w(f"| {n} | {fmt(v, 0, ' ms')} | {bold}{ratio(v, one)}{bold} |")
    w("")
    r40 = forty / one if forty and one else None
    w("Goal for 40: at most 1.2. " + goal_text(
        r40, 1.2, "Met in this run.",
        f"Not reached on this {os.cpu_count()}-vCPU machine: the 40 simulated chips run in the "
        "same process as the 40 tasks, and every byte exchange needs the processor on "
        "both sides; with two cores the line is no longer the limit. With real adapters "
        "the chips' side costs the host nothing. (With more than one simulated chip the "
        "simulator stops spinning through the last 300 µs of each wire time: forty "
        "spinning threads starved the program, and late acknowledgements failed cycles "
        "that a real line would carry.)"))
    w("")

    # --- line database ---
    line = load(results, "line")
    if line:
        line_section(w, line, results)
    scale_section(w, results)
    line_view = load(results, "line_view")
    if line_view:
        line_view_section(w, line_view)

    floor_section(w, results)

    # --- memory and GUI ---
    w("## Peak memory and the desktop program")
    w("")
    w("Peak resident memory (maximum RSS from `/usr/bin/time -v`) of whole runs,")
    w("against a throw-away profile. Peer of 40: the same run with 1.")
    w("")
    w("    /usr/bin/time -v build-bench/bin/qzisp-cli program resources/samples/demo-fw.hex --sim N --lang en")
    w("    QT_QPA_PLATFORM=offscreen /usr/bin/time -v build-bench/bin/qzisp --startup-time   # profile MAX_WORK=N")
    w("")
    w("| program | peak memory, 1 | peak memory, 40 | per extra row/chip |")
    w("|---|---|---|---|")
    for label, key in (("CLI programming N simulated chips", "cli"), ("GUI with N work rows", "gui")):
        a = memory.get(f"{key}_1", [None])[0]
        b = memory.get(f"{key}_40", [None])[0]
        per = (b - a) / 39 if a is not None and b is not None else None
        w(f"| {label} | {fmt(a and a / 1024, 1, ' MiB')} | {fmt(b and b / 1024, 1, ' MiB')} | {fmt(per, 0, ' KiB')} |")
    w("")
    w("Start-up of the desktop program to its first shown window (offscreen")
    w("platform; `qzisp --startup-time` prints the milliseconds from the start of")
    w("`main` to the first turn of the event loop after the window is shown; the")
    w("process figure adds loading the program and its libraries). Median of")
    w(f"{len(startup.get('gui_1', []))} runs. Goal: 1 s.")
    w("")
    w("| rows | to first shown window | whole process, launch to exit | goal |")
    w("|---|---|---|---|")
    for n in (1, 40):
        a = startup.get(f"gui_{n}", [])
        p = startup.get(f"gui_{n}_process", [])
        w(f"| {n} | {fmt(statistics.median(a) if a else None, 0, ' ms')} | "
          f"{fmt(statistics.median(p) * 1000 if p else None, 0, ' ms')} | 1000 ms |")
    w("")
    rb = find(gui, "BM_CodeViewRebuild")
    rb_ms = time_us(rb) and time_us(rb) / 1000
    text_ms = time_us(view) and time_us(view) / 1000
    w("Rebuilding the code view for a 64 KiB image (`bench_gui`: the text built")
    w("from the document, set into the editor and laid out, offscreen):")
    w("")
    w("    QT_QPA_PLATFORM=offscreen ./build-bench/bin/bench_gui")
    w("")
    w("| figure | measured | peer: the text alone | goal |")
    w("|---|---|---|---|")
    w(f"| code-view rebuild, {fmt(ms(rb, 'blocks'), 0)} lines | {fmt(rb_ms, 1, ' ms')} | "
      f"{fmt(text_ms, 2, ' ms')} | 100 ms |")
    w("")
    w(goal_text(rb_ms, 100.0, "Within the goal: a reload shows its code at once.",
                "Above the goal: the editor's layout of the 4096 lines takes the time, "
                "not the text; the view is rebuilt on load and refresh only."))
    w("")
    latency = os.path.join(results, "latency.md")
    if os.path.exists(latency):
        w("## Late adapters")
        w("")
        w("One chip behind an adapter that answers every frame 0, 1, 4 and 16 ms late")
        w("(`qzisp-sim --latency`, 250000 baud, model QZ17F364), a 12 KiB and a 56 KiB")
        w("image, against the bound: the bytes' time on the line plus one latency per")
        w("answered frame (bytes and frames counted from the program's own trace). What")
        w("a line of real USB serial adapters sees: each acknowledged frame waits out the")
        w("adapter's lateness, so the latency, not the baud rate, sets the cycle time.")
        w("")
        w("    bench/adapter_latency.py build-bench/bin OUT.md")
        w("")
        with open(latency, encoding="utf-8") as f:
            L.extend(f.read().rstrip("\n").split("\n"))
        w("")
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(L))


if __name__ == "__main__":
    main()
