"""Batch face edits against loops of the core's single-face calls; flip, orient_outward, triangulate.

The meshes come from the core's generators (``_zandrel_core.create_*``): their
quads, repeated seams and inward winding are what these edits are tested on.
"""

import numpy as np
import pytest

import _zandrel_core as core
import zandrel as zd

from mesh_compare import assert_same_arrays, assert_same_mesh, odd_mesh


def clone(m):
    a = zd.to_arrays(m)
    return zd.from_arrays(
        a.positions,
        a.faces,
        name=m.name,
        normals=a.normals,
        uvs=a.uvs,
        vertex_indices=a.vertex_indices,
        face_normals=a.face_normals,
    )


def stale_cube():
    """A cube moved after its normals were computed, then given wrong normals: stored normals are stale."""
    m = core.create_cube(2.0)
    m.scale(zd.Vector3(1.0, 3.0, 0.5))
    for f in m.faces:
        f.normal = zd.Vector3(0.25, -0.5, 1.0)
    return m


def shared_strip():
    """Four quads in a row sharing edges, and a triangle reusing their vertices."""
    positions = [(x, y, 0.1 * x * y) for x in range(5) for y in range(2)]
    faces = [[2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1] for i in range(4)] + [[0, 4, 9]]
    return zd.from_arrays(positions, faces, name="strip")


def growing():
    """Faces naming vertices that only exist once extrusions have added them."""
    return zd.from_arrays([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [[0, 1, 2], [3, 4, 5], [0, 1, 6, 2], [], [1, 2]])


MESHES = {
    "cube": lambda: core.create_cube(2.0),
    "stale cube": stale_cube,
    "sphere": lambda: core.create_sphere(1.0, 6, 5),
    "cylinder": lambda: core.create_cylinder(1.0, 2.0, 5),
    "odd": lambda: odd_mesh(4, vertex_count=10, face_count=12),
    "shared strip": shared_strip,
    "growing": growing,
}

EDITS = {
    "extrude": (zd.extrude_faces, lambda m, f, v: m.extrude_face(f, v), lambda rng, k: rng.normal(size=k)),
    "translate": (
        zd.translate_faces,
        lambda m, f, v: m.translate_face(f, zd.Vector3(*v)),
        lambda rng, k: rng.normal(size=(k, 3)),
    ),
    "scale": (zd.scale_faces, lambda m, f, v: m.scale_face(f, v), lambda rng, k: rng.uniform(-1.5, 2.5, size=k)),
}


def loop(m, one, faces, values):
    for f, v in zip(faces, values):
        if -(2**31) <= f < 2**31:  # the core's binding takes signed 32-bit indices only
            one(m, int(f), v.tolist() if isinstance(v, np.ndarray) else float(v))


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("edit", EDITS)
@pytest.mark.parametrize("mesh", MESHES)
def test_batch_equals_the_loop_of_single_face_calls(mesh, edit, seed):
    batch, one, values_for = EDITS[edit]
    rng = np.random.default_rng(seed)
    m = MESHES[mesh]()
    k = int(rng.integers(1, 25))
    # Repeats, negative indices, indices past the end, and indices of faces that earlier entries create.
    faces = rng.integers(-3, m.face_count + 12, size=k)
    faces[rng.random(k) < 0.3] = faces[0]
    values = values_for(rng, k)
    expected, got = clone(m), clone(m)
    loop(expected, one, faces, values)
    batch(got, faces.tolist() if seed % 2 else faces, values)
    assert_same_mesh(got, expected)


@pytest.mark.parametrize("edit", EDITS)
def test_one_value_for_all_faces(edit):
    batch, one, values_for = EDITS[edit]
    value = values_for(np.random.default_rng(9), 1)[0]
    faces = [0, 3, 3, 5, 1]
    expected, got = stale_cube(), stale_cube()
    loop(expected, one, faces, [value] * len(faces))
    batch(got, faces, value.tolist() if edit == "translate" else float(value))
    assert_same_mesh(got, expected)


@pytest.mark.parametrize("edit", EDITS)
@pytest.mark.parametrize(
    "faces",
    [[], [-1, 6, 2**40, -(2**40)], np.array([2**63 + 5], dtype=np.uint64)],
    ids=["none", "all invalid", "uint64"],
)
def test_nothing_to_do_leaves_even_stale_normals(edit, faces):
    batch, _, values_for = EDITS[edit]
    m = stale_cube()
    before = zd.to_arrays(m)
    batch(m, faces, values_for(np.random.default_rng(0), len(faces)))
    assert_same_arrays(zd.to_arrays(m), before)


def test_extrude_faces_of_a_large_mesh_equals_the_loop():
    m = core.create_sphere(1.0, 40, 30)
    faces = np.random.default_rng(5).integers(0, m.face_count, size=300)
    expected, got = clone(m), clone(m)
    loop(expected, EDITS["extrude"][1], faces, np.full(300, 0.05))
    zd.extrude_faces(got, faces, 0.05)
    assert_same_mesh(got, expected)
    assert got.vertex_count == m.vertex_count + 4 * 300


def test_a_batch_past_the_index_range_is_refused_before_any_change():
    m = zd.from_arrays([(0.0, 0.0, 0.0)], [[0] * 1_000_000])
    before = zd.to_arrays(m)
    with pytest.raises(OverflowError, match="extrude_faces would give the mesh"):
        zd.extrude_faces(m, [0] * 2200, 1.0)
    assert_same_arrays(zd.to_arrays(m), before)


BAD = [
    (zd.extrude_faces, ([0.0, 1.0], 1.0), TypeError, "faces: expected integer"),
    (zd.extrude_faces, ([[0, 1]], 1.0), ValueError, "faces: expected a 1-D"),
    (zd.extrude_faces, ("01", 1.0), TypeError, "faces: expected a sequence"),
    (zd.extrude_faces, ([0, 1], [1.0, 2.0, 3.0]), ValueError, r"distances: expected one number or shape \(2,\)"),
    (zd.extrude_faces, ([0, 1], "far"), TypeError, "distances: expected real numbers"),
    (zd.scale_faces, ([0, 1], np.ones((2, 1))), ValueError, "factors: expected one number"),
    (zd.translate_faces, ([0, 1], [1.0, 2.0]), ValueError, r"offsets: expected shape \(3,\) or \(2, 3\)"),
    (zd.translate_faces, ([0], [[1.0, 2.0, 3.0]] * 2), ValueError, "offsets: expected shape"),
    (zd.translate_faces, (None, [1.0, 2.0, 3.0]), TypeError, "faces: expected integer"),
]


@pytest.mark.parametrize("fn, args, error, message", BAD, ids=[m for *_, m in BAD])
def test_bad_arguments_name_themselves_and_change_nothing(fn, args, error, message):
    m = core.create_cube()
    before = zd.to_arrays(m)
    with pytest.raises(error, match=message):
        fn(m, *args)
    assert_same_arrays(zd.to_arrays(m), before)


# --- winding -----------------------------------------------------------------------------


def face_centres(a):
    return np.array(
        [a.positions[a.face_indices[s:e]].mean(axis=0) for s, e in zip(a.face_offsets[:-1], a.face_offsets[1:])]
    )


def outward(m):
    """Per face: does its normal point away from the mesh's centre (for meshes convex about it)."""
    a = zd.to_arrays(m)
    centres = face_centres(a) - a.positions.mean(axis=0)
    return (centres * a.face_normals).sum(axis=1) > 0


def faces_of(m):
    return [list(f.indices) for f in m.faces]


GENERATED = {
    "cube": core.create_cube,
    "sphere": lambda: core.create_sphere(1.0, 8, 6),
    "cylinder": lambda: core.create_cylinder(1.0, 2.0, 8),
    "cone": lambda: core.create_cone(1.0, 2.0, 8),
    "torus": lambda: core.create_torus(1.0, 0.4, 8, 6),
    "plane": lambda: core.create_plane(2.0, 2),
}


@pytest.mark.parametrize("name", GENERATED)
def test_flip_reverses_every_face_and_twice_restores_the_mesh(name):
    m = GENERATED[name]()
    zd.flip(m)
    assert faces_of(m) == [f[::-1] for f in faces_of(GENERATED[name]())]
    flipped = zd.to_arrays(m)
    reference = clone(m)
    reference.calculate_normals()
    assert_same_mesh(m, reference)  # normals are recomputed
    zd.flip(m)
    assert_same_mesh(m, GENERATED[name]())
    assert flipped.face_indices.size == zd.to_arrays(m).face_indices.size


@pytest.mark.parametrize("name", ["sphere", "cylinder", "cone"])
def test_flip_turns_the_inward_generators_outward(name):
    m = GENERATED[name]()
    a = zd.to_arrays(m)
    # The sphere's faces at the poles have two corners at the pole: their normal is not the surface's.
    at_pole = np.abs(a.positions[:, 1]) > 0.999
    proper = ~np.logical_or.reduceat(at_pole[a.face_indices], a.face_offsets[:-1])
    assert not outward(m)[proper].any()
    zd.flip(m)
    assert outward(m)[proper].all()


@pytest.mark.parametrize("name", ["cube", "cylinder", "cone"])
def test_orient_outward_fixes_the_closed_generators(name):
    m = GENERATED[name]()
    # The cube's three inward faces; every face of the others.
    assert zd.orient_outward(m) == (3 if name == "cube" else m.face_count)
    assert outward(m).all()
    assert zd.orient_outward(m) == 0  # already outward: nothing to do


def test_orient_outward_reverses_only_what_needs_it_on_a_scrambled_closed_mesh():
    good = GENERATED["cylinder"]()
    zd.flip(good)
    a = zd.to_arrays(good)
    rng = np.random.default_rng(3)
    faces = faces_of(good)
    scrambled = [f[::-1] if rng.random() < 0.4 else f for f in faces]
    m = zd.from_arrays(a.positions, scrambled)
    count = zd.orient_outward(m)
    assert count == sum(s != f for s, f in zip(scrambled, faces))
    assert faces_of(m) == faces
    assert_same_arrays(zd.to_arrays(m), a)


def test_orient_outward_on_an_extruded_and_joined_cube():
    m = core.create_cube(2.0)
    zd.orient_outward(m)
    zd.extrude_faces(m, [1, 4], 0.5)
    other = core.create_cube(1.0)  # as generated: three faces inward
    m.join(other, zd.Vector3(5.0, 0.0, 0.0))
    zd.orient_outward(m)
    a = zd.to_arrays(m)
    centres = face_centres(a)
    first, second = centres[: m.face_count - 6], centres[m.face_count - 6 :]
    mid_first = a.positions[: m.vertex_count - 8].mean(axis=0)
    assert ((first - mid_first) * a.face_normals[: m.face_count - 6]).sum(axis=1).min() > 0
    assert ((second - (5.0, 0.0, 0.0)) * a.face_normals[m.face_count - 6 :]).sum(axis=1).min() > 0


def test_open_pieces_follow_their_first_face_and_odd_faces_are_left_alone():
    plane = GENERATED["plane"]()
    a = zd.to_arrays(plane)
    faces = faces_of(plane)
    first_down = [faces[0][::-1], faces[1], faces[2][::-1], faces[3]]
    odd = [[0, 1], [0, 1, 99], [9, 11, 10]]  # too short, naming no vertex, and a triangle on its own
    m = zd.from_arrays(np.concatenate([a.positions, np.eye(3)]), first_down + odd)
    zd.orient_outward(m)
    normals = zd.to_arrays(m).face_normals
    assert (normals[:4, 1] == normals[0, 1]).all() and normals[0, 1] != 0
    assert faces_of(m)[4:] == odd


def test_triangulate_fans_each_face_and_drops_short_ones():
    m = zd.from_arrays(
        [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0.5, 2, 0.5)],
        [[0, 1, 2, 3], [3, 2, 4], [0, 1], [], [0, 1, 2, 4, 3], [1, 1, 7]],
        name="fan",
    )
    before = zd.to_arrays(m)
    t = zd.triangulate(m)
    assert t.name == "fan"
    assert faces_of(t) == [[0, 1, 2], [0, 2, 3], [3, 2, 4], [0, 1, 2], [0, 2, 4], [0, 4, 3], [1, 1, 7]]
    assert_same_arrays(zd.to_arrays(m), before)  # the source is untouched
    got = zd.to_arrays(t)
    expected = zd.to_arrays(
        zd.from_arrays(before.positions, faces_of(t), uvs=before.uvs, vertex_indices=before.vertex_indices, name="fan")
    )
    assert_same_arrays(got, expected)


@pytest.mark.parametrize("name", GENERATED)
def test_triangulate_keeps_the_surface(name):
    m = GENERATED[name]()
    t = zd.triangulate(m)
    a, b = zd.to_arrays(m), zd.to_arrays(t)
    sizes = np.diff(a.face_offsets)
    assert t.face_count == int((sizes - 2).clip(min=0).sum()) and np.diff(b.face_offsets).tolist() == [3] * t.face_count
    assert np.array_equal(a.positions, b.positions) and np.array_equal(a.vertex_indices, b.vertex_indices)
