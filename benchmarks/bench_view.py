"""Benchmarks of pictures and the interactive view, against PyVista's off-screen screenshot in the same run.

    .venv/bin/python benchmarks/bench_view.py [--quick] [--reps N]

Rows: `render` of the W1 sphere (create_sphere(1.0, 1024, 1024)) at 800 x 600,
plain and with edges; PyVista's off-screen screenshot of the same mesh
(to_pyvista outside the timer; plotter, mesh and screenshot inside), plain
and with edges; the HTML page of `show` (building it; its weight against the
GLB of the same mesh); and the page in headless Chromium (software WebGL),
from navigation to a finished first frame. Every repetition measures every
row once, in turn. Prints a markdown table and writes it to
benchmarks/results/view.md (--quick: a 256 x 256 sphere, quick.view.md).
"""

from __future__ import annotations

import argparse
import gc
import os
import platform
import statistics
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import zandrel as zd
from zandrel.viewer import page

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "package"))
import chromium  # noqa: E402  (the tests' headless browser driver)


def timed(fn):
    """Wall and CPU seconds of fn() (CPU time of every thread of this process: steadier on a busy machine)."""
    gc.collect()
    start, cpu = time.perf_counter(), time.process_time()
    fn()
    return time.perf_counter() - start, time.process_time() - cpu


def tree_cpu(root: int) -> float:
    """CPU seconds used so far by process `root` and all its descendants (from /proc)."""
    parent: dict[int, int] = {}
    used: dict[int, float] = {}
    tick = os.sysconf("SC_CLK_TCK")
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parent[int(entry)] = int(fields[1])
        used[int(entry)] = (int(fields[11]) + int(fields[12])) / tick
    total = 0.0
    for pid, seconds in used.items():
        p = pid
        while p and p != root:
            p = parent.get(p, 0)
        if p == root:
            total += seconds
    return total


def pyvista_shot(poly, edges: bool) -> None:
    import pyvista as pv

    plotter = pv.Plotter(off_screen=True, window_size=(800, 600))
    plotter.add_mesh(poly, show_edges=edges)
    plotter.screenshot(None, return_img=True)
    plotter.close()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a smaller sphere and fewer repetitions")
    parser.add_argument("--reps", type=int, default=None, help="repetitions (default 7, quick 3)")
    args = parser.parse_args()
    reps = args.reps or (3 if args.quick else 7)
    n = 256 if args.quick else 1024
    sphere = zd.create_sphere(1.0, n, n)
    folder = Path(tempfile.mkdtemp(prefix="zandrel-bench-view-"))
    zd.save(sphere, folder / "w1.glb")
    glb = (folder / "w1.glb").stat().st_size
    text = page(sphere)
    (folder / "w1.html").write_text(text, encoding="utf-8")
    weight = len(text.encode())

    try:
        import pyvista  # noqa: F401

        poly = zd.to_pyvista(sphere)
        pyvista_shot(poly, False)  # the first plotter loads VTK's OpenGL: not timed
        have_pyvista = True
    except Exception as err:  # no PyVista or no off-screen OpenGL here
        print(f"PyVista off-screen unavailable: {err}", file=sys.stderr)
        have_pyvista = False

    samples: dict[str, list[float]] = {}
    cpu: dict[str, list[float]] = {}
    browser = chromium.Chromium() if chromium.find_chromium() else None
    try:
        for _ in range(reps):
            rows = {
                "render": lambda: zd.render(sphere, size=(800, 600)),
                "render, edges": lambda: zd.render(sphere, size=(800, 600), edges=True),
                "show: build the page": lambda: page(sphere),
            }
            if have_pyvista:
                rows["PyVista screenshot"] = lambda: pyvista_shot(poly, False)
                rows["PyVista screenshot, edges"] = lambda: pyvista_shot(poly, True)
            for name, fn in rows.items():
                wall, used = timed(fn)
                samples.setdefault(name, []).append(wall)
                cpu.setdefault(name, []).append(used)
            if browser is not None:
                started, before = time.perf_counter(), tree_cpu(browser.process.pid)
                tab = browser.open(folder / "w1.html", (800, 600))
                tab.wait_for_frame(timeout=120)
                wall = time.perf_counter() - started
                cpu.setdefault("Chromium: first frame", []).append(tree_cpu(browser.process.pid) - before)
                first = tab.evaluate("window.zandrelFirstFrame") / 1e3
                samples.setdefault("Chromium: first frame", []).append(first)
                samples.setdefault("Chromium: first frame, as the driver saw it", []).append(wall)
                tab.call("Page.close")
    finally:
        if browser is not None:
            browser.close()

    med = {k: statistics.median(v) for k, v in samples.items()}
    best = {k: min(v) for k, v in samples.items()}
    cpu_med = {k: statistics.median(v) for k, v in cpu.items()}

    def row(name: str, peer: str | None, goal: str) -> str:
        if name not in med:
            return f"| {name} | n/a | | | | | | | {goal} |"
        ratio = f"{med[name] / med[peer]:.2f}" if peer in med else ""
        peer_ms = f"{med[peer] * 1e3:.0f}" if peer in med else ""
        own_cpu = f"{cpu_med[name] * 1e3:.0f}" if name in cpu_med else ""
        peer_cpu = f"{cpu_med[peer] * 1e3:.0f}" if peer in cpu_med else ""
        return (
            f"| {name} | {med[name] * 1e3:.0f} | {best[name] * 1e3:.0f} | {own_cpu} | {peer or ''} | {peer_ms} | "
            f"{peer_cpu} | {ratio} | {goal} |"
        )

    def limit(name: str, seconds: float) -> str:
        if name not in med:
            return f"<= {seconds:g} s"
        return f"<= {seconds:g} s {'met' if med[name] <= seconds else 'MISSED'}"

    lines = [
        "# zandrel pictures and view benchmarks",
        "",
        f"{time.strftime('%Y-%m-%dT%H:%M:%S%z')}; {reps} repetitions, interleaved; "
        f"{platform.processor() or platform.machine()}, {os.cpu_count()} CPUs, load average "
        f"{os.getloadavg()[0]:.1f}; Python {platform.python_version()}, NumPy {np.__version__}.",
        f"Sphere {n} x {n}: {sphere.vertex_count:,} vertices, {sphere.face_count:,} faces; pictures 800 x 600.",
        "",
        "| workload | median ms | best ms | CPU ms | peer | peer median ms | peer CPU ms | ratio | goal |",
        "|---|---:|---:|---:|---|---:|---:|---:|---|",
        row("render", "PyVista screenshot", limit("render", 1.0)),
        row("render, edges", "PyVista screenshot, edges", limit("render, edges", 2.0)),
        row("PyVista screenshot", None, "reference"),
        row("PyVista screenshot, edges", None, "reference"),
        row("show: build the page", "render", ""),
        row("Chromium: first frame", None, limit("Chromium: first frame", 3.0)),
        row("Chromium: first frame, as the driver saw it", None, ""),
        f"| page weight | {weight / 2**20:.1f} MiB | | | GLB of the same mesh | {glb / 2**20:.1f} MiB | | "
        f"{weight / glb:.2f} | <= 1.5 {'met' if weight <= 1.5 * glb else 'MISSED'} |",
        "",
        "Chromium: headless, SwiftShader WebGL (CPU), one browser for the run and a new tab per repetition; "
        "'first frame' is the page's own clock from navigation to a finished frame (a pixel read back), "
        "'as the driver saw it' adds the DevTools round trips. The first frame's CPU ms are those of every browser process "
        "(renderer, GPU process with SwiftShader's threads) from navigation to that frame. PyVista: a new off-screen plotter per "
        "repetition, the first one (loading OpenGL) untimed. CPU ms: median CPU time of this process (all its "
        "threads) for the row; ratios are of median wall times. The goals are wall times on an idle machine: "
        "compare the load average above.",
    ]
    text_out = "\n".join(lines) + "\n"
    print(text_out)
    out = HERE / "results" / ("quick.view.md" if args.quick else "view.md")
    out.parent.mkdir(exist_ok=True)
    out.write_text(text_out, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
