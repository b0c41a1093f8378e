"""The crease rule on the W1 sphere: zd.crease_normals (native) against the NumPy form it replaced, and
zd.save of W1 as .glb (normals='auto', which runs the rule) against trimesh's export, all in one run.

    .venv/bin/python benchmarks/bench_crease.py [--reps N] [--quick]

Run with the project's venv (trimesh comes with it). The NumPy form is the
test oracle in tests/package/crease_oracle.py; "save, NumPy rule" runs
zd.save with that form put back in place of the native one, so the save rows
differ by the rule alone. Times are CPU seconds of this process (the machine
is shared: CPU time scatters less than wall-clock time); each repetition runs
every job once, in an order that alternates per repetition; the table gives
medians and ratios of medians. Writes benchmarks/results/crease.md.
"""

from __future__ import annotations

import argparse
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "package"))


def cpu(job) -> float:
    start = time.process_time()
    job()
    return time.process_time() - start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="a 256 x 256 sphere")
    args = parser.parse_args()

    import zandrel as zd
    import zandrel.io as zio

    from crease_oracle import numpy_crease_normals

    n = 256 if args.quick else 1024
    sphere = zd.create_sphere(1.0, n, n)
    a = zd.to_arrays(sphere)
    tm = zd.to_trimesh(sphere)
    folder = tempfile.mkdtemp(prefix="zandrel-bench-crease-")
    native_rule = zio.crease_normals

    def numpy_rule(positions, offsets, indices, angle=30.0, **_):
        return numpy_crease_normals(positions, offsets, indices, angle)

    def save_with_numpy_rule():
        zio.crease_normals = numpy_rule
        try:
            zd.save(sphere, f"{folder}/numpy.glb")
        finally:
            zio.crease_normals = native_rule

    jobs = {
        "crease_normals, native": lambda: zd.crease_normals(a.positions, a.face_offsets, a.face_indices),
        "crease_normals, NumPy form": lambda: numpy_crease_normals(a.positions, a.face_offsets, a.face_indices, 30.0),
        "zd.save glb, normals='auto'": lambda: zd.save(sphere, f"{folder}/auto.glb"),
        "zd.save glb, normals='auto', NumPy rule": save_with_numpy_rule,
        "zd.save glb, normals='vertex'": lambda: zd.save(sphere, f"{folder}/vertex.glb", normals="vertex"),
        "trimesh export glb": lambda: tm.export(f"{folder}/trimesh.glb"),
    }
    times: dict[str, list[float]] = {name: [] for name in jobs}
    try:
        for rep in range(args.reps):
            order = list(jobs.items())
            for name, job in order if rep % 2 == 0 else order[::-1]:
                times[name].append(cpu(job))
            print(f"bench_crease: repetition {rep + 1}/{args.reps} done", file=sys.stderr)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    med = {name: statistics.median(ts) for name, ts in times.items()}
    lines = [
        f"# Crease rule, {n} x {n} sphere ({args.reps} repetitions, CPU time, medians)",
        "",
        "| job | median | best | ratio |",
        "|---|---:|---:|---|",
    ]
    ratios = {
        "crease_normals, native": ("crease_normals, NumPy form", "of the NumPy form"),
        "zd.save glb, normals='auto'": ("trimesh export glb", "of trimesh"),
        "zd.save glb, normals='auto', NumPy rule": ("trimesh export glb", "of trimesh"),
        "zd.save glb, normals='vertex'": ("trimesh export glb", "of trimesh"),
    }
    for name, ts in times.items():
        ratio = ""
        if name in ratios:
            other, label = ratios[name]
            ratio = f"{med[name] / med[other]:.2f}x {label}"
        lines.append(f"| {name} | {med[name] * 1000:.0f} ms | {min(ts) * 1000:.0f} ms | {ratio} |")
    text = "\n".join(lines) + "\n"
    print(text)
    (HERE / "results").mkdir(exist_ok=True)
    (HERE / "results" / ("crease-quick.md" if args.quick else "crease.md")).write_text(text)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
