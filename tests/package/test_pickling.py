"""Pickling and copying of meshes and vectors, turned on by importing zandrel."""

import copy
import gc
import pickle

import numpy as np
import pytest

import _zandrel_core as _core
import zandrel as zd

from conftest import mesh_state, run_isolated
from mesh_compare import assert_same_mesh, bits, field_bits, odd_mesh


def mixed_sizes():
    """Faces of every size up to 9 around a 300-entry face: two-byte sizes, and large faces of
    shrinking sizes after it, so that a face read after a larger one gets its own entries only."""
    m = zd.Mesh("sizes")
    for i in range(10):
        m.add_vertex(zd.Vector3(float(i), float(i * i), -float(i)))
    for start, k in enumerate([3, 300, 9, 5, 0, 4, 3, 1, 2, 6, 4, 3, 8, 4]):
        m.add_face([(start + 7 * j) % 10 for j in range(k)])
    m.calculate_normals()
    return m


MESHES = {
    "cube": lambda: zd.create_cube(3.0),
    "torus": lambda: zd.create_torus(1.0, 0.25, 9, 7),
    "empty": lambda: zd.Mesh(""),
    "odd": lambda: odd_mesh(5),
    "mixed sizes": mixed_sizes,
    "big faces": lambda: zd.from_arrays(np.zeros((3, 3)), [list(range(300)), [1, 2], list(range(70_000))], name="big"),
}
COPIES = {
    f"pickle {p}": (lambda p: lambda x: pickle.loads(pickle.dumps(x, protocol=p)))(p)
    for p in range(pickle.HIGHEST_PROTOCOL + 1)
}
COPIES.update({"copy": copy.copy, "deepcopy": copy.deepcopy})


@pytest.mark.parametrize("how", COPIES)
@pytest.mark.parametrize("make", MESHES)
def test_mesh_round_trips_exactly(make, how):
    m = MESHES[make]()
    c = COPIES[how](m)
    assert c is not m and isinstance(c, zd.Mesh)
    assert field_bits(c) == field_bits(m)


def test_copies_are_independent():
    m = zd.create_cube()
    for c in (copy.copy(m), copy.deepcopy(m), pickle.loads(pickle.dumps(m))):
        c.vertices[0].position.x = 42.0
        c.add_face([0, 1, 2])
        assert m.vertices[0].position.x == -0.5 and m.face_count == 6


def test_protocol_5_is_no_larger_than_the_fields_and_can_go_out_of_band():
    m = zd.create_sphere(1.0, 64, 48)
    a = zd.to_arrays(m)
    raw = m.vertex_count * 40 + m.face_count * 12 + a.face_indices.nbytes
    data = pickle.dumps(m, protocol=5)
    assert len(data) <= 1.1 * raw
    buffers = []
    small = pickle.dumps(m, protocol=5, buffer_callback=buffers.append)
    assert len(small) < 2000 and sum(memoryview(b).nbytes for b in buffers) >= a.positions.nbytes * 3
    assert_same_mesh(pickle.loads(small, buffers=buffers), m)


def test_a_large_payload_outlives_its_mesh_and_the_meshes_made_after_it():
    # A payload of several MiB comes from the mesh arrays' allocator rather than the
    # heap; its memory must stay the payload's until the pickle is read, however many
    # meshes are freed and made meanwhile.
    def large():
        return _core.create_sphere(1.0, 400, 300)

    m = large()
    expected = mesh_state(m)
    buffers = []
    data = pickle.dumps(m, protocol=5, buffer_callback=buffers.append)
    in_band = pickle.dumps(m, protocol=5)
    del m
    gc.collect()
    later = [large() for _ in range(3)]
    for other in later:
        other.translate(zd.Vector3(5.0, -5.0, 5.0))
    assert mesh_state(pickle.loads(data, buffers=buffers)) == expected
    assert mesh_state(pickle.loads(in_band)) == expected


def test_a_mesh_shared_in_a_structure_stays_shared():
    m = zd.create_cone()
    a, b = pickle.loads(pickle.dumps([m, m]))
    assert a is b
    x, y = copy.deepcopy((m, m))
    assert x is y and x is not m


@pytest.mark.parametrize("how", COPIES)
def test_vector3_owner_and_view_copy_as_their_value(how):
    m = odd_mesh(6)
    for v in (zd.Vector3(0.1, -0.0, float("nan")), m.vertices[0].position, m.faces[0].normal, m.vertices[3].uv):
        c = COPIES[how](v)
        assert isinstance(c, zd.Vector3)
        assert (
            bits(np.array([c.x, c.y, c.z], dtype=np.float32)).tolist()
            == bits(np.array([v.x, v.y, v.z], dtype=np.float32)).tolist()
        )
        before = v.x
        c.x = 123.0  # a copy of a view is an independent vector
        assert v.x == before or (before != before and v.x != v.x)


@pytest.mark.parametrize("how", COPIES)
@pytest.mark.parametrize("element", ["vertices", "faces"])
def test_vertex_and_face_refuse_and_say_to_pickle_the_mesh(element, how):
    m = zd.create_cube()
    with pytest.raises(TypeError, match="pickle or copy the Mesh instead"):
        COPIES[how](getattr(m, element)[0])


def test_a_process_that_only_imported_the_core_unpickles_by_importing_zandrel():
    data = pickle.dumps(odd_mesh(7), protocol=5)
    result = run_isolated(f"""
        import pickle, sys
        import _zandrel_core
        m = pickle.loads({data!r})
        print(type(m) is _zandrel_core.Mesh, "zandrel" in sys.modules, m.vertex_count, m.name)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True", "12", "odd", "7", "\u00e9"]


@pytest.mark.parametrize("obj", ["zd.Mesh.__new__(zd.Mesh)", "zd.Vector3.__new__(zd.Vector3)"])
def test_an_object_never_initialised_is_refused_without_a_crash(obj):
    result = run_isolated(f"""
        import copy, pickle
        import zandrel as zd
        for how in (pickle.dumps, copy.copy, copy.deepcopy):
            try:
                how({obj})
            except TypeError as exc:
                print("refused:", "never initialised" in str(exc))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["refused:", "True"] * 3


def test_pickled_mesh_from_another_layout_is_refused_clearly():
    _, args = zd.pickling._reduce_mesh(zd.create_cube())
    with pytest.raises(ValueError, match="layout 99"):
        zd.pickling._rebuild_mesh(99, *args[1:])


def damaged(packed):
    """Ways a pickled mesh's payload can be damaged, each a (description, bytes) pair."""
    header = packed[:32].view(np.uint64)
    v, f, corners, width = (int(x) for x in header)
    sizes_at = 32 + 40 * v + 12 * f
    out = {
        "empty": packed[:0],
        "header only, cut": packed[:20],
        "one byte short": packed[:-1],
        "one byte long": np.append(packed, np.uint8(0)),
    }
    for name, field, value in (("vertex count", 0, v + 1), ("huge face count", 1, 2**62), ("width", 3, 3)):
        bad = packed.copy()
        bad[:32].view(np.uint64)[field] = value
        out[name] = bad
    bad = packed.copy()
    bad[sizes_at] += 1
    bad[sizes_at + 1] -= 1
    out["sizes moved, same sum"] = bad  # still a mesh: indices shift from one face to the next
    bad = packed.copy()
    bad[sizes_at] += 1
    out["sizes sum wrong"] = bad
    return out


def test_a_damaged_payload_is_refused_with_value_error():
    m = zd.create_cube()
    _, (layout, name, packed) = zd.pickling._reduce_mesh(m)
    for what, payload in damaged(packed).items():
        if what == "sizes moved, same sum":
            sizes = [len(f.indices) for f in zd.pickling._rebuild_mesh(layout, name, payload).faces]
            assert sizes == [5, 3, 4, 4, 4, 4]
            continue
        with pytest.raises(ValueError, match="the pickled Mesh is damaged"):
            zd.pickling._rebuild_mesh(layout, name, payload)
