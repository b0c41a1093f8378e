"""Benchmarks of the modelling operations, each against a peer measured in the same run.

    .venv/bin/python benchmarks/bench_modelling.py [--quick] [--reps N] [--no-pyvista] [--only GROUP ...]

Needs the peers' venv (benchmarks/.peer-venv, made by `bash benchmarks/run.sh`)
for Open3D; PyVista runs in the project's venv. Prints a markdown table and
writes it to benchmarks/results/modelling.md (--quick: smaller meshes, fewer
repetitions, to quick.modelling.md, which git ignores). Every repetition
measures every row once, in turn; the table gives medians and ratios of
medians. PyVista's boolean is far slower than the rest, so it runs once, in a
child process with a time limit. --only booleans|subdivide|smooth|decimate
(repeatable) measures those goals' rows alone, written to
benchmarks/results/modelling-GROUP[-GROUP...].md (ignored by git).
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
from importlib.metadata import version
from pathlib import Path
from typing import Any

import numpy as np

import zandrel as zd

HERE = Path(__file__).resolve().parent
PEER_PYTHON = Path(os.environ.get("ZANDREL_PEER_PYTHON", HERE / ".peer-venv" / "bin" / "python"))

PEER_SCRIPT = r"""
import json, sys, time
import numpy as np
import open3d as o3d
o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)
data = np.load(sys.argv[1])
print(json.dumps({"version": o3d.__version__}), flush=True)
def mesh(name):
    m = o3d.geometry.TriangleMesh()
    m.vertices = o3d.utility.Vector3dVector(data[name + "_positions"].astype(np.float64))
    m.triangles = o3d.utility.Vector3iVector(data[name + "_triangles"].astype(np.int32))
    return m
for line in sys.stdin:
    op = json.loads(line)
    if op == "subdivide_loop":
        m = mesh("subdivide")
        t = time.perf_counter()
        out = m.subdivide_loop(number_of_iterations=1)
        dt = time.perf_counter() - t
    else:
        m = mesh("smooth")
        t = time.perf_counter()
        out = m.filter_smooth_taubin(number_of_iterations=10)
        dt = time.perf_counter() - t
    print(json.dumps({"seconds": dt, "triangles": len(out.triangles)}), flush=True)
"""

PYVISTA_SCRIPT = r"""
import json, sys, time
import numpy as np
import pyvista as pv
import trimesh
data = np.load(sys.argv[1])
def poly(name):
    tris = data[name + "_triangles"]
    cells = np.hstack([np.full((len(tris), 1), 3), tris]).ravel()
    return pv.PolyData(data[name + "_positions"].astype(np.float64), cells)
a, b = poly("a"), poly("b")
t = time.perf_counter()
out = a.boolean_difference(b)
dt = time.perf_counter() - t
tri = out.triangulate()
faces = tri.faces.reshape(-1, 4)[:, 1:]
merged = trimesh.Trimesh(np.asarray(tri.points), faces, process=True)
print(json.dumps({"seconds": dt, "faces": int(out.n_cells), "watertight": bool(merged.is_watertight),
                  "open_edges": int(out.n_open_edges), "volume": float(merged.volume)}))
"""


#: The rows of each goal.
GROUPS = {
    "booleans": ("difference", "manifold3d difference alone", "topology check of both inputs"),
    "subdivide": ("subdivide", "calculate_normals of the subdivided mesh", "Open3D subdivide_loop"),
    "smooth": ("smooth", "Open3D filter_smooth_taubin"),
    "decimate": ("decimate", "fast-simplification alone"),
}


def welded_sphere(segments: int, rings: int, centre: tuple[float, float, float] = (0.0, 0.0, 0.0)) -> zd.Mesh:
    """A closed UV sphere, wound outward, one vertex per pole: quads with triangles at the poles."""
    theta = np.linspace(0.0, np.pi, rings + 1)[1:-1]
    phi = np.linspace(0.0, 2.0 * np.pi, segments, endpoint=False)
    t, p = np.meshgrid(theta, phi, indexing="ij")
    ring = np.stack([np.sin(t) * np.cos(p), np.cos(t), np.sin(t) * np.sin(p)], axis=-1).reshape(-1, 3)
    positions = np.vstack([[0.0, 1.0, 0.0], ring, [0.0, -1.0, 0.0]]) + np.asarray(centre)
    s = np.arange(segments)
    r = np.arange(rings - 2)[:, None]
    at = lambda r, s: 1 + r * segments + s % segments  # noqa: E731
    top = np.stack([np.zeros(segments, int), at(0, s + 1), at(0, s)], axis=1)
    quads = np.stack([at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r + 1, s)], axis=-1).reshape(-1, 4)
    bottom = np.stack([at(rings - 2, s), at(rings - 2, s + 1), np.full(segments, len(positions) - 1)], axis=1)
    offsets = np.concatenate([np.arange(segments + 1) * 3, 3 * segments + np.arange(1, len(quads) + 1) * 4])
    offsets = np.concatenate([offsets, offsets[-1] + np.arange(1, segments + 1) * 3])
    indices = np.concatenate([top.ravel(), quads.ravel(), bottom.ravel()])
    return zd.from_arrays(positions, (offsets.astype(np.int64), indices.astype(np.int32)), name="sphere")


def triangles(m: zd.Mesh) -> tuple[np.ndarray, np.ndarray]:
    t = zd.to_arrays(zd.triangulate(m))
    return t.positions, t.face_indices.reshape(-1, 3)


def timed(fn: Callable[[], object]) -> float:
    gc.collect()
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


class Peer:
    """Open3D in the peers' venv, timing one operation per request on meshes read once from a file."""

    def __init__(self, path: str) -> None:
        self.proc = subprocess.Popen(
            [str(PEER_PYTHON), "-c", PEER_SCRIPT, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        self.version = json.loads(self.proc.stdout.readline())["version"]
        self.triangles: dict[str, int] = {}

    def time(self, op: str) -> float:
        self.proc.stdin.write(json.dumps(op) + "\n")
        self.proc.stdin.flush()
        reply = json.loads(self.proc.stdout.readline())
        self.triangles[op] = reply["triangles"]
        return float(reply["seconds"])

    def close(self) -> None:
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def main() -> int:
    import fast_simplification
    import manifold3d

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller meshes and fewer repetitions")
    parser.add_argument("--reps", type=int, default=None, help="repetitions (default 7, quick 3)")
    parser.add_argument("--no-pyvista", action="store_true", help="skip PyVista's boolean (minutes at full size)")
    parser.add_argument(
        "--only", action="append", choices=sorted(GROUPS), help="measure only this goal's rows (repeatable)"
    )
    args = parser.parse_args()
    groups = sorted(set(args.only or GROUPS))
    reps = args.reps or (3 if args.quick else 7)
    if not PEER_PYTHON.exists():
        print(
            f"bench_modelling: {PEER_PYTHON} is missing; make it once with `bash benchmarks/run.sh --quick`",
            file=sys.stderr,
        )
        return 1

    # Booleans: two spheres of about 100k triangles each, overlapping by half a radius.
    bool_segments = 80 if args.quick else 320
    ball_a = zd.triangulate(welded_sphere(bool_segments, bool_segments // 2))
    ball_b = zd.triangulate(welded_sphere(bool_segments, bool_segments // 2, (0.5, 0.0, 0.0)))
    # Subdivision: 250k faces (quads, and triangles at the poles); smoothing and decimation: the W1 sphere.
    sub_n = 125 if args.quick else 500
    sub_source = zd.to_arrays(welded_sphere(sub_n, sub_n))
    w1 = 256 if args.quick else 1024
    w1_sphere = zd.create_sphere(1.0, w1, w1)
    w1_arrays = zd.to_arrays(w1_sphere)

    folder = tempfile.mkdtemp(prefix="zandrel-bench-modelling-")
    npz = os.path.join(folder, "meshes.npz")
    sub_pos, sub_tris = triangles(sub_source.to_mesh())
    w1_pos, w1_tris = triangles(w1_sphere)
    a_pos, a_tris = triangles(ball_a)
    b_pos, b_tris = triangles(ball_b)
    np.savez(
        npz,
        subdivide_positions=sub_pos,
        subdivide_triangles=sub_tris,
        smooth_positions=w1_pos,
        smooth_triangles=w1_tris,
        a_positions=a_pos,
        a_triangles=a_tris,
        b_positions=b_pos,
        b_triangles=b_tris,
    )
    peer = Peer(npz)

    def library_difference() -> object:
        # manifold3d alone, from arrays already in its input layout: the solids are built, cut and read out.
        left = manifold3d.Manifold(manifold3d.Mesh(vert_properties=a_pos, tri_verts=a_tris.astype(np.uint32)))
        right = manifold3d.Manifold(manifold3d.Mesh(vert_properties=b_pos, tri_verts=b_tris.astype(np.uint32)))
        return (left - right).to_mesh()

    fresh: dict[str, zd.Mesh] = {}
    target = w1_sphere.face_count // 10
    results: dict[str, zd.Mesh] = {}
    rows: dict[str, Callable[[], Any]] = {
        "difference": lambda: results.__setitem__("difference", zd.difference(ball_a, ball_b)),
        "manifold3d difference alone": library_difference,
        "topology check of both inputs": lambda: (zd.topology(ball_a), zd.topology(ball_b)),
        "subdivide": lambda: zd.subdivide(fresh["subdivide"]),
        "calculate_normals of the subdivided mesh": lambda: fresh["subdivided"].calculate_normals(),
        "Open3D subdivide_loop": lambda: peer.time("subdivide_loop"),
        "smooth": lambda: zd.smooth(fresh["smooth"], 10),
        "Open3D filter_smooth_taubin": lambda: peer.time("taubin"),
        "decimate": lambda: zd.decimate(fresh["decimate"], target),
        "fast-simplification alone": lambda: fast_simplification.simplify(w1_pos, w1_tris, target_count=target),
    }
    rows = {name: run for name, run in rows.items() if any(name in GROUPS[g] for g in groups)}
    peer_rows = {"Open3D subdivide_loop", "Open3D filter_smooth_taubin"}
    samples: dict[str, list[float]] = {k: [] for k in rows}
    subdivided = sub_source.to_mesh()
    zd.subdivide(subdivided)
    for r in range(reps):
        fresh.update(
            subdivide=sub_source.to_mesh(),
            subdivided=subdivided,
            smooth=w1_arrays.to_mesh(),
            decimate=w1_arrays.to_mesh(),
        )
        order = list(rows)
        order = order[r % len(order) :] + order[: r % len(order)]
        for name in order:
            # The peer's rows are its own timer's figure, without the request's round trip.
            samples[name].append(rows[name]() if name in peer_rows else timed(rows[name]))
        fresh.clear()
    peer.close()

    booleans = "booleans" in groups
    difference = results.get("difference")
    pyvista = None
    if booleans and not args.no_pyvista:
        try:
            child = subprocess.run(
                [sys.executable, "-c", PYVISTA_SCRIPT, npz], capture_output=True, text=True, timeout=900, check=True
            )
            pyvista = json.loads(child.stdout.strip().splitlines()[-1])
        except (subprocess.TimeoutExpired, subprocess.CalledProcessError) as exc:
            pyvista = {"error": type(exc).__name__}

    med = {k: statistics.median(v) * 1e3 for k, v in samples.items()}
    best = {k: min(v) * 1e3 for k, v in samples.items()}
    lines = [
        "# zandrel modelling benchmarks",
        "",
        f"{time.strftime('%Y-%m-%dT%H:%M:%S%z')}; {reps} repetitions, interleaved; "
        f"{platform.processor() or platform.machine()}, {os.cpu_count()} CPUs; Python {platform.python_version()}, "
        f"Open3D {peer.version}, manifold3d {version('manifold3d')}, fast-simplification {version('fast-simplification')}.",
        f"Booleans: two spheres of {ball_a.face_count:,} triangles, centres 0.5 apart. Subdivision: a closed sphere of "
        f"{sub_source.face_count:,} faces (quads, triangles at the poles; Open3D gets it triangulated, "
        f"{len(sub_tris):,} triangles). Smoothing and decimation: the W1 sphere, {w1_sphere.face_count:,} quads "
        f"({len(w1_tris):,} triangles), decimated to {target:,} faces.",
        "",
        "| workload | median ms | best ms | peer | peer median ms | ratio | goal |",
        "|---|---:|---:|---|---:|---:|---|",
    ]

    def row(name: str, peer_name: str, goal: float | None, ratio: float | None = None) -> None:
        if name not in med:
            return
        ratio = med[name] / med[peer_name] if ratio is None else ratio
        verdict = "" if goal is None else f"<= {goal:g} {'met' if ratio <= goal else 'MISSED'}"
        lines.append(
            f"| {name} | {med[name]:.1f} | {best[name]:.1f} | {peer_name} | {med[peer_name]:.1f} | {ratio:.2f} | {verdict} |"
        )

    if booleans:
        wrapper = med["difference"] - med["manifold3d difference alone"]
        lines.append(
            f"| difference: wrapper's share (difference - manifold3d alone) | {wrapper:.1f} | | manifold3d difference alone "
            f"| {med['manifold3d difference alone']:.1f} | {wrapper / med['manifold3d difference alone']:.2f} | "
            f"<= 0.2 {'met' if wrapper <= 0.2 * med['manifold3d difference alone'] else 'MISSED'} |"
        )
    row("topology check of both inputs", "manifold3d difference alone", None)
    row("subdivide", "Open3D subdivide_loop", 0.5)
    row("subdivide", "calculate_normals of the subdivided mesh", 3.0)
    row("smooth", "Open3D filter_smooth_taubin", 0.5)
    row("decimate", "fast-simplification alone", 1.5)
    if booleans and pyvista is None:
        lines.append("| PyVista boolean_difference | not run (--no-pyvista) | | | | | |")
    elif booleans and "error" in pyvista:
        lines.append(f"| PyVista boolean_difference | failed or timed out ({pyvista['error']}) | | | | | |")
    elif booleans:
        ratio = med["difference"] / (pyvista["seconds"] * 1e3)
        lines.append(
            f"| difference | {med['difference']:.1f} | {best['difference']:.1f} | PyVista boolean_difference (1 run) | "
            f"{pyvista['seconds'] * 1e3:.0f} | {ratio:.3f} | < 1 {'met' if ratio < 1 else 'MISSED'} |"
        )
    lines.append("")
    if booleans:
        assert difference is not None
        lines.append(
            f"Difference results: zandrel {difference.face_count:,} faces, watertight "
            f"{zd.topology(difference).is_watertight}, volume {zd.to_trimesh(difference).volume:.4f}"
            + (
                f"; PyVista {pyvista['faces']:,} faces, watertight {pyvista['watertight']} (after merging coincident "
                f"points), {pyvista['open_edges']:,} open edges, volume {pyvista['volume']:.4f}."
                if pyvista and "error" not in pyvista
                else "."
            )
        )
    if "subdivide" in groups:
        lines.append(
            f"Output sizes: subdivide {subdivided.face_count:,} quads; Open3D subdivide_loop "
            f"{peer.triangles.get('subdivide_loop', 0):,} triangles."
        )
    lines += [
        "",
        "Ratios are of medians measured in the same run. Open3D rows are timed inside its process (the request's "
        "round trip is not counted). The wrapper's share of the difference is its whole time (input checks, "
        "conversion to manifold3d's arrays and back, the new mesh and its normals) less manifold3d's own time for "
        "the same difference from ready arrays.",
    ]
    text = "\n".join(lines) + "\n"
    print(text)
    stem = "modelling" if args.only is None else "modelling-" + "-".join(groups)
    out = HERE / "results" / (f"quick.{stem}.md" if args.quick else f"{stem}.md")
    out.parent.mkdir(exist_ok=True)
    out.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
