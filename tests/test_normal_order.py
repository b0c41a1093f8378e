"""Vertex normals do not depend on the order in which faces name their vertices.

The normal pass zeroes each vertex normal just before the first face that names
it, following the faces, which name vertices in nearly ascending order on
generated meshes. These meshes are built so that faces name vertices far behind
or ahead of that order at various points; each must give exactly the normals of
the same mesh with a last face [0, 0, 0] added, whose zero normal adds nothing
to any sum.
"""

import pytest

import _zandrel_core as zc

from conftest import xyz


def grid(n, late):
    """An n x n plane whose faces at the positions in late are re-pointed to vertices far behind them."""
    m = zc.create_plane(2.0, n)
    m.rotate_x(0.3)  # positions off the axes, so the sums carry rounding
    faces = m.faces
    for position, indices in late:
        faces[position].indices = indices
    return m


def normals(m):
    return [xyz(v.normal) for v in m.vertices], [xyz(f.normal) for f in m.faces]


CASES = {
    "one late face in the middle": (100, [(5003, [0, 1, 102, 101])]),
    "late faces in one block": (100, [(7001, [3, 4, 105]), (7002, [2, 3, 104, 103]), (7009, [0, 101, 5])]),
    "late faces far apart": (120, [(2000, [10, 11, 132]), (9000, [500, 501, 622, 621]), (14000, [1, 2, 123])]),
    "a late face naming the last vertex finished": (64, [(3000, [2000, 2001, 2066, 2065])]),
    "late faces with fewer than three entries": (100, [(4000, [0]), (6001, [7, 8])]),
    "in order": (100, []),
}


@pytest.mark.parametrize("n, late", CASES.values(), ids=CASES.keys())
def test_normals_match_the_computation_without_early_finishing(n, late):
    m = grid(n, late)
    m.calculate_normals()
    ref = grid(n, late)
    ref.add_face([0, 0, 0])
    ref.calculate_normals()
    got_v, got_f = normals(m)
    want_v, want_f = normals(ref)
    assert got_v == want_v
    assert got_f == want_f[:-1]


def test_join_then_rotate_of_large_meshes_matches_step_by_step():
    # Large meshes take the early finishing path from the start (their faces ascend).
    a = zc.create_sphere(1.0, 300, 300)
    a.join(zc.create_torus(1.0, 0.3, 300, 100), zc.Vector3(0.0, 3.0, 0.0))
    a.rotate_y(0.4)
    b = zc.create_sphere(1.0, 300, 300)
    b.join(zc.create_torus(1.0, 0.3, 300, 100), zc.Vector3(0.0, 3.0, 0.0))
    b.rotate_y(0.4)
    b.add_face([0, 0, 0])
    b.calculate_normals()
    got_v, _ = normals(a)
    want_v, _ = normals(b)
    assert got_v == want_v
