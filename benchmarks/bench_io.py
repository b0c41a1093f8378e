"""Files and pictures: zd.save / zd.load of binary PLY, OBJ, OFF and STL against Open3D, glTF against
trimesh, PyVista and Open3D, and zd.render.

    .venv/bin/python benchmarks/bench_io.py [--quick] [--reps N] [--libraries] [--gltf-only]

Run with the project's venv. Open3D runs in a long-lived child process of the
peer venv (benchmarks/.peer-venv, made by `bash benchmarks/run.sh`), which
answers one JSON line per request. Each repetition times every workload on
both sides, in an order that alternates per repetition; the table gives
medians (and bests) and the ratio of the medians. Open3D gets its own sphere
with the same vertex count (`create_sphere(1.0, 724)`, 1,046,906 vertices,
2,093,808 triangles, normals computed) against W1's `create_sphere(1.0, 1024,
1024)` (1,050,625 vertices, 1,048,576 quads, fanned into 2,097,152 triangles
for STL). Both write to the same folder. `--libraries` adds rows for trimesh
(and meshio and plyfile where installed) doing the same jobs on the same
sphere, which is why OBJ, OFF and PLY are written by hand (see
docs/package.md#formats).
Writes benchmarks/results/io.md (io-quick.md with --quick).
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
PEER_PYTHON = HERE / ".peer-venv" / "bin" / "python"
FORMATS = ["ply", "obj", "off", "stl"]

PEER_SCRIPT = r"""
import json, sys, time
import open3d as o3d
o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)
res, folder = int(sys.argv[1]), sys.argv[2]
mesh = o3d.geometry.TriangleMesh.create_sphere(1.0, res)
mesh.compute_vertex_normals()
print(json.dumps({"vertices": len(mesh.vertices), "triangles": len(mesh.triangles), "version": o3d.__version__}),
      flush=True)
for line in sys.stdin:
    op, fmt = json.loads(line)
    path = f"{folder}/open3d.{fmt}"
    if op == "read":  # any file (fmt is its path): the triangles must come back
        t = time.perf_counter()
        back = o3d.io.read_triangle_mesh(fmt)
        dt = time.perf_counter() - t
        ok = len(back.triangles) > 0
    elif op == "save":
        t = time.perf_counter()
        ok = o3d.io.write_triangle_mesh(path, mesh, write_ascii=False)
        dt = time.perf_counter() - t
    else:
        t = time.perf_counter()
        back = o3d.io.read_triangle_mesh(path)
        dt = time.perf_counter() - t
        ok = len(back.triangles) == len(mesh.triangles)
    print(json.dumps({"seconds": dt, "ok": bool(ok)}), flush=True)
"""


class Peer:
    def __init__(self, resolution: int, folder: str) -> None:
        self.proc = subprocess.Popen(
            [str(PEER_PYTHON), "-c", PEER_SCRIPT, str(resolution), folder],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        self.info = json.loads(self.proc.stdout.readline())

    def time(self, op: str, fmt: str) -> float:
        self.proc.stdin.write(json.dumps([op, fmt]) + "\n")
        self.proc.stdin.flush()
        reply = json.loads(self.proc.stdout.readline())
        if not reply["ok"]:
            raise RuntimeError(f"Open3D failed to {op} {fmt}")
        return reply["seconds"]

    def close(self) -> None:
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def timed(fn) -> float:
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def library_jobs(sphere, folder: str) -> dict:
    """Other Python libraries doing the same jobs, where installed (rows for context, no goal)."""
    import numpy as np

    import zandrel as zd

    jobs = {}
    a = zd.to_arrays(sphere)
    quads = a.face_indices.reshape(-1, 4)
    try:
        import trimesh

        tm = zd.to_trimesh(sphere)
        for fmt in FORMATS:
            path = f"{folder}/trimesh.{fmt}"
            jobs[f"trimesh save {fmt}"] = lambda p=path, f=fmt: tm.export(p, file_type=f)
            jobs[f"trimesh load {fmt}"] = lambda p=path: trimesh.load(p, process=False, force="mesh")
    except ImportError:
        pass
    try:
        import meshio

        mm = meshio.Mesh(a.positions, [("quad", quads)])
        for fmt in ("ply", "obj"):  # meshio's OFF writer skips every face but triangles
            path = f"{folder}/meshio.{fmt}"
            jobs[f"meshio save {fmt}"] = lambda p=path, f=fmt: meshio.write(p, mm, file_format=f)
            jobs[f"meshio load {fmt}"] = lambda p=path: meshio.read(p)
    except ImportError:
        pass
    try:
        import plyfile

        def plyfile_save(path=f"{folder}/plyfile.ply"):
            vertex = np.empty(len(a.positions), [("x", "f4"), ("y", "f4"), ("z", "f4")])
            vertex["x"], vertex["y"], vertex["z"] = a.positions.T
            face = np.empty(len(quads), [("vertex_indices", "i4", (4,))])
            face["vertex_indices"] = quads
            plyfile.PlyData(
                [plyfile.PlyElement.describe(vertex, "vertex"), plyfile.PlyElement.describe(face, "face")]
            ).write(path)

        jobs["plyfile save ply"] = plyfile_save
        jobs["plyfile load ply"] = lambda: plyfile.PlyData.read(f"{folder}/plyfile.ply")
    except ImportError:
        pass
    return jobs


ENGINE = Path("/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb")


def gltf_table(sphere, reps: int, fmt_times) -> list[str]:
    """glTF rows: zd.save/zd.load against trimesh, PyVista and Open3D (its own process) on the same
    files, in an order that alternates per repetition; the ratio is to the fastest peer."""
    import trimesh

    import zandrel as zd

    try:
        import pyvista
    except ImportError:
        pyvista = None
    folder = tempfile.mkdtemp(prefix="zandrel-bench-gltf-")
    peer = Peer(16, folder)  # Open3D reads the files the others read
    shared = f"{folder}/sphere.glb"
    zd.save(sphere, shared, normals="vertex")  # one vertex per vertex, as the peers write theirs
    tm = zd.to_trimesh(sphere)
    rows: dict[str, dict[str, object]] = {
        "save glb (W1 sphere), normals='vertex'": {
            "zandrel": lambda: zd.save(sphere, f"{folder}/ours.glb", normals="vertex"),
            "trimesh": lambda: tm.export(f"{folder}/trimesh.glb"),
        },
        "save glb (W1 sphere), normals='auto' (default)": {
            "zandrel": lambda: zd.save(sphere, f"{folder}/ours-auto.glb"),
        },
        "load glb (W1 sphere)": {
            "zandrel": lambda: zd.load(shared),
            "trimesh": lambda: trimesh.load(shared, process=False, force="mesh"),
            "Open3D": lambda: peer.time("read", shared),
        },
    }
    if pyvista is not None:
        rows["load glb (W1 sphere)"]["PyVista"] = lambda: pyvista.read(shared)
    if ENGINE.exists():
        engine = str(ENGINE)
        rows["load glb (2CylinderEngine, 95 parts)"] = {
            "zandrel": lambda: zd.load(engine),
            "trimesh": lambda: trimesh.load(engine, process=False, force="mesh"),
            "Open3D": lambda: peer.time("read", engine),
        }
        if pyvista is not None:
            rows["load glb (2CylinderEngine, 95 parts)"]["PyVista"] = lambda: pyvista.read(engine).combine()
    times: dict[str, dict[str, list[float]]] = {row: {who: [] for who in jobs} for row, jobs in rows.items()}
    try:
        for rep in range(reps):
            for row, jobs in rows.items():
                order = list(jobs.items())
                for who, job in order if rep % 2 == 0 else order[::-1]:
                    seconds = job() if who == "Open3D" else timed(job)
                    times[row][who].append(seconds)
            print(f"bench_io: glTF repetition {rep + 1}/{reps} done", file=sys.stderr)
    finally:
        peer.close()
        shutil.rmtree(folder, ignore_errors=True)
    lines = [
        "",
        "glTF (`zd.save`/`zd.load` in this process, trimesh and PyVista too, Open3D in its own; every load "
        "reads the same file; the ratio is to the fastest peer):",
        "",
        "| workload | zandrel | trimesh | PyVista | Open3D | ratio | goal |",
        "|---|---|---|---|---|---|---|",
    ]
    for row, by in times.items():
        peers = {who: statistics.median(ts) for who, ts in by.items() if who != "zandrel"}
        cells = [fmt_times(by[who]) if who in by else "" for who in ("zandrel", "trimesh", "PyVista", "Open3D")]
        if peers:
            ratio = statistics.median(by["zandrel"]) / min(peers.values())
            verdict = f"{ratio:.2f}x | <= 1x: {'met' if ratio <= 1.0 else 'NOT met'}"
        else:
            verdict = " | no peer splits vertices along creases"
        lines.append(f"| {row} | {' | '.join(cells)} | {verdict} |")
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="1/16 the size, 3 repetitions")
    parser.add_argument("--reps", type=int, default=None, help="repetitions (default 7, 3 with --quick)")
    parser.add_argument("--libraries", action="store_true", help="add rows for trimesh, meshio and plyfile")
    parser.add_argument("--gltf-only", action="store_true", help="only the glTF rows (written to io-gltf.md)")
    args = parser.parse_args()
    reps = args.reps or (3 if args.quick else 7)
    if not PEER_PYTHON.exists():
        print(
            f"bench_io: {PEER_PYTHON} is missing; make it once with `bash benchmarks/run.sh --quick`", file=sys.stderr
        )
        return 1

    import _zandrel_core as core
    import zandrel as zd

    segments, resolution = (256, 181) if args.quick else (1024, 724)
    sphere = core.create_sphere(1.0, segments, segments)  # the W1 sphere: all quads
    if args.gltf_only:

        def short(ts: list[float]) -> str:
            return f"{statistics.median(ts) * 1000:.0f} ms (best {min(ts) * 1000:.0f})"

        text = "\n".join([f"# glTF ({reps} repetitions, medians)", *gltf_table(sphere, reps, short)]) + "\n"
        print(text)
        (HERE / "results").mkdir(exist_ok=True)
        (HERE / "results" / ("io-gltf-quick.md" if args.quick else "io-gltf.md")).write_text(text)
        return 0
    folder = tempfile.mkdtemp(prefix="zandrel-bench-io-", dir=HERE / ".build" if (HERE / ".build").is_dir() else None)
    peer = Peer(resolution, folder)
    ours = {f"{op} {fmt}": [] for fmt in FORMATS for op in ("save", "load")}
    theirs = {k: [] for k in ours}
    renders: list[float] = []
    extra = library_jobs(sphere, folder) if args.libraries else {}
    extra_times: dict[str, list[float]] = {k: [] for k in extra}
    try:
        for rep in range(reps):
            for fmt in FORMATS:
                path = f"{folder}/zandrel.{fmt}"
                for op in ("save", "load"):
                    key = f"{op} {fmt}"
                    run_ours = (lambda p=path: zd.save(sphere, p)) if op == "save" else (lambda p=path: zd.load(p))
                    if rep % 2 == 0:
                        ours[key].append(timed(run_ours))
                        theirs[key].append(peer.time(op, fmt))
                    else:
                        theirs[key].append(peer.time(op, fmt))
                        ours[key].append(timed(run_ours))
            renders.append(timed(lambda: zd.render(sphere)))
            for key, job in extra.items():
                extra_times[key].append(timed(job))
            print(f"bench_io: repetition {rep + 1}/{reps} done", file=sys.stderr)
    finally:
        peer.close()
        shutil.rmtree(folder, ignore_errors=True)

    def fmt_times(ts: list[float]) -> str:
        return f"{statistics.median(ts) * 1000:.0f} ms (best {min(ts) * 1000:.0f})"

    gltf_lines = gltf_table(sphere, reps, fmt_times)

    lines = [
        f"# Files and pictures ({'quick: ' if args.quick else ''}{reps} repetitions, medians)",
        "",
        f"zandrel: `create_sphere(1.0, {segments}, {segments})`, {sphere.vertex_count} vertices, "
        f"{sphere.face_count} quads. Open3D {peer.info['version']}: `create_sphere(1.0, {resolution})` with "
        f"normals, {peer.info['vertices']} vertices, {peer.info['triangles']} triangles. Binary PLY and STL; "
        "both write normals (OBJ `vn`, PLY `nx ny nz`).",
        "",
        "| workload | zandrel | Open3D | ratio | goal |",
        "|---|---|---|---|---|",
    ]
    verdicts = []
    for key in ours:
        ratio = statistics.median(ours[key]) / statistics.median(theirs[key])
        met = ratio <= 1.0
        verdicts.append(met)
        lines.append(
            f"| {key} | {fmt_times(ours[key])} | {fmt_times(theirs[key])} | {ratio:.2f}x | "
            f"<= 1x: {'met' if met else 'NOT met'} |"
        )
    render_median = statistics.median(renders)
    lines.append(
        f"| render (800x600 PNG) | {fmt_times(renders)} | n/a | | <= 2 s: "
        f"{'met' if render_median <= 2.0 else 'NOT met'} |"
    )
    if extra_times:
        lines += [
            "",
            "Other Python libraries on the same sphere (context for writing OBJ, OFF and PLY by hand):",
            "",
            "| job | time |",
            "|---|---|",
        ]
        lines += [f"| {k} | {fmt_times(v)} |" for k, v in extra_times.items()]
    lines += gltf_lines
    lines += ["", f"Machine: {os.cpu_count()} cores; Python {sys.version.split()[0]}."]
    text = "\n".join(lines) + "\n"
    print(text)
    out = HERE / "results" / ("io-quick.md" if args.quick else "io.md")
    out.parent.mkdir(exist_ok=True)
    out.write_text(text)
    print(f"bench_io: wrote {out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
