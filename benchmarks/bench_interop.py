"""The converters to and from Open3D and meshio on the W1 sphere, against building the peer's object from NumPy.

    .venv/bin/python benchmarks/bench_interop.py [--quick] [--reps N]

Prints a markdown table and writes it to benchmarks/results/interop.md
(--quick: a smaller sphere, to quick.interop.md, which git ignores). Open3D
and meshio run in this process (the project venv has both for the tests).
Each repetition times every row once, in a rotated order; ratios are of
medians measured in the same run. Two comparisons for each direction:

- against the peer's own constructor on ready arrays (Open3D's
  `TriangleMesh(Vector3dVector, Vector3iVector)` plus `vertex_normals`,
  meshio's `Mesh(points, cells, point_data)`; `from_arrays` for the way in),
  the least any conversion can cost;
- against the same conversion written by hand from NumPy (`to_arrays`, the
  triangles of `triangulate`, the constructor; for the way in, the peer's
  arrays into `from_arrays`): the goal is a ratio of at most 1, a converter
  no slower than doing it by hand.
"""

from __future__ import annotations

import argparse
import gc
import os
import platform
import statistics
import sys
import time
from collections.abc import Callable

import numpy as np
from common import publish, ratio_row

import zandrel as zd
from zandrel.geometry import triangles


def timed(fn: Callable[[], object]) -> float:
    gc.collect()
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a smaller sphere and fewer repetitions")
    parser.add_argument("--reps", type=int, default=None, help="repetitions (default 9, quick 5)")
    args = parser.parse_args()
    reps = args.reps or (5 if args.quick else 9)
    n = 256 if args.quick else 1024

    sphere = zd.create_sphere(1.0, n, n)  # the package's W1 sphere: quads, triangles around the poles
    a = zd.to_arrays(sphere)
    rows: dict[str, Callable[[], object]] = {}
    table: list[tuple[str, str, float | None]] = []
    versions = []

    try:
        import open3d as o3d
    except ImportError as exc:
        print(f"bench_interop: no Open3D here ({exc}); its rows are left out", file=sys.stderr)
    else:
        versions.append(f"Open3D {o3d.__version__}")
        vec3d, vec3i = o3d.utility.Vector3dVector, o3d.utility.Vector3iVector
        tris = triangles(a.positions, a.face_offsets, a.face_indices)
        positions64, normals64 = a.positions.astype(np.float64), a.normals.astype(np.float64)

        def open3d_constructor() -> object:
            out = o3d.geometry.TriangleMesh(vec3d(positions64), vec3i(tris))
            out.vertex_normals = vec3d(normals64)
            return out

        def open3d_by_hand() -> object:
            b = zd.to_arrays(sphere)
            out = o3d.geometry.TriangleMesh(
                vec3d(b.positions.astype(np.float64)), vec3i(triangles(b.positions, b.face_offsets, b.face_indices))
            )
            out.vertex_normals = vec3d(b.normals.astype(np.float64))
            return out

        theirs = open3d_constructor()

        def from_open3d_by_hand() -> object:
            return zd.from_arrays(
                np.asarray(theirs.vertices), np.asarray(theirs.triangles), normals=np.asarray(theirs.vertex_normals)
            )

        rows |= {
            "zd.to_open3d": lambda: zd.to_open3d(sphere),
            "Open3D TriangleMesh(...) + vertex_normals, arrays ready": open3d_constructor,
            "by hand: to_arrays + triangles + TriangleMesh(...)": open3d_by_hand,
            "zd.from_open3d": lambda: zd.from_open3d(theirs),
            "by hand: from_arrays(np.asarray(vertices), ...)": from_open3d_by_hand,
        }
        table += [
            ("zd.to_open3d", "Open3D TriangleMesh(...) + vertex_normals, arrays ready", None),
            ("zd.to_open3d", "by hand: to_arrays + triangles + TriangleMesh(...)", 1.0),
            ("zd.from_open3d", "Open3D TriangleMesh(...) + vertex_normals, arrays ready", None),
            ("zd.from_open3d", "by hand: from_arrays(np.asarray(vertices), ...)", 1.0),
        ]

    try:
        import meshio
    except ImportError as exc:
        print(f"bench_interop: no meshio here ({exc}); its rows are left out", file=sys.stderr)
    else:
        versions.append(f"meshio {meshio.__version__}")

        def meshio_blocks(b: zd.MeshArrays) -> list[object]:
            """One cell block per run of faces of one size, as a user would build them."""
            sizes = np.diff(b.face_offsets)
            bounds = np.concatenate([[0], np.flatnonzero(sizes[1:] != sizes[:-1]) + 1, [len(sizes)]])
            return [
                meshio.CellBlock(
                    {3: "triangle", 4: "quad"}.get(int(sizes[s]), "polygon"),
                    b.face_indices[b.face_offsets[s] : b.face_offsets[e]].reshape(-1, int(sizes[s])),
                )
                for s, e in zip(bounds[:-1], bounds[1:])
            ]

        ready = meshio_blocks(a)

        def meshio_constructor() -> object:
            return meshio.Mesh(a.positions, ready, point_data={"normals": a.normals})

        def meshio_by_hand() -> object:
            b = zd.to_arrays(sphere)
            return meshio.Mesh(b.positions, meshio_blocks(b), point_data={"normals": b.normals})

        theirs_m = meshio_constructor()

        def from_meshio_by_hand() -> object:
            cells = theirs_m.cells
            offsets = np.concatenate(
                [[0], np.cumsum(np.concatenate([np.full(len(c.data), c.data.shape[1]) for c in cells]))]
            )
            indices = np.concatenate([c.data.reshape(-1) for c in cells])
            return zd.from_arrays(theirs_m.points, (offsets, indices), normals=theirs_m.point_data["normals"])

        rows |= {
            "zd.to_meshio": lambda: zd.to_meshio(sphere),
            "meshio Mesh(points, cells, point_data), arrays ready": meshio_constructor,
            "by hand: to_arrays + Mesh(...)": meshio_by_hand,
            "zd.from_meshio": lambda: zd.from_meshio(theirs_m),
            "by hand: from_arrays of the blocks": from_meshio_by_hand,
        }
        table += [
            ("zd.to_meshio", "meshio Mesh(points, cells, point_data), arrays ready", None),
            ("zd.to_meshio", "by hand: to_arrays + Mesh(...)", 1.0),
            ("zd.from_meshio", "by hand: from_arrays of the blocks", 1.0),
        ]

    if not rows:
        print("bench_interop: neither Open3D nor meshio is installed; nothing to time", file=sys.stderr)
        return 0
    samples: dict[str, list[float]] = {k: [] for k in rows}
    for r in range(reps):
        order = list(rows)
        order = order[r % len(order) :] + order[: r % len(order)]
        for name in order:
            samples[name].append(timed(rows[name]))
    med = {k: statistics.median(v) * 1e3 for k, v in samples.items()}
    best = {k: min(v) * 1e3 for k, v in samples.items()}
    lines = [
        "# Converters: Open3D and meshio",
        "",
        f"{time.strftime('%Y-%m-%dT%H:%M:%S%z')}; {reps} repetitions, interleaved; "
        f"{platform.processor() or platform.machine()}, {os.cpu_count()} CPUs; Python {platform.python_version()}, "
        f"NumPy {np.__version__}, {', '.join(versions)}.",
        f"The package's sphere {n} x {n}: {sphere.vertex_count:,} vertices, {sphere.face_count:,} faces "
        f"({len(a.face_indices):,} indices), {int(np.sum(np.diff(a.face_offsets) - 2)):,} triangles for Open3D.",
        "",
        "| workload | median ms | best ms | compared with | its median ms | ratio | goal |",
        "|---|---:|---:|---|---:|---:|---|",
    ]
    for name, other, goal in table:
        lines.append(ratio_row(name, med[name], best[name], other, med[other], goal))
    lines += [
        "",
        "Ratios are of medians measured in the same run. The rows against the constructor on ready arrays show "
        "what the conversion adds to the peer's own cost: copying the mesh's fields out (to_arrays), splitting "
        "its quads into triangles for Open3D, and the checks (indices that name no vertex, what the target cannot "
        "hold).",
    ]
    publish("\n".join(lines) + "\n", "interop", args.quick)
    return 0


if __name__ == "__main__":
    sys.exit(main())
