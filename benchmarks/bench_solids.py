"""Benchmarks of measure, topology, weld and transform, each against trimesh or Open3D in the same run.

    .venv/bin/python benchmarks/bench_solids.py [--quick] [--reps N]

Prints a markdown table and writes it to benchmarks/results/solids.md
(--quick: a smaller sphere, to quick.solids.md, which git ignores). trimesh
runs in this process; Open3D in the peer venv (benchmarks/.peer-venv, made by
`bash benchmarks/run.sh`) as a worker answering one timing per request, so
its rows interleave with the others. Every repetition measures every row
once, in a rotated order; ratios are of medians. Rows named "NumPy route"
time the same job written with NumPy on `to_arrays`, to show why the native
code is there.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

import numpy as np
import trimesh
from common import publish, ratio_row

import _zandrel_core as core
import zandrel as zd

HERE = Path(__file__).resolve().parent
PEER_PYTHON = Path(os.environ.get("ZANDREL_PEER_PYTHON", HERE / ".peer-venv" / "bin" / "python"))

# The Open3D worker: loads the core's W1 sphere (seams and poles repeated) from
# an .npz file, then for every line it reads times merge_close_vertices on a
# fresh copy and answers with the seconds and the vertex count left.
PEER_SCRIPT = r"""
import sys, time, json, gc
import numpy as np
import open3d as o3d
data = np.load(sys.argv[1])
template = o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(data["positions"].astype(np.float64)),
                                     o3d.utility.Vector3iVector(data["triangles"]))
print(json.dumps({"version": o3d.__version__}), flush=True)
for line in sys.stdin:
    tolerance = float(line)
    mesh = o3d.geometry.TriangleMesh(template)
    gc.collect()
    start = time.perf_counter()
    mesh.merge_close_vertices(tolerance)
    seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds, "vertices": len(mesh.vertices)}), flush=True)
"""


def timed(fn: Callable[[], object]) -> float:
    gc.collect()
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def measure_numpy(mesh: zd.Mesh) -> tuple[float, float]:
    """Area and volume the NumPy way: to_arrays, the fan of every quad, float64 cross products."""
    a = zd.to_arrays(mesh)
    tris = zd.geometry.triangles(a.positions, a.face_offsets, a.face_indices)
    p = a.positions.astype(np.float64)
    x, y, z = p[tris[:, 0]], p[tris[:, 1]], p[tris[:, 2]]
    cross = np.cross(y - x, z - x)
    return 0.5 * float(np.linalg.norm(cross, axis=1).sum()), float(np.einsum("ij,ij->", x, np.cross(y, z))) / 6.0


def transform_numpy(mesh: zd.Mesh, matrix: np.ndarray) -> zd.Mesh:
    """transform the NumPy way: to_arrays, positions and normals in float64, a new mesh from the arrays."""
    a = zd.to_arrays(mesh)
    linear, shift = matrix[:3, :3], matrix[:3, 3]
    normal_map = np.linalg.inv(linear).T
    positions = (a.positions @ linear.T + shift).astype(np.float32)
    normals = a.normals @ normal_map.T
    normals /= np.linalg.norm(normals, axis=1, keepdims=True)
    face_normals = a.face_normals @ normal_map.T
    face_normals /= np.linalg.norm(face_normals, axis=1, keepdims=True)
    return zd.from_arrays(
        positions,
        a.faces,
        name=mesh.name,
        normals=normals.astype(np.float32),
        uvs=a.uvs,
        vertex_indices=a.vertex_indices,
        face_normals=face_normals.astype(np.float32),
    )


class Open3DPeer:
    def __init__(self, seams: zd.Mesh, folder: str) -> None:
        a = zd.to_arrays(zd.triangulate(seams))
        path = os.path.join(folder, "w1.npz")
        np.savez(path, positions=a.positions, triangles=a.face_indices.reshape(-1, 3))
        self.proc = subprocess.Popen(
            [str(PEER_PYTHON), "-c", PEER_SCRIPT, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        self.info = json.loads(self.proc.stdout.readline())
        self.vertices = 0

    def weld(self, tolerance: float) -> float:
        self.proc.stdin.write(f"{tolerance!r}\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        self.vertices = answer["vertices"]
        return float(answer["seconds"])

    def close(self) -> None:
        self.proc.stdin.close()
        self.proc.wait()


def peer_works() -> bool:
    if not PEER_PYTHON.exists():
        return False
    return subprocess.run([str(PEER_PYTHON), "-c", "import open3d"], capture_output=True).returncode == 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a smaller sphere and fewer repetitions")
    parser.add_argument("--reps", type=int, default=None, help="repetitions (default 9, quick 5)")
    args = parser.parse_args()
    reps = args.reps or (5 if args.quick else 9)
    n = 256 if args.quick else 1024

    solid = zd.create_sphere(1.0, n, n)  # the package's W1 sphere: welded, outward
    solid_tm = zd.to_trimesh(solid)
    seams = core.create_sphere(1.0, n, n)  # the core's W1 sphere: seam and poles repeated
    seams_arrays = zd.to_arrays(seams)
    seams_triangles = zd.to_arrays(zd.triangulate(seams)).face_indices.reshape(-1, 3)
    matrix = np.array([[0.8, 0.3, 0.0, 1.0], [-0.2, 1.1, 0.1, -2.0], [0.0, 0.4, 0.9, 0.5], [0, 0, 0, 1]], np.float64)

    fresh: dict[str, object] = {}

    def trimesh_measures() -> None:
        tm = fresh["measure"]
        tm.bounds, tm.area, tm.volume, tm.center_mass  # noqa: B018  (each property computes and caches)

    def trimesh_topology() -> None:
        tm = fresh["topology"]
        tm.is_watertight, tm.is_winding_consistent, tm.euler_number  # noqa: B018
        tm.split(only_watertight=False, repair=False)

    def prepare() -> None:
        # Fresh inputs, outside the timers: trimesh caches every property, and weld works in place.
        for key in ("measure", "topology"):
            solid_tm._cache.clear()
            fresh[key] = solid_tm.copy()
        fresh["weld 0"] = zd.from_arrays(seams_arrays.positions, seams_arrays.faces)
        fresh["weld tol"] = zd.from_arrays(seams_arrays.positions, seams_arrays.faces)
        fresh["trimesh merge"] = trimesh.Trimesh(seams_arrays.positions, seams_triangles, process=False, validate=False)
        fresh["transform"] = zd.from_arrays(zd.to_arrays(solid).positions, zd.to_arrays(solid).faces)

    rows: dict[str, Callable[[], object]] = {
        "measure": lambda: zd.measure(solid),
        "measure, NumPy route (area and volume only)": lambda: measure_numpy(solid),
        "trimesh bounds + area + volume + center_mass": trimesh_measures,
        "topology": lambda: zd.topology(solid),
        "trimesh is_watertight + is_winding_consistent + euler_number + split": trimesh_topology,
        "weld, tolerance 0": lambda: zd.weld(fresh["weld 0"]),
        "trimesh merge_vertices": lambda: fresh["trimesh merge"].merge_vertices(),
        "weld, tolerance 1e-6": lambda: zd.weld(fresh["weld tol"], 1e-6),
        "transform": lambda: zd.transform(fresh["transform"], matrix),
        "transform, NumPy route": lambda: transform_numpy(solid, matrix),
        "calculate_normals": lambda: solid.calculate_normals(),
        "split": lambda: zd.split(solid),
    }
    samples: dict[str, list[float]] = {k: [] for k in rows}
    peer_name = "Open3D merge_close_vertices(1e-6)"
    with tempfile.TemporaryDirectory() as folder:
        peer = Open3DPeer(seams, folder) if peer_works() else None
        if peer is None:
            print(
                f"bench_solids: no Open3D in {PEER_PYTHON} (bash benchmarks/run.sh makes it); its row is left out",
                file=sys.stderr,
            )
        else:
            samples[peer_name] = []
        for r in range(reps):
            prepare()
            order = list(rows) + ([peer_name] if peer else [])
            order = order[r % len(order) :] + order[: r % len(order)]
            for name in order:
                samples[name].append(peer.weld(1e-6) if name == peer_name else timed(rows[name]))
        if peer:
            peer.close()

    counts = {
        "weld 0": fresh["weld 0"].vertex_count,
        "weld tol": fresh["weld tol"].vertex_count,
        "trimesh": len(fresh["trimesh merge"].vertices),
        "open3d": peer.vertices if peer else None,
    }
    med = {k: statistics.median(v) * 1e3 for k, v in samples.items()}
    best = {k: min(v) * 1e3 for k, v in samples.items()}
    table = [
        ("measure", "trimesh bounds + area + volume + center_mass", 0.5),
        ("measure, NumPy route (area and volume only)", "trimesh bounds + area + volume + center_mass", None),
        ("topology", "trimesh is_watertight + is_winding_consistent + euler_number + split", 0.5),
        ("weld, tolerance 0", "trimesh merge_vertices", 0.5),
        ("weld, tolerance 1e-6", peer_name, 1.0),
        ("transform", "calculate_normals", 1.5),
        ("transform, NumPy route", "calculate_normals", None),
        ("split", "calculate_normals", None),
    ]
    lines = [
        "# Measures, topology, weld and transform",
        "",
        f"{time.strftime('%Y-%m-%dT%H:%M:%S%z')}; {reps} repetitions, interleaved; {platform.processor() or platform.machine()}, "
        f"{os.cpu_count()} CPUs; Python {platform.python_version()}, NumPy {np.__version__}, trimesh {trimesh.__version__}"
        + (f", Open3D {peer.info['version']}" if peer else "")
        + ".",
        f"The package's sphere {n} x {n} (welded): {solid.vertex_count:,} vertices, {solid.face_count:,} faces, "
        f"{len(solid_tm.faces):,} triangles for trimesh. Welding works on the core's sphere of the same size "
        f"({seams.vertex_count:,} vertices, seam and poles repeated; trimesh and Open3D get its "
        f"{len(seams_triangles):,} triangles). Vertices left: weld 0 {counts['weld 0']:,}, weld 1e-6 "
        f"{counts['weld tol']:,}, trimesh {counts['trimesh']:,}"
        + (f", Open3D {counts['open3d']:,}" if peer else "")
        + ".",
        "",
        "| workload | median ms | best ms | peer | peer median ms | ratio | goal |",
        "|---|---:|---:|---|---:|---:|---|",
    ]
    for name, other, goal in table:
        if other not in med:
            continue
        lines.append(ratio_row(name, med[name], best[name], other, med[other], goal))
    lines += [
        "",
        "trimesh's properties are cleared before each repetition (outside the timer), so each is computed fresh; "
        "its split is the cheapest form (only_watertight=False, repair=False). Ratios are of medians measured in "
        "the same run.",
    ]
    publish("\n".join(lines) + "\n", "solids", args.quick)
    return 0


if __name__ == "__main__":
    sys.exit(main())
