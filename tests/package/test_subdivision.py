"""Catmull–Clark subdivision: counts, the smooth and border rules on known values, solids stay solids."""

import numpy as np
import pytest

import _zandrel_core as zc
import zandrel as zd

from conftest import mesh_from, mesh_state, prism, run_isolated, solid_cube, solid_cylinder, welded_sphere


def edge_count(m):
    edges = set()
    for f in m.faces:
        ring = list(f.indices)
        edges.update(frozenset(e) for e in zip(ring, ring[1:] + ring[:1]))
    return len(edges)


def sorted_points(points):
    """points (N, 3) in lexicographic order, read to 5 decimals (so float32 and exact values sort alike)."""
    p = np.round(np.asarray(points, dtype=np.float64), 5) + 0.0
    return p[np.lexsort(p.T[::-1])]


@pytest.mark.parametrize(
    "make",
    [
        solid_cube,
        solid_cylinder,
        lambda: prism(7),
        welded_sphere,
        lambda: zc.create_plane(2.0, 3),
        lambda: zc.create_sphere(1.0, 8, 6),
    ],
    ids=["cube", "cylinder", "heptagonal prism", "sphere (pole triangles)", "open plane", "core sphere (pole quads)"],
)
def test_one_level_gives_v_plus_e_plus_f_vertices_and_one_quad_per_corner(make):
    m = make()
    v, e, f = m.vertex_count, edge_count(m), m.face_count
    corners = sum(len(face.indices) for face in m.faces)
    zd.subdivide(m)
    assert (m.vertex_count, m.face_count) == (v + e + f, corners)
    assert all(len(face.indices) == 4 for face in m.faces)
    # Two levels: each quad again into four.
    zd.subdivide(m, levels=1)
    assert m.face_count == 4 * corners


def test_the_cube_gets_the_known_points_and_stays_an_outward_solid():
    m = solid_cube(2.0)
    zd.subdivide(m)
    corner, edge = 5.0 / 9.0, 0.75  # (Q + 2R + (n - 3)P) / n with n = 3; (a + b + F1 + F2) / 4
    expected = (
        [(x * corner, y * corner, z * corner) for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)]
        + [tuple(np.roll((s * edge, t * edge, 0.0), k)) for s in (-1, 1) for t in (-1, 1) for k in range(3)]
        + [tuple(np.roll((s, 0.0, 0.0), k)) for s in (-1.0, 1.0) for k in range(3)]
    )
    np.testing.assert_allclose(sorted_points(zd.to_arrays(m).positions), sorted_points(expected), atol=1e-6)
    t = zd.to_trimesh(m)
    assert zd.topology(m).is_watertight and t.is_watertight and t.is_winding_consistent and t.volume > 0


@pytest.mark.parametrize(
    "make", [solid_cube, solid_cylinder, prism, welded_sphere], ids=["cube", "cylinder", "pentagonal prism", "sphere"]
)
def test_solids_stay_watertight_and_shrink_towards_their_limit_surface(make):
    m = make()
    volumes = [zd.to_trimesh(m).volume]
    for _ in range(2):
        zd.subdivide(m)
        assert zd.topology(m).is_watertight
        volumes.append(zd.to_trimesh(m).volume)
    assert volumes[0] > volumes[1] > volumes[2] > 0


def test_borders_follow_the_cubic_b_spline_and_corners_stay():
    # A 2 x 2 grid of quads in the xz plane with the middle of one border pushed out.
    positions = [(x, 0.0, z) for z in (0.0, 1.0, 2.0) for x in (0.0, 1.0, 2.0)]
    positions[3] = (-0.4, 0.0, 1.0)  # on the x = 0 border, between (0, 0, 0) and (0, 0, 2)
    m = mesh_from(positions, [[0, 3, 4, 1], [1, 4, 5, 2], [3, 6, 7, 4], [4, 7, 8, 5]])
    zd.subdivide(m)
    p = zd.to_arrays(m).positions
    for c in (0, 2, 6, 8):  # corners: two edges, both on the border
        assert tuple(p[c]) == positions[c]
    np.testing.assert_allclose(p[3], (np.array([0, 0, 0]) + 6 * np.array(positions[3]) + np.array([0, 0, 2])) / 8)
    np.testing.assert_allclose(p[1], (0 + 6 * 1 + 2) / 8 * np.array([1, 0, 0]))  # a straight border stays straight
    assert np.all(p[:, 1] == 0.0)  # a flat surface stays flat


def test_normals_are_the_ones_a_fresh_normal_pass_gives_and_uvs_are_interpolated():
    m = zc.create_plane(2.0, 2)
    uv = zd.to_arrays(m).uvs
    zd.subdivide(m)
    a = zd.to_arrays(m)
    m.calculate_normals()
    b = zd.to_arrays(m)
    assert a.normals.tobytes() == b.normals.tobytes() and a.face_normals.tobytes() == b.face_normals.tobytes()
    # Face points are the last F vertices: each takes the mean of its face's corner uvs.
    np.testing.assert_allclose(a.uvs[-4:], [uv[list(f.indices)].mean(axis=0) for f in zc.create_plane(2.0, 2).faces])


@pytest.mark.parametrize("make", [solid_cube, lambda: zc.create_plane(2.0, 2)], ids=["cube", "open plane"])
def test_two_levels_at_once_are_two_levels_one_after_the_other(make):
    once, twice = make(), make()
    zd.subdivide(once, levels=2)
    zd.subdivide(twice)
    zd.subdivide(twice)
    assert mesh_state(once) == mesh_state(twice)


def test_levels_zero_changes_nothing():
    m = solid_cube()
    before = mesh_state(m)
    zd.subdivide(m, levels=0)
    assert mesh_state(m) == before


@pytest.mark.parametrize(
    "faces, levels, error, message",
    [
        ([[0, 1, 2]], -1, ValueError, "^levels: expected 0 or more, got -1"),
        ([[0, 1, 2]], 1.0, TypeError, "^levels: expected an integer"),
        ([[0, 1, 2]], True, TypeError, "^levels: expected an integer"),
        ([[0, 1, 2], [0, 1]], 1, ValueError, "^mesh: face 1 has 2 corners"),
        ([[0, 1, 2], [0, 2, 3]], 1, ValueError, "^mesh: face 1 names vertex 3, but the mesh has 3 vertices"),
        # The lowest bad face is named, whichever its fault; a short face before its corners.
        ([[0, 1, 2], [0, 1, 7], [0, 1]], 1, ValueError, "^mesh: face 1 names vertex 7,"),
        ([[0, 1, 2], [1, 0], [0, 1, 7]], 1, ValueError, "^mesh: face 1 has 2 corners"),
        ([[0, 1, 2], [0, 9]], 1, ValueError, "^mesh: face 1 has 2 corners"),
        ([[0, 1, 2], [2, 1, 0, -1], [0, 1]], 1, ValueError, "^mesh: face 1 names vertex -1,"),
    ],
)
def test_bad_input_is_refused_and_leaves_the_mesh_as_it_was(faces, levels, error, message):
    m = mesh_from([(0, 0, 0), (1, 0, 0), (0, 1, 0)], faces)
    before = mesh_state(m)
    with pytest.raises(error, match=message):
        zd.subdivide(m, levels)
    assert mesh_state(m) == before


def test_a_result_past_the_index_range_is_refused_before_anything_changes():
    m = solid_cube()
    before = mesh_state(m)
    with pytest.raises(OverflowError, match="subdivide would give the mesh"):
        zd.subdivide(m, levels=16)  # 6 * 4**16 faces
    assert mesh_state(m) == before


def test_running_out_of_memory_part_way_leaves_the_mesh_as_it_was():
    # Under a cap on the address space a little above what the interpreter
    # holds, subdivide runs out of memory at some step: reading the mesh,
    # building its edges, or making the result's arrays. Whichever it is, the
    # mesh comes back as it was; with room enough, the result is the one an
    # unhindered call gives. The cap rises in small steps, so that every step
    # of the operation is the one that fails for some cap.
    r = run_isolated(
        """
        import hashlib, resource
        with open("/proc/self/maps") as maps:
            if "libasan" in maps.read():
                print("asan")
                raise SystemExit
        import _zandrel_core as zc
        import zandrel as zd

        def digest(m):
            a = zd.to_arrays(m)
            h = hashlib.sha256()
            for k in ("positions", "normals", "uvs", "face_normals", "face_offsets", "face_indices"):
                h.update(getattr(a, k).tobytes())
            return h.hexdigest()

        source = zd.to_arrays(zc.create_sphere(1.0, 120, 120))
        expected = source.to_mesh()
        zd.subdivide(expected)
        expected = digest(expected)
        outcomes = set()
        for extra_kib in range(128, 24 << 10, 128):
            m = source.to_mesh()
            before = digest(m)
            with open("/proc/self/status") as status:
                size = next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmSize:"))
            resource.setrlimit(resource.RLIMIT_AS, (size + (extra_kib << 10), resource.RLIM_INFINITY))
            try:
                zd.subdivide(m)
                failed = False
            except MemoryError:
                failed = True
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            after = digest(m)
            assert after == (before if failed else expected), (extra_kib, failed)
            outcomes.add(failed)
        print(sorted(outcomes))
        """
    )
    if r.stdout.strip() == "asan":
        pytest.skip("the address-space cap does not work with AddressSanitizer's shadow memory")
    assert r.returncode == 0, r.stderr[-2000:]
    assert r.stdout.strip() == "[False, True]", r.stdout + r.stderr[-2000:]
