"""The package's generators: the core's shapes, welded and wound outwards, checked against trimesh."""

import math
import pickle
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pytest

import _zandrel_core as core
import zandrel as zd

trimesh = pytest.importorskip("trimesh")

# name, call, analytic volume (None for the open plane), expected vertex and face counts
SOLIDS = [
    ("cube", lambda: zd.create_cube(2.0), 8.0, 8, 6),
    ("sphere", lambda: zd.create_sphere(1.5, 24, 12), 4 / 3 * math.pi * 1.5**3, 24 * 11 + 2, 24 * 12),
    ("small sphere", lambda: zd.create_sphere(1.0, 3, 2), None, 3 + 2, 6),
    ("cylinder", lambda: zd.create_cylinder(0.5, 3.0, 20), math.pi * 0.25 * 3.0, 42, 60),
    ("cone", lambda: zd.create_cone(1.0, 2.0, 20), math.pi * 2.0 / 3.0, 22, 40),
    ("torus", lambda: zd.create_torus(2.0, 0.5, 40, 20), 2 * math.pi**2 * 2.0 * 0.25, 800, 800),
]
DEFAULTS = {
    "create_cube": {"size": 1.0},
    "create_sphere": {"radius": 1.0, "segments": 16, "rings": 16},
    "create_cylinder": {"radius": 1.0, "height": 2.0, "segments": 16},
    "create_cone": {"radius": 1.0, "height": 2.0, "segments": 16},
    "create_torus": {"main_radius": 1.0, "tube_radius": 0.4, "main_segments": 32, "tube_segments": 16},
    "create_plane": {"size": 2.0, "subdivisions": 1},
}


@pytest.mark.parametrize("name, make, volume, vertices, faces", SOLIDS, ids=[s[0] for s in SOLIDS])
def test_closed_generators_are_watertight_outward_solids(name, make, volume, vertices, faces):
    m = make()
    assert (m.vertex_count, m.face_count) == (vertices, faces)
    tm = zd.to_trimesh(m)
    assert tm.is_watertight and tm.is_winding_consistent and tm.euler_number == (0 if name == "torus" else 2)
    assert len(np.unique(zd.to_arrays(m).positions, axis=0)) == m.vertex_count  # no repeated point
    assert tm.volume > 0
    if volume is not None:
        # Polygons inscribed in the curved surface: a little inside, closing in with resolution.
        assert 0.95 * volume < tm.volume <= volume * (1 + 1e-6)
    # Every stored face normal points away from the centre of the (convex or ring-shaped) solid.
    a = zd.to_arrays(m)
    centres = np.array(
        [a.positions[a.face_indices[s:e]].mean(axis=0) for s, e in zip(a.face_offsets, a.face_offsets[1:])]
    )
    if name == "torus":
        ring = centres.copy()
        ring[:, 1] = 0.0
        ring *= 2.0 / np.linalg.norm(ring, axis=1, keepdims=True)
        centres -= ring
    assert np.all(np.einsum("ij,ij->i", centres, a.face_normals) > 0)


@pytest.mark.parametrize(
    "fn, args",
    [
        ("create_cube", (1.7,)),
        ("create_sphere", (1.3, 10, 7)),
        ("create_cylinder", (0.8, 2.5, 9)),
        ("create_cone", (0.8, 2.5, 9)),
        ("create_torus", (1.2, 0.3, 12, 7)),
        ("create_plane", (3.0, 4)),
    ],
)
def test_same_shape_and_name_as_the_core_with_positions_bit_for_bit(fn, args):
    ours, theirs = getattr(zd, fn)(*args), getattr(core, fn)(*args)
    assert ours.name == theirs.name
    mine, core_positions = zd.to_arrays(ours).positions, zd.to_arrays(theirs).positions
    # Every vertex is one of the core's, bit for bit, and every core vertex is one of ours or repeats one
    # (the seam and the poles, equal up to the rounding of sines and cosines).
    assert {row.tobytes() for row in mine} <= {row.tobytes() for row in core_positions}
    nearest = np.linalg.norm(core_positions[:, None, :] - mine[None, :, :], axis=2).min(axis=1)
    assert nearest.max() < 1e-6
    assert math.isclose(zd.measure(ours).area, zd.measure(theirs).area, rel_tol=1e-6)


def test_plane_faces_up_and_matches_the_core():
    plane = zd.create_plane(2.0, 3)
    assert np.allclose(zd.to_arrays(plane).face_normals, [0, 1, 0])
    assert zd.to_arrays(plane).face_indices.tolist() == zd.to_arrays(core.create_plane(2.0, 3)).face_indices.tolist()
    t = zd.topology(plane)
    assert not t.is_closed and len(t.boundary_loops) == 1 and len(t.boundary_loops[0]) == 12


@pytest.mark.parametrize("fn", sorted(DEFAULTS))
def test_signature_keywords_and_defaults_are_the_cores(fn):
    import inspect

    params = inspect.signature(getattr(zd, fn)).parameters
    assert {k: p.default for k, p in params.items()} == DEFAULTS[fn]
    by_keyword, by_default = getattr(zd, fn)(**DEFAULTS[fn]), getattr(zd, fn)()
    assert np.array_equal(zd.to_arrays(by_keyword).positions, zd.to_arrays(by_default).positions)


def test_generators_pickle_by_reference_and_run_in_worker_processes():
    assert pickle.loads(pickle.dumps(zd.create_sphere)) is zd.create_sphere
    with ProcessPoolExecutor(max_workers=2) as pool:
        meshes = list(pool.map(zd.create_sphere, [1.0, 2.0], [8, 8], [4, 4]))
    assert [round(zd.measure(m).volume / zd.measure(meshes[0]).volume, 6) for m in meshes] == [1.0, 8.0]


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: zd.create_cube(0.0), ValueError, "size"),
        (lambda: zd.create_cube(-1.0), ValueError, "size"),
        (lambda: zd.create_cube(float("nan")), ValueError, "size"),
        (lambda: zd.create_cube("1"), TypeError, "size"),
        (lambda: zd.create_sphere(segments=2), ValueError, "segments"),
        (lambda: zd.create_sphere(rings=1), ValueError, "rings"),
        (lambda: zd.create_sphere(segments=8.0), TypeError, "segments"),
        (lambda: zd.create_cylinder(height=float("inf")), ValueError, "height"),
        (lambda: zd.create_cone(segments=True), TypeError, "segments"),
        (lambda: zd.create_torus(tube_radius=0), ValueError, "tube_radius"),
        (lambda: zd.create_torus(main_segments=2), ValueError, "main_segments"),
        (lambda: zd.create_plane(subdivisions=0), ValueError, "subdivisions"),
    ],
)
def test_bad_arguments_are_refused_naming_the_argument(call, error, message):
    with pytest.raises(error, match=message):
        call()
