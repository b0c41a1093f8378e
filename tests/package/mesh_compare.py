"""Helpers shared by the zandrel package's tests: comparing meshes bit for bit, making odd meshes."""

import dataclasses

import numpy as np

import zandrel as zd


def bits(arr):
    """arr's raw bytes as unsigned integers, so that NaNs and signed zeros compare exactly."""
    arr = np.ascontiguousarray(arr)
    return arr.view(np.uint32) if arr.dtype.itemsize == 4 else arr.view(np.uint64)


def field_bits(mesh):
    """Every field of mesh, read through the core's own element views (not through to_arrays)."""
    out = {"name": mesh.name, "vertices": [], "faces": []}
    for v in mesh.vertices:
        vals = [v.position.x, v.position.y, v.position.z, v.normal.x, v.normal.y, v.normal.z, v.uv.x, v.uv.y, v.uv.z]
        out["vertices"].append((bits(np.array(vals, dtype=np.float32)).tolist(), v.index))
    for f in mesh.faces:
        out["faces"].append(
            (list(f.indices), bits(np.array([f.normal.x, f.normal.y, f.normal.z], dtype=np.float32)).tolist())
        )
    return out


def assert_same_arrays(a, b):
    for field in dataclasses.fields(zd.MeshArrays):
        if field.name == "name":  # assert_same_mesh compares names
            continue
        x, y = getattr(a, field.name), getattr(b, field.name)
        if not isinstance(x, np.ndarray) or not isinstance(y, np.ndarray):  # name, missing, absent colours
            assert x == y if not (x is None or y is None) else x is y, field.name
            continue
        assert x.dtype == y.dtype and x.shape == y.shape, field.name
        assert np.array_equal(bits(x), bits(y)), field.name


def assert_same_mesh(a, b):
    """a and b have the same name and every field bit for bit."""
    assert a.name == b.name
    assert_same_arrays(zd.to_arrays(a), zd.to_arrays(b))


def odd_mesh(seed=0, vertex_count=12, face_count=9):
    """A small mesh built through the core alone with every field set to something unusual.

    Random positions (one NaN, one negative zero), normals, uvs and index fields; faces of
    0 to 6 entries, some naming no vertex (negative or past the end), some sharing vertices.
    """
    rng = np.random.default_rng(seed)
    m = zd.Mesh(f"odd {seed} \u00e9")
    for _ in range(vertex_count):
        m.add_vertex(zd.Vector3(*rng.normal(size=3).astype(np.float32).tolist()))
    for _ in range(face_count):
        k = int(rng.integers(0, 7))
        m.add_face(rng.integers(-2, vertex_count + 2, size=k).tolist())
    m.calculate_normals()
    for i, v in enumerate(m.vertices):
        v.uv = zd.Vector3(*rng.random(3).tolist())
        v.index = int(rng.integers(-(2**31), 2**31))
        if i % 3 == 0:
            v.normal = zd.Vector3(*rng.normal(size=3).tolist())
    m.vertices[0].position.x = float("nan")
    m.vertices[-1].position.y = -0.0
    m.faces[0].normal = zd.Vector3(7.0, -0.0, float("inf"))
    return m
