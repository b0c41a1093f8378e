"""Meshes whose arrays cross the size at which they leave the heap for blocks of their own.

Arrays of 4 MiB and more (about 105,000 vertices or faces) are mapped on their own,
grow by moving their pages and, once freed, wait in a bounded cache for the next
mesh. These tests build such meshes in the ways a script does and check that every
value survives; the sanitized run (scripts/test-sanitized.sh) runs them too, with
the bytes past each array and the cached blocks marked as off limits.
"""

import os
import textwrap
import threading

import pytest

import _zandrel_core as zc

from conftest import run_isolated, xyz

# Vertices (40 bytes each) past the large-block threshold.
PAST_THRESHOLD = 150_000


def snapshot(m, step=1):
    vs, fs = m.vertices, m.faces
    return (
        [(xyz(v.position), xyz(v.normal), xyz(v.uv), v.index) for v in vs[::step]],
        [(f.indices, xyz(f.normal)) for f in fs[::step]],
    )


def test_add_vertex_one_at_a_time_past_the_threshold():
    m = zc.Mesh("grown")
    for i in range(PAST_THRESHOLD):
        m.add_vertex(zc.Vector3(float(i), -float(i), 0.5))
    for i in range(0, PAST_THRESHOLD, 1_000):
        m.add_face([i, i + 1, i + 2])
    assert m.vertex_count == PAST_THRESHOLD
    vs = m.vertices
    for i in (0, 1, 104_857, 104_858, 131_071, 131_072, PAST_THRESHOLD - 1):
        assert xyz(vs[i].position) == (float(i), -float(i), 0.5)
        assert vs[i].index == i
    assert m.faces[-1].indices == [149_000, 149_001, 149_002]


def test_self_join_of_a_large_sphere_equals_joining_a_copy():
    offset = zc.Vector3(2.5, 0.0, -1.0)
    m = zc.create_sphere(1.0, 512, 512)
    m.join(m, offset)
    ref = zc.create_sphere(1.0, 512, 512)
    ref.join(zc.create_sphere(1.0, 512, 512), offset)
    assert m.vertex_count == ref.vertex_count == 2 * 513 * 513
    assert snapshot(m, 97) == snapshot(ref, 97)


def test_free_clear_and_rebuild_give_the_same_mesh():
    first = snapshot(zc.create_torus(1.0, 0.4, 512, 256), 31)
    again = snapshot(zc.create_torus(1.0, 0.4, 512, 256), 31)  # reuses the freed blocks
    assert again == first
    m = zc.create_torus(1.0, 0.4, 512, 256)
    m.clear()
    assert m.vertex_count == 0 and m.face_count == 0
    m.join(zc.create_torus(1.0, 0.4, 512, 256), zc.Vector3(0.0, 0.0, 0.0))
    assert snapshot(m, 31) == first


def test_blocks_made_and_freed_on_other_threads():
    ref = snapshot(zc.create_plane(2.0, 400), 53)
    made = []

    def build():
        made.append(zc.create_plane(2.0, 400))

    for _ in range(3):
        t = threading.Thread(target=build)
        t.start()
        t.join()
    # Freed here, after the threads that made them have ended.
    assert all(snapshot(m, 53) == ref for m in made)
    made.clear()

    results = []

    def rebuild():
        results.append(snapshot(zc.create_plane(2.0, 400), 53))

    threads = [threading.Thread(target=rebuild) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [ref] * 4


def test_large_meshes_and_views_alive_at_interpreter_exit():
    # Meshes and element views still referenced when the interpreter shuts
    # down, some made on a thread that has ended, are freed (or left) without a crash.
    r = run_isolated(
        """
        import threading
        import _zandrel_core as zc
        keep = [zc.create_sphere(1.0, 512, 512)]
        keep.append(keep[0].vertices[7])
        def work():
            keep.append(zc.create_torus(1.0, 0.4, 512, 256))
            keep.append(keep[-1].faces[3].normal)
        t = threading.Thread(target=work)
        t.start()
        t.join()
        big = zc.create_plane(1.0, 500)
        big.clear()
        print("ok")
        """
    )
    assert r.returncode == 0 and r.stdout.strip() == "ok", r.stderr[-2000:]


MEMORY_PRELUDE = """
import threading
import _zandrel_core as zc

def rss_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024

def hwm_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024

def reset_hwm():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")

# Print by how many MiB the peak resident size rose above the resident size while make() ran.
def print_growth(make):
    reset_hwm()
    before = rss_mib()
    made = make()
    print(hwm_mib() - before)
    return made

with open("/proc/self/maps") as maps:
    if "libasan" in maps.read():
        print("asan")
        raise SystemExit
"""


def memory_run(code):
    r = run_isolated(MEMORY_PRELUDE + textwrap.dedent(code))
    assert r.returncode == 0, r.stderr[-2000:]
    out = r.stdout.split()
    if out == ["asan"]:
        pytest.skip("resident memory is not meaningful under AddressSanitizer")
    return [float(x) for x in out]


def test_clear_gives_its_large_blocks_back():
    # A cleared mesh holds no large block: the next mesh of that size takes the
    # cleared blocks instead of new memory.
    (grew,) = memory_run(
        """
        m = zc.create_sphere(1.0, 1024, 1024)   # two arrays of about 42 MB
        m.clear()
        other = print_growth(lambda: zc.create_sphere(1.0, 1024, 1024))
        """
    )
    assert grew < 24, grew


def test_idle_threads_keep_a_bounded_amount_of_freed_memory():
    # Eight threads each build and free a 168 MB mesh, then wait: what stays
    # resident is bounded for the whole process (at most 1 GiB), not per thread.
    (held,) = memory_run(
        """
        start = rss_mib()
        done = threading.Barrier(9)
        def work():
            m = zc.create_sphere(1.0, 1448, 1448)
            del m
            done.wait()
            done.wait()
        threads = [threading.Thread(target=work) for _ in range(8)]
        for t in threads:
            t.start()
        done.wait()
        print(rss_mib() - start)
        done.wait()
        for t in threads:
            t.join()
        """
    )
    assert held < 1024 + 40, held


@pytest.mark.skipif(
    os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") < 4 << 30,
    reason="the cache is bounded by an eighth of the machine's memory, too little here for these arrays",
)
def test_a_freed_four_million_vertex_mesh_serves_the_next():
    # Both 168 MB arrays of a 4-million-vertex sphere stay for the next one, and
    # so do the arrays a join of two such spheres doubles, with a sphere alive.
    grew = memory_run(
        """
        m = zc.create_sphere(1.0, 2048, 2048)
        del m
        again = print_growth(lambda: zc.create_sphere(1.0, 2048, 2048))
        again.join(zc.create_sphere(1.0, 2048, 2048), zc.Vector3(3.0, 0.0, 0.0))   # arrays of about 336 MB
        del again
        both = print_growth(lambda: [zc.create_sphere(1.0, 2048, 2048) for _ in range(2)])
        """
    )
    assert grew[0] < 24 and grew[1] < 24, grew


def test_memory_of_a_joined_mesh_serves_meshes_of_the_original_size():
    # A join doubles the receiver's arrays; once freed, those blocks are split
    # to serve the next spheres (after a torus has taken a piece of them)
    # instead of the spheres faulting in fresh memory.
    (grew,) = memory_run(
        """
        other = zc.create_sphere(1.0, 1024, 1024)
        m = zc.create_sphere(1.0, 1024, 1024)
        m.join(other, zc.Vector3(3.0, 0.0, 0.0))   # arrays of about 84 MB
        del m
        torus = zc.create_torus(1.0, 0.4, 1024, 512)
        del torus
        both = print_growth(lambda: [zc.create_sphere(1.0, 1024, 1024), zc.create_sphere(1.0, 512, 512)])
        """
    )
    assert grew < 24, grew


def test_the_most_recently_freed_blocks_are_the_ones_kept():
    # Blocks freed long ago make way for the latest: after smaller meshes fill
    # the cache, a freed sphere's blocks are still there for the next sphere.
    (grew,) = memory_run(
        """
        tori = [zc.create_torus(1.0, 0.4, 1024, 512) for _ in range(6)]   # 12 arrays of about 21 MB
        del tori
        m = zc.create_sphere(1.0, 1024, 1024)
        del m
        again = print_growth(lambda: zc.create_sphere(1.0, 1024, 1024))
        """
    )
    assert grew < 24, grew


def test_meshes_built_by_the_package_come_back_to_the_one_cache():
    # zd.triangulate builds its mesh in the package's native module, and the
    # core's Mesh type frees it. Both use the one native library, so the blocks
    # go back to the cache the next build takes from, instead of every call
    # faulting in some 120 MB of fresh memory.
    (grew,) = memory_run(
        """
        import zandrel as zd
        sphere = zc.create_sphere(1.0, 1024, 1024)
        first = zd.triangulate(sphere)   # arrays of about 42 and 80 MB
        del first
        reset_hwm()
        before = rss_mib()
        again = zd.triangulate(sphere)
        print(hwm_mib() - before)
        """
    )
    assert grew < 24, grew
