"""A benchmark worker: one implementation in one Python environment.

Two modes:

* served (default): a long-lived process driven by bench.py over its stdin and
  stdout, one JSON object per line each way. It builds its meshes once, then
  answers requests such as {"cmd": "run", "w": "W2"} with one timing each, so
  that the driver can interleave the implementations repetition by repetition.
* --cold: time the first mesh of a fresh process (W1 cold) and the peak
  resident memory it added, print one JSON line and exit. The driver starts one
  such process per repetition.

The protocol uses a private copy of the original stdout; file descriptor 1 is
pointed at stderr so that anything a library prints cannot corrupt it.
"""

import argparse
import gc
import importlib
import json
import os
import sys
import time

from common import Sizes


def timed(fn):
    """Wall and CPU milliseconds of one call. The collector runs before and is
    off during the call, so no collection of earlier garbage lands in it; the
    result is returned so that freeing it happens after the clock stops."""
    gc.collect()
    gc.disable()
    try:
        c0, t0 = time.process_time_ns(), time.perf_counter_ns()
        result = fn()
        t1, c1 = time.perf_counter_ns(), time.process_time_ns()
    finally:
        gc.enable()
    return result, (t1 - t0) / 1e6, (c1 - c0) / 1e6


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{field} not in /proc/self/status")


def reset_peak_rss():
    """Make VmHWM start again from the current resident size (Linux 4.0+).
    Returns False where that is not allowed; VmHWM then includes the import."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def thp_counters():
    """System-wide transparent-huge-page fault counters, kept with each cold
    sample as a diagnostic: memory advised for huge pages is first-touched far
    faster, but only while the kernel finds free 2 MiB pages (else it falls
    back to 4 KiB pages)."""
    counts = {}
    try:
        with open("/proc/vmstat") as f:
            for line in f:
                key, value = line.split()
                if key in ("thp_fault_alloc", "thp_fault_fallback"):
                    counts[key] = int(value)
    except OSError:
        pass
    return counts


def cold(bench):
    rss0 = status_kib("VmRSS")
    reset = reset_peak_rss()
    thp0 = thp_counters()
    mesh, ms, cpu = timed(bench.make_sphere)
    thp1 = thp_counters()
    peak = status_kib("VmHWM")
    v, corners = bench.counts(mesh)
    return {
        "ms": ms,
        "cpu_ms": cpu,
        "peak_rss_delta_kib": peak - rss0,
        "peak_reset": reset,
        "vertices": v,
        "corners": corners,
        "thp": {k: thp1[k] - thp0[k] for k in thp1 if k in thp0},
    }


def serve(bench, out):
    def reply(obj):
        out.write(json.dumps(obj) + "\n")
        out.flush()

    bench.setup()
    reply(
        {
            "ready": True,
            "impl": bench.name,
            "python": sys.version.split()[0],
            "info": bench.info(),
            "describe": getattr(bench, "describe", {}),
        }
    )
    for line in sys.stdin:
        req = json.loads(line)
        cmd = req["cmd"]
        if cmd == "run":
            fn = bench.prepare(req["w"])
            if fn is None:
                reply({"na": True})
                continue
            result, ms, cpu = timed(fn)
            v, corners = bench.counts(result)
            # Free what this call made (the closure may hold a W4 receiver)
            # now, outside the timer, not later inside another measurement.
            del result, fn
            reply({"ms": ms, "cpu_ms": cpu, "vertices": v, "corners": corners})
        elif cmd == "call":  # untimed helpers, e.g. the agreement check
            reply(getattr(bench, req["method"])(**req["kwargs"]))
        elif cmd == "quit":
            break
        else:
            reply({"error": f"unknown command {cmd!r}"})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--impl", required=True, choices=["zandrel", "open3d", "numpy"])
    ap.add_argument("--sizes", required=True, help="JSON of common.Sizes")
    ap.add_argument("--cold", action="store_true")
    args = ap.parse_args()

    out = os.fdopen(os.dup(1), "w")
    os.dup2(2, 1)
    sys.stdout = sys.stderr

    # The import happens here, before any timer starts (also for --cold).
    module = importlib.import_module(f"impl_{args.impl}")
    bench = module.Bench(Sizes.from_json(json.loads(args.sizes)))
    if args.cold:
        out.write(json.dumps(cold(bench)) + "\n")
        out.flush()
    else:
        serve(bench, out)


if __name__ == "__main__":
    main()
