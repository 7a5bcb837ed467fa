#!/usr/bin/env python3
"""What a late adapter costs a cycle.

Programs one chip served by qzisp-sim at 250000 baud, with a 12 KiB and a
56 KiB image, behind an adapter that answers every frame 0, 1, 4 and 16 ms
late (qzisp-sim --latency), and sets each cycle's time beside its bound:
the bytes' time on the line plus one latency per answered frame. The bytes
and frames of a cycle are counted once from the program's own trace.

    bench/adapter_latency.py BIN_DIR OUT.md
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

BAUD = 250000
MODEL = "QZ17F364"  # 60 KiB of code: room for both images
LATENCIES = (0, 1, 4, 16)
SIZES_KIB = (12, 56)
RUNS = 3


def image(path, kib):
    with open(path, "wb") as f:
        f.write(bytes(((i * 7 + (i >> 8)) | 1) & 0xFF for i in range(kib * 1024)))


class Sim:
    def __init__(self, bin_dir, profile, latency):
        self.proc = subprocess.Popen(
            [os.path.join(bin_dir, "qzisp-sim"), "--profile", profile, "--model", MODEL, "--baud", str(BAUD),
             "--latency", str(latency)],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.match(r"COM(\d+)=", line)
        if not m:
            raise SystemExit("qzisp-sim did not start: " + line)
        self.port = m.group(1)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def cycle(bin_dir, env, fw, port, trace=False):
    e = dict(env)
    if trace:
        e["QZISP_TRACE"] = "1"
    out = subprocess.run(
        [os.path.join(bin_dir, "qzisp-cli"), "program", fw, "--port", port, "--model", MODEL, "--isp", "2",
         "--off-on-time", "0", "--no-record", "--no-log", "--json"],
        env=e, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit("qzisp-cli failed:\n" + out.stdout + out.stderr)
    return out


def count_frames(trace_text):
    frames = bytes_tx = bytes_rx = 0
    for line in trace_text.splitlines():
        m = re.search(r" (tx|rx) ((?:[0-9A-F]{2} ?)+)$", line)
        if not m:
            continue
        n = len(m.group(2).split())
        if m.group(1) == "tx":
            bytes_tx += n
            # The adapter's target-baud command is answered by nothing.
            if not m.group(2).startswith("31 90 D0 03 00"):
                frames += 1
        else:
            bytes_rx += n
    return frames, bytes_tx, bytes_rx


def main():
    bin_dir, out_md = sys.argv[1], sys.argv[2]
    rows = []
    with tempfile.TemporaryDirectory() as work:
        profile = os.path.join(work, "QZ-ISP.ini")
        env = dict(os.environ, QZISP_PROFILE=profile)
        for kib in SIZES_KIB:
            fw = os.path.join(work, f"fw{kib}.bin")
            image(fw, kib)
            sim = Sim(bin_dir, profile, 0)
            traced = cycle(bin_dir, env, fw, sim.port, trace=True)
            sim.stop()
            frames, tx, rx = count_frames(traced.stdout + traced.stderr)
            wire_ms = (tx + rx) * 10 * 1000 / BAUD
            for latency in LATENCIES:
                sim = Sim(bin_dir, profile, latency)
                times = []
                for _ in range(RUNS):
                    out = cycle(bin_dir, env, fw, sim.port)
                    for line in out.stdout.splitlines():
                        obj = json.loads(line)
                        if obj.get("type") == "cycle":
                            times.append(float(obj["seconds"]) * 1000)
                sim.stop()
                times.sort()
                bound = wire_ms + latency * frames
                rows.append((kib, latency, frames, wire_ms, bound, times[len(times) // 2]))
    load = os.getloadavg()[0]
    with open(out_md, "w") as f:
        f.write("| image | adapter latency | answered frames | wire time | bound | cycle (median of "
                f"{RUNS}) | cycle / bound |\n|---|---|---|---|---|---|---|\n")
        for kib, latency, frames, wire, bound, median in rows:
            f.write(f"| {kib} KiB | {latency} ms | {frames} | {wire:.0f} ms | {bound:.0f} ms | {median:.0f} ms | "
                    f"{median / bound:.2f} |\n")
        f.write(f"\nLoad average during the run: {load:.2f}.\n")
    print(open(out_md).read())


if __name__ == "__main__":
    main()
