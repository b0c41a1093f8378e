"""Many parametric variants of a model, made in parallel and collected in one place.

Each variant is a fluted vase: a plane grid wrapped into a surface of
revolution with NumPy, its rim decorated by a batch extrusion, then relaxed
by a few rounds of Laplacian smoothing over the mesh's edges. A grid of
parameters (height x bulge x flutes) is spread over worker processes; every
finished mesh travels back to the caller pickled, and the caller prints a
summary table measured from the meshes it received.

    python examples/batch_generate.py                      # a process pool on this machine
    python examples/batch_generate.py --workers 1          # one process, for comparison
    python examples/batch_generate.py --dask               # a local Dask cluster
    python examples/batch_generate.py --scheduler tcp://10.0.0.5:8786   # an existing Dask cluster

On a cluster every worker needs this package installed (``pip install
zandrel[dask]``) and the same Python; start one with ``dask scheduler`` on one
machine and ``dask worker tcp://SCHEDULER:8786`` on each of the others.
"""

from __future__ import annotations

import argparse
import itertools
import math
import os
import sys
import time
from collections.abc import Iterator, Sequence
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass
from typing import cast

import numpy as np

import zandrel as zd


@dataclass(frozen=True)
class Params:
    height: float
    bulge: float
    flutes: int
    resolution: int
    smoothing: int = 4


def relax(mesh: zd.Mesh, rounds: int, weight: float = 0.5) -> None:
    """Move every vertex part of the way to the mean of its edge neighbours, rounds times; then recompute normals."""
    a = zd.to_arrays(mesh)
    sizes = np.diff(a.face_offsets)
    starts = np.repeat(a.face_offsets[:-1], sizes)
    corner = np.arange(a.face_indices.size) - starts
    following = a.face_indices[starts + (corner + 1) % np.repeat(sizes, sizes)]
    src = np.concatenate([a.face_indices, following])
    dst = np.concatenate([following, a.face_indices])
    count = np.maximum(np.bincount(src, minlength=mesh.vertex_count), 1)[:, None]
    p = a.positions.astype(np.float64)
    for _ in range(rounds):
        mean = np.stack([np.bincount(src, weights=p[dst, k], minlength=mesh.vertex_count) for k in range(3)], axis=1)
        p += weight * (mean / count - p)
    zd.set_positions(mesh, p)
    mesh.calculate_normals()


def make_vase(p: Params) -> zd.Mesh:
    """One variant: a surface of revolution with a fluted wall and an extruded rim."""
    n = p.resolution
    mesh = zd.create_plane(2.0, n)
    grid = zd.to_arrays(mesh).positions
    angle = (grid[:, 0] + 1.0) * math.pi  # x in [-1, 1] goes once around
    t = (grid[:, 2] + 1.0) * 0.5  # z in [-1, 1] goes from the foot to the rim
    radius = 0.35 + p.bulge * np.sin(math.pi * t) ** 2 + 0.03 * np.cos(p.flutes * angle)
    zd.set_positions(mesh, np.stack([radius * np.cos(angle), p.height * t, radius * np.sin(angle)], axis=1))
    mesh.calculate_normals()
    rim = np.arange((n - 1) * n, n * n)  # the top row of faces
    zd.extrude_faces(mesh, rim[:: max(1, n // (4 * p.flutes))], 0.04 * p.height)
    relax(mesh, p.smoothing)
    mesh.name = f"vase h={p.height:g} b={p.bulge:g} f={p.flutes}"
    return mesh


def parameter_grid(resolution: int, size: int) -> list[Params]:
    heights = np.linspace(1.0, 2.0, size)
    bulges = np.linspace(0.1, 0.4, size)
    flutes = [6, 8, 12][: max(1, size)]
    return [Params(float(h), float(b), f, resolution) for h, b, f in itertools.product(heights, bulges, flutes)]


def generate_local(params: Sequence[Params], workers: int) -> Iterator[zd.Mesh]:
    """The meshes of params, in order, made by a process pool (the interpreter's default start method)."""
    with ProcessPoolExecutor(max_workers=workers) as pool:
        yield from pool.map(make_vase, params)


def generate_dask(params: Sequence[Params], scheduler: str | None, workers: int) -> list[zd.Mesh]:
    """The meshes of params made on a Dask cluster: the one at scheduler, or a fresh local one."""
    from dask.distributed import Client, LocalCluster

    # The same code path for both: only how the client is made differs.
    # (distributed's constructors carry no annotations, hence the ignores;
    # dashboard_address=None, which turns the dashboard off, is not in its hints.)
    if scheduler is not None:
        with Client(scheduler) as client:  # type: ignore[no-untyped-call]
            return cast("list[zd.Mesh]", client.gather(client.map(make_vase, params, pure=False)))
    cluster = LocalCluster(  # type: ignore[no-untyped-call]
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,  # pyright: ignore[reportArgumentType]
    )
    with cluster, Client(cluster) as client:  # type: ignore[no-untyped-call]
        return cast("list[zd.Mesh]", client.gather(client.map(make_vase, params, pure=False)))


def summary(mesh: zd.Mesh) -> tuple[int, int, float, float]:
    """Vertex and face counts, height and surface area, measured by ``zd.measure``."""
    m = zd.measure(mesh)
    return mesh.vertex_count, mesh.face_count, float(m.extents[1]), m.area


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument(
        "--workers", type=int, default=os.cpu_count() or 1, help="worker processes (default: one per CPU)"
    )
    parser.add_argument("--grid", type=int, default=2, help="values per parameter: grid x grid x min(grid, 3) variants")
    parser.add_argument("--resolution", type=int, default=120, help="grid cells around and along each vase")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--dask", action="store_true", help="start a local Dask cluster of --workers processes")
    where.add_argument("--scheduler", metavar="ADDRESS", help="use the Dask cluster whose scheduler is at ADDRESS")
    args = parser.parse_args(argv)
    if args.workers < 1 or args.grid < 1 or args.resolution < 2:
        parser.error("--workers and --grid must be at least 1, --resolution at least 2")

    params = parameter_grid(args.resolution, args.grid)
    start = time.perf_counter()
    if args.dask or args.scheduler:
        meshes = generate_dask(params, args.scheduler, args.workers)
        where_text = (
            f"Dask cluster at {args.scheduler}" if args.scheduler else f"local Dask cluster, {args.workers} workers"
        )
    else:
        meshes = list(generate_local(params, args.workers))
        where_text = f"process pool, {args.workers} workers"
    elapsed = time.perf_counter() - start

    print(f"| {'variant':<28} | {'vertices':>8} | {'faces':>7} | {'height':>6} | {'area':>7} |")
    print(f"|{'-' * 30}|{'-' * 9}:|{'-' * 8}:|{'-' * 7}:|{'-' * 8}:|")
    for mesh in meshes:
        vertices, faces, height, area = summary(mesh)
        print(f"| {mesh.name:<28} | {vertices:>8} | {faces:>7} | {height:>6.3f} | {area:>7.3f} |")
    print(f"\n{len(meshes)} variants in {elapsed:.2f} s ({len(meshes) / elapsed:.1f} a second; {where_text})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
