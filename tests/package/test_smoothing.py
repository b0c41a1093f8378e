"""Smoothing: the umbrella step on known values, Taubin against Laplacian on volume, fixed borders, bad input."""

import numpy as np
import pytest

import _zandrel_core as zc
import zandrel as zd

from conftest import mesh_state, solid_cube, welded_sphere


def test_one_laplacian_step_moves_each_vertex_towards_the_mean_of_its_neighbours_all_at_once():
    m = solid_cube(2.0)
    before = zd.to_arrays(m)
    zd.smooth(m, iterations=1, method="laplacian", factor=0.5)
    # A corner's three neighbours average to a third of it: halfway there is two thirds.
    np.testing.assert_allclose(zd.to_arrays(m).positions, before.positions * (2.0 / 3.0), rtol=1e-6)
    assert zd.to_arrays(m).face_indices.tobytes() == before.face_indices.tobytes()
    # One Taubin iteration is that step, then one of -(0.5 + 0.03) from there.
    t = solid_cube(2.0)
    zd.smooth(t, iterations=1, method="taubin", factor=0.5)
    step = 2.0 / 3.0
    np.testing.assert_allclose(zd.to_arrays(t).positions, before.positions * step * (1 + 0.53 * (1 - 1 / 3)), rtol=1e-6)


def test_taubin_keeps_the_volume_where_laplacian_shrinks_it():
    volume = {}
    for method in ("laplacian", "taubin"):
        m = welded_sphere(1.0, 48, 24)
        start = zd.to_trimesh(m).volume
        zd.smooth(m, iterations=10, method=method)
        volume[method] = zd.to_trimesh(m).volume / start
        assert zd.topology(m).is_watertight
    assert abs(volume["taubin"] - 1.0) < 0.02
    assert volume["laplacian"] < 0.95


def test_noise_is_smoothed_away():
    m = welded_sphere(1.0, 48, 24)
    a = zd.to_arrays(m)
    rng = np.random.default_rng(1)
    zd.set_positions(m, a.positions * (1 + 0.05 * rng.standard_normal((m.vertex_count, 1))))
    spread = np.std(np.linalg.norm(zd.to_arrays(m).positions, axis=1))
    zd.smooth(m)
    assert np.std(np.linalg.norm(zd.to_arrays(m).positions, axis=1)) < spread / 2


@pytest.mark.parametrize("keep_boundary", [True, False])
def test_border_vertices_stay_unless_told_otherwise(keep_boundary):
    m = zc.create_plane(2.0, 4)  # 5 x 5 vertices in the y = 0 plane
    a = zd.to_arrays(m)
    bumped = a.positions.copy()
    bumped[:, 1] = np.random.default_rng(2).uniform(-0.2, 0.2, len(bumped))
    zd.set_positions(m, bumped)
    zd.smooth(m, iterations=3, method="laplacian", keep_boundary=keep_boundary)
    after = zd.to_arrays(m).positions
    border = (np.abs(a.positions[:, 0]) == 1.0) | (np.abs(a.positions[:, 2]) == 1.0)
    assert np.array_equal(after[border], bumped[border]) == keep_boundary
    assert not np.any(np.all(after[~border] == bumped[~border], axis=1))
    # Normals follow the moved positions.
    normals = zd.to_arrays(m).normals
    m.calculate_normals()
    assert zd.to_arrays(m).normals.tobytes() == normals.tobytes()


def test_zero_iterations_change_nothing():
    m = welded_sphere()
    before = mesh_state(m)
    zd.smooth(m, iterations=0)
    assert mesh_state(m) == before


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(iterations=-1), ValueError, "^iterations: expected 0 or more"),
        (dict(iterations=2.5), TypeError, "^iterations: expected an integer"),
        (dict(method="gaussian"), ValueError, '^method: expected "laplacian" or "taubin"'),
        (dict(method=None), TypeError, "^method: expected a str"),
        (dict(factor=0.0), ValueError, r"^factor: expected a number in \(0, 1\]"),
        (dict(factor=1.5), ValueError, r"^factor: expected a number in \(0, 1\]"),
        (dict(factor=float("nan")), ValueError, "^factor: expected a finite number"),
        (dict(factor="0.5"), TypeError, "^factor: expected a real number"),
        (dict(keep_boundary=1), TypeError, "^keep_boundary: expected a bool"),
    ],
)
def test_bad_arguments_are_refused_and_leave_the_mesh_as_it_was(kwargs, error, message):
    m = welded_sphere()
    before = mesh_state(m)
    with pytest.raises(error, match=message):
        zd.smooth(m, **kwargs)
    assert mesh_state(m) == before


def test_a_face_naming_a_missing_vertex_is_refused():
    m = solid_cube()
    m.add_face([0, 1, 99])
    before = mesh_state(m)
    with pytest.raises(ValueError, match="^mesh: face 6 names vertex 99"):
        zd.smooth(m)
    assert mesh_state(m) == before
