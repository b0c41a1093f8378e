"""Meshes made in other processes come back equal: a process pool, and a local Dask cluster."""

import os
from concurrent.futures import ProcessPoolExecutor

import mesh_workers
import pytest

from mesh_compare import assert_same_mesh

JOBS = [("sphere", 1), ("torus", 2), ("cube", 3), ("sphere", 4)]


def test_process_pool_on_the_default_start_method_returns_equal_meshes():
    # No start method is chosen here: the pool uses the interpreter's default (forkserver on Linux).
    with ProcessPoolExecutor(max_workers=2) as pool:
        meshes = list(pool.map(mesh_workers.build, *zip(*JOBS)))
        pids = set(pool.map(mesh_workers.whoami, range(8)))
    assert os.getpid() not in pids
    for (kind, seed), mesh in zip(JOBS, meshes):
        assert_same_mesh(mesh, mesh_workers.build(kind, seed))


def test_dask_local_cluster_of_two_processes_returns_equal_meshes():
    distributed = pytest.importorskip("dask.distributed")
    with (
        distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None
        ) as cluster,
        distributed.Client(cluster) as client,
    ):
        futures = client.map(mesh_workers.build, *zip(*JOBS), pure=False)
        meshes = client.gather(futures)
        pids = set(client.run(os.getpid).values())
    assert len(pids) == 2 and os.getpid() not in pids
    for (kind, seed), mesh in zip(JOBS, meshes):
        assert_same_mesh(mesh, mesh_workers.build(kind, seed))


def test_dask_counts_a_mesh_at_the_size_of_its_records():
    sizeof = pytest.importorskip("dask.sizeof").sizeof
    import zandrel as zd

    small, large = zd.create_cube(), zd.create_sphere(1.0, 128, 64)
    assert sizeof(large) >= 40 * (large.vertex_count + large.face_count)
    assert sizeof(large) < 1.1 * 40 * (large.vertex_count + large.face_count)
    assert sizeof(small) < sizeof(large)
    assert sizeof(zd.Mesh.__new__(zd.Mesh)) == 0
