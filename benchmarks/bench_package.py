"""Benchmarks of the zandrel package, each against a peer measured in the same run.

The sphere is the core's W1 sphere (`_zandrel_core.create_sphere`), as in the
core's benchmarks; the package's welded solids are measured in bench_solids.py.

    .venv/bin/python benchmarks/bench_package.py [--quick] [--reps N]

Prints a markdown table and writes it to benchmarks/results/package.md
(--quick: a smaller sphere and fewer repetitions, to quick.package.md, which
git ignores). Every repetition measures every row once, in turn, so slow
phases of a busy machine touch all rows alike; the table gives medians and
ratios of medians.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import pickle
import platform
import statistics
import subprocess
import sys
import time
from collections.abc import Callable
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import numpy as np
from common import publish, ratio_row

import _zandrel_core as core
import zandrel as zd

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "examples"))
import batch_generate  # noqa: E402  (the example's own worker function is what is measured)

EDIT_FACES = 10_000


def timed(fn: Callable[[], object]) -> float:
    gc.collect()
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def all_fields(a: zd.MeshArrays) -> dict[str, np.ndarray]:
    return dict(normals=a.normals, uvs=a.uvs, vertex_indices=a.vertex_indices, face_normals=a.face_normals)


def raw_bytes(m: zd.Mesh, a: zd.MeshArrays) -> int:
    """Bytes of the fields themselves: 3 vectors and an index a vertex, a vector a face, 4 bytes an index."""
    return m.vertex_count * 40 + m.face_count * 12 + a.face_indices.nbytes


def cpu_timed(fn: Callable[[], object]) -> float:
    """CPU seconds (user and system) of one call, the result freed inside: on a
    machine shared with other work this follows the call's own cost, page faults
    included, more closely than the wall clock."""
    gc.collect()
    start = time.process_time()
    result = fn()
    del result
    return time.process_time() - start


def element_access(grids: list[int], reps: int) -> dict[str, dict[int, float]]:
    """Median CPU seconds per element of reading elements and fields, with their
    peers, for spheres of grid x grid quads, every row measured in turn."""
    out: dict[str, dict[int, float]] = {k: {} for k in ("vertices", "tuples", "reads", "tolist")}
    for grid in grids:
        m = core.create_sphere(1.0, grid, grid)
        count = m.vertex_count
        column = [float(i) for i in range(count)]
        positions = zd.to_arrays(m).positions
        verts: list[zd.Vertex] = []

        def reads() -> float:
            total = 0.0
            for v in verts:
                p = v.position
                total += p.x + p.y + p.z
            return total

        def tolist() -> float:
            total = 0.0
            for row in positions.tolist():
                total += row[0] + row[1] + row[2]
            return total

        # The list is read while no element object of the mesh is alive (as a
        # script's first read); the field reads go over a list read beforehand.
        groups: list[dict[str, Callable[[], object]]] = [
            {"vertices": lambda: m.vertices, "tuples": lambda: list(zip(column, column, column))},
            {"reads": reads, "tolist": tolist},
        ]
        for rows in groups:
            if "reads" in rows:
                verts = m.vertices
            samples: dict[str, list[float]] = {k: [] for k in rows}
            for r in range(reps):
                order = list(rows)[r % len(rows) :] + list(rows)[: r % len(rows)]
                for name in order:
                    samples[name].append(cpu_timed(rows[name]))
            for name, values in samples.items():
                out[name][count] = statistics.median(values) / count
        verts = []  # frees the element objects before the next size
    return out


SCALED_WORKLOADS = ("W1", "W2", "W3", "W4", "W5", "W6e", "W6t", "W6s")


def scaled_suite(n: int, reps: int) -> dict[str, float]:
    """Median CPU seconds of the core workloads of bench.py on a sphere of n x n
    quads (a torus of n x n/2), alone in this process as in bench.py's worker."""
    sphere = lambda: core.create_sphere(1.0, n, n)  # noqa: E731
    mesh, other, grown = sphere(), sphere(), sphere()
    sign = {"W6t": 1.0, "W6s": 1.0}

    def prepare(w: str) -> Callable[[], object]:
        if w == "W4":
            receiver, offset = sphere(), zd.Vector3(3.0, 0.0, 0.0)
            return lambda: receiver.join(other, offset)
        if w in sign:
            sign[w] = -sign[w]
        f = 1.01 if sign["W6s"] > 0 else 1 / 1.01
        calls: dict[str, Callable[[], object]] = {
            "W1": sphere,
            "W2": mesh.calculate_normals,
            "W3": lambda: mesh.rotate_y(0.3),
            "W5": lambda: core.create_torus(1.0, 0.4, n, n // 2),
            "W6e": lambda: grown.extrude_face(0, 0.1),
            "W6t": lambda: mesh.translate(zd.Vector3(0.1 * sign["W6t"], 0.0, 0.0)),
            "W6s": lambda: mesh.scale(zd.Vector3(f, f, f)),
        }
        return calls[w]

    samples: dict[str, list[float]] = {w: [] for w in SCALED_WORKLOADS}
    for r in range(reps):
        order = SCALED_WORKLOADS[r % len(SCALED_WORKLOADS) :] + SCALED_WORKLOADS[: r % len(SCALED_WORKLOADS)]
        for w in order:
            call = prepare(w)
            samples[w].append(cpu_timed(call))
            del call
    return {w: statistics.median(v) for w, v in samples.items()}


def pickle_only(n: int, reps: int) -> dict[str, float]:
    """Median seconds of the pickle round trip and of its peer, alone in this process."""
    sphere = core.create_sphere(1.0, n, n)
    times: dict[str, list[float]] = {"pickle": [], "arrays": []}
    for _ in range(reps):
        times["pickle"].append(timed(lambda: pickle.loads(pickle.dumps(sphere, protocol=5))))
        a = zd.to_arrays(sphere)
        times["arrays"].append(
            timed(lambda: zd.from_arrays(zd.to_arrays(sphere).positions, a.faces, name=sphere.name, **all_fields(a)))
        )
    return {k: statistics.median(v) for k, v in times.items()}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a smaller sphere and fewer repetitions")
    parser.add_argument("--reps", type=int, default=None, help="repetitions (default 15, quick 5)")
    parser.add_argument("--pickle-only", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--scaled-suite", type=int, default=None, help=argparse.SUPPRESS)
    args = parser.parse_args()
    reps = args.reps or (5 if args.quick else 15)
    n = 256 if args.quick else 1024
    if args.pickle_only:
        print(json.dumps(pickle_only(n, reps)))
        return 0
    if args.scaled_suite is not None:
        print(json.dumps(scaled_suite(args.scaled_suite, reps)))
        return 0
    variants, resolution = (8, 120) if args.quick else (16, 250)

    sphere = core.create_sphere(1.0, n, n)
    arrays = zd.to_arrays(sphere)
    fields = [
        getattr(arrays, k)
        for k in ("positions", "normals", "uvs", "vertex_indices", "face_normals", "face_offsets", "face_indices")
    ]
    block = np.zeros(sum(f.nbytes for f in fields), dtype=np.uint8)
    rng = np.random.default_rng(0)
    faces = rng.integers(0, sphere.face_count, size=EDIT_FACES)
    offsets = rng.normal(size=(EDIT_FACES, 3)) * 0.01
    pickled_size = len(pickle.dumps(sphere, protocol=5))

    def round_trip_arrays() -> None:
        a = zd.to_arrays(sphere)
        zd.from_arrays(a.positions, a.faces, name=sphere.name, **all_fields(a))

    def round_trip_pickle() -> None:
        pickle.loads(pickle.dumps(sphere, protocol=5))

    def round_trip_fields() -> None:
        pickle.loads(pickle.dumps(fields, protocol=5))

    def round_trip_out_of_band() -> None:
        buffers: list[pickle.PickleBuffer] = []
        data = pickle.dumps(sphere, protocol=5, buffer_callback=buffers.append)
        pickle.loads(data, buffers=buffers)

    fresh: dict[str, zd.Mesh] = {}

    def edit(name: str, fn: Callable[[zd.Mesh], None]) -> Callable[[], object]:
        return lambda: fn(fresh[name])

    rows: dict[str, Callable[[], object]] = {
        "numpy copy": lambda: block.copy(),
        "to_arrays": lambda: zd.to_arrays(sphere),
        "W1 warm": lambda: core.create_sphere(1.0, n, n),
        "from_arrays": lambda: zd.from_arrays(arrays.positions, arrays.faces, name=sphere.name, **all_fields(arrays)),
        "from_arrays, normals computed": lambda: zd.from_arrays(arrays.positions, arrays.faces),
        "to_arrays + from_arrays": round_trip_arrays,
        "pickle round trip": round_trip_pickle,
        "pickle round trip, buffers out of band": round_trip_out_of_band,
        "pickle round trip of the to_arrays fields": round_trip_fields,
        "calculate_normals": lambda: sphere.calculate_normals(),
        "extrude_faces": edit("extrude_faces", lambda m: zd.extrude_faces(m, faces, 0.01)),
        "translate_faces": edit("translate_faces", lambda m: zd.translate_faces(m, faces, offsets)),
        "scale_faces": edit("scale_faces", lambda m: zd.scale_faces(m, faces, 1.1)),
        "flip": edit("flip", zd.flip),
        "orient_outward": edit("orient_outward", zd.orient_outward),
        "triangulate": edit("triangulate", zd.triangulate),
    }
    samples: dict[str, list[float]] = {k: [] for k in rows}
    for r in range(reps):
        for name in ("extrude_faces", "translate_faces", "scale_faces", "flip", "orient_outward", "triangulate"):
            fresh[name] = core.create_sphere(1.0, n, n)
        order = list(rows)
        order = order[r % len(order) :] + order[: r % len(order)]
        for name in order:
            samples[name].append(timed(rows[name]))
        fresh.clear()

    # One call of each single-face operation on the sphere: what the loop the batch replaces costs per face.
    single = {}
    for name, call in (
        ("extrude_face", lambda m, f: m.extrude_face(f, 0.01)),
        ("translate_face", lambda m, f: m.translate_face(f, zd.Vector3(0.01, 0.0, 0.0))),
        ("scale_face", lambda m, f: m.scale_face(f, 1.1)),
    ):
        m = core.create_sphere(1.0, n, n)
        single[name] = statistics.median(timed(lambda: call(m, int(f))) for f in faces[: min(reps, 9)])

    # Throughput of the batch generator: the same variants on a pool of 1 and of 2 processes, started beforehand.
    params = batch_generate.parameter_grid(resolution, 3)[:variants]
    pools = {}
    for workers in (1, 2):
        pool = ProcessPoolExecutor(max_workers=workers)
        list(pool.map(batch_generate.make_vase, params[:workers]))  # start the workers
        pools[workers] = pool
    generator = {1: [], 2: []}
    for r in range(max(3, reps // 3)):
        for workers in (1, 2) if r % 2 == 0 else (2, 1):
            generator[workers].append(timed(lambda: list(pools[workers].map(batch_generate.make_vase, params))))
    for pool in pools.values():
        pool.shutdown()

    # The pickle round trip again in a child whose malloc asks for huge pages: the
    # pickler's output and the unpickler's copy are plain malloc blocks, whose
    # first touch dominates the round trip on machines with THP set to madvise.
    child = subprocess.run(
        [sys.executable, __file__, "--pickle-only", "--reps", str(reps)] + (["--quick"] if args.quick else []),
        env={**os.environ, "GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"},
        capture_output=True,
        text=True,
        check=True,
    )
    hugetlb = json.loads(child.stdout)

    # Element access at three sizes, and the core workloads at n and 2n (four
    # times the vertices), each size in a fresh process as bench.py runs them.
    grids = [n // 10, n, 2 * n]
    elements = element_access(grids, max(3, reps // 2))
    scaled = {}
    for size in (n, 2 * n):
        child = subprocess.run(
            [sys.executable, __file__, "--scaled-suite", str(size), "--reps", str(max(5, reps // 2))],
            capture_output=True,
            text=True,
            check=True,
        )
        scaled[size] = json.loads(child.stdout)

    med = {k: statistics.median(v) * 1e3 for k, v in samples.items()}
    best = {k: min(v) * 1e3 for k, v in samples.items()}
    raw = raw_bytes(sphere, arrays)
    table = [
        ("to_arrays", "numpy copy", 3.0, "<="),
        ("from_arrays", "W1 warm", 1.5, "<="),
        ("from_arrays, normals computed", "W1 warm", None, ""),
        ("pickle round trip", "to_arrays + from_arrays", 2.0, "<="),
        ("pickle round trip", "pickle round trip of the to_arrays fields", 1.0, "<="),
        ("pickle round trip, buffers out of band", "to_arrays + from_arrays", None, ""),
        ("extrude_faces", "calculate_normals", 2.0, "<="),
        ("translate_faces", "calculate_normals", 2.0, "<="),
        ("scale_faces", "calculate_normals", 2.0, "<="),
        ("flip", "calculate_normals", None, ""),
        ("orient_outward", "calculate_normals", None, ""),
        ("triangulate", "calculate_normals", None, ""),
    ]
    lines = [
        "# zandrel package benchmarks",
        "",
        f"{time.strftime('%Y-%m-%dT%H:%M:%S%z')}; {reps} repetitions, interleaved; {platform.processor() or platform.machine()}, "
        f"{os.cpu_count()} CPUs; Python {platform.python_version()}, NumPy {np.__version__}.",
        f"Sphere {n} x {n}: {sphere.vertex_count:,} vertices, {sphere.face_count:,} faces; fields {raw / 2**20:.1f} MiB, "
        f"arrays {block.nbytes / 2**20:.1f} MiB. Batch edits: {EDIT_FACES:,} random faces (repeats allowed).",
        "",
        "| workload | median ms | best ms | peer | peer median ms | ratio | goal |",
        "|---|---:|---:|---|---:|---:|---|",
    ]
    for name, peer, goal, _ in table:  # every goal is an upper bound
        lines.append(ratio_row(name, med[name], best[name], peer, med[peer], goal))
    ratio = hugetlb["pickle"] / hugetlb["arrays"]
    lines.append(
        f"| pickle round trip, GLIBC_TUNABLES=glibc.malloc.hugetlb=1 | {hugetlb['pickle'] * 1e3:.1f} | | "
        f"to_arrays + from_arrays, same | {hugetlb['arrays'] * 1e3:.1f} | {ratio:.2f} | <= 2 {'met' if ratio <= 2 else 'MISSED'} |"
    )
    size_ratio = pickled_size / raw
    lines.append(
        f"| pickle size (protocol 5) | {pickled_size / 2**20:.1f} MiB | | raw field bytes | {raw / 2**20:.1f} MiB | "
        f"{size_ratio:.3f} | <= 1.1 {'met' if size_ratio <= 1.1 else 'MISSED'} |"
    )
    one, two = statistics.median(generator[1]), statistics.median(generator[2])
    speedup = one / two
    lines.append(
        f"| batch generator, 2 workers ({len(params)} variants) | {two * 1e3:.0f} | {min(generator[2]) * 1e3:.0f} | "
        f"1 worker | {one * 1e3:.0f} | {speedup:.2f}x throughput | >= 1.6 {'met' if speedup >= 1.6 else 'MISSED'} |"
    )
    counts = sorted(elements["vertices"])
    per_element = [elements["vertices"][c] for c in counts]
    for c in counts:
        ratio = elements["vertices"][c] / elements["tuples"][c]
        verdict = f"<= 1.5 {'met' if ratio <= 1.5 else 'MISSED'}" if c == counts[1] else ""
        lines.append(
            f"| m.vertices, {c:,} vertices (ns per element, CPU) | {elements['vertices'][c] * 1e9:.0f} | | "
            f"list of as many fresh tuples | {elements['tuples'][c] * 1e9:.0f} | {ratio:.2f} | {verdict} |"
        )
    spread = max(per_element) / min(per_element)
    lines.append(
        f"| m.vertices, cost per element from {counts[0]:,} to {counts[-1]:,} vertices | "
        f"{min(per_element) * 1e9:.0f}-{max(per_element) * 1e9:.0f} ns | | constant | | {spread:.2f} | "
        f"<= 1.5 {'met' if spread <= 1.5 else 'MISSED'} |"
    )
    for c in counts[1:]:
        ratio = elements["reads"][c] / elements["tolist"][c]
        lines.append(
            f"| v.position.x + .y + .z over m.vertices, {c:,} vertices (ns per vertex, CPU) | "
            f"{elements['reads'][c] * 1e9:.0f} | | NumPy tolist loop | {elements['tolist'][c] * 1e9:.0f} | "
            f"{ratio:.2f} | <= 2 {'met' if ratio <= 2 else 'MISSED'} |"
        )
    for w in SCALED_WORKLOADS:
        small, large = scaled[n][w], scaled[2 * n][w]
        ratio = large / small
        lines.append(
            f"| {w} at 4x the vertices (ms, CPU) | {large * 1e3:.1f} | | {w} at {n} x {n} | {small * 1e3:.1f} | "
            f"{ratio:.2f} | <= 4.5 {'met' if ratio <= 4.5 else 'MISSED'} |"
        )
    lines += [
        "",
        "The loops the batch edits replace, from single calls on the same sphere (median ms per call, "
        f"times {EDIT_FACES:,}): "
        + "; ".join(f"{k} {v * 1e3:.1f} ms, loop about {v * EDIT_FACES:.0f} s" for k, v in single.items())
        + ".",
        "",
        "Ratios are of medians measured in the same run. The batch generator's pools are started before timing, "
        "so the figure is throughput, not start-up. Out of band: pickle.dumps with a buffer_callback and loads "
        "with those buffers, as Dask and multiprocessing-style transports can do.",
        "",
        "Element access and scaling rows are CPU time (user and system, page faults included), which follows a "
        "call's own cost on a busy machine more closely than the wall clock. Element access: reading "
        "`m.vertices` and dropping the list, against `list(zip(xs, xs, xs))` over float lists of the same "
        "length; field reads over a list read beforehand, against the same sum over `positions.tolist()`. "
        "Scaling: bench.py's workloads W1-W6 (W4 a join into a fresh sphere, W5 a torus of n x n/2) in one "
        "process per size, interleaved.",
    ]
    publish("\n".join(lines) + "\n", "package", args.quick)
    return 0


if __name__ == "__main__":
    sys.exit(main())
