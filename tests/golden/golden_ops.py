"""Deterministic random operation sequences over _zandrel_core, each reduced to a digest
of everything a caller can observe.

Every sequence starts from its seed and runs generators with varied parameters,
add_vertex and add_face (indices that name no vertex included), the whole-mesh
transforms, join (a mesh into itself too), the face operations, calculate_normals,
clear and writes through views, on a few meshes at once. After every call the
digest takes in its result (or the type of what it raised); after every few calls,
and at the end, the full state of the meshes: names, counts, and the exact bits of
every position, normal, uv, index field, face index list and face normal.

The digest table beside this file (digests.txt) was made by this program from a
build known to be right; tests/test_golden.py runs it again and compares, so a change
inside the module that alters any observable bit shows up at once.

    python tests/golden/golden_ops.py            # print the table
    python tests/golden/golden_ops.py --write    # rewrite digests.txt

The few "large" sequences build meshes past the size at which the mesh arrays leave
the ordinary heap, so that path is compared too.

Inputs stay far from where single-precision squares overflow or underflow, but
rotations and scalings can still make nearly degenerate faces whose cross products
are that small; there the module rescales (tests/test_float_range.py), and the table
notes each sequence whose digest changed for that reason, with its earlier digest.
"""

import argparse
import hashlib
import math
import random
import struct
import sys
from pathlib import Path

import _zandrel_core as zc

HERE = Path(__file__).resolve().parent
TABLE = HERE / "digests.txt"

SMALL_SEEDS = range(160)
# (seed, what it builds): each crosses the large-block threshold of the mesh arrays.
LARGE_SEEDS = (1000, 1001, 1002)

INDEX_EXTREMES = (-(2**31), -1, 2**31 - 1)
PACK3 = struct.Struct("<3f").pack


class Digest:
    def __init__(self):
        self.h = hashlib.sha256()

    def text(self, s):
        self.h.update(s.encode() + b"\0")

    def vec(self, v):
        self.h.update(PACK3(v.x, v.y, v.z))

    def mesh(self, m):
        self.text(f"mesh {m.name!r} {m.vertex_count} {m.face_count}")
        pack = PACK3
        parts = []
        for v in m.vertices:
            p, n, uv = v.position, v.normal, v.uv
            parts.append(pack(p.x, p.y, p.z))
            parts.append(pack(n.x, n.y, n.z))
            parts.append(pack(uv.x, uv.y, uv.z))
            parts.append(v.index.to_bytes(4, "little", signed=True))
        for f in m.faces:
            idx = f.indices
            parts.append(struct.pack(f"<I{len(idx)}i", len(idx), *idx))
            n = f.normal
            parts.append(pack(n.x, n.y, n.z))
        self.h.update(b"".join(parts))

    def hexdigest(self):
        return self.h.hexdigest()


def small_float(rng):
    return rng.choice((0.0, 1.0, -1.0, 0.5, rng.uniform(-10, 10), rng.uniform(-1000, 1000), rng.uniform(-0.01, 0.01)))


def vector(rng):
    return zc.Vector3(small_float(rng), small_float(rng), small_float(rng))


def generator(rng, big=False):
    kind = rng.randrange(6)
    if kind == 0:
        return zc.create_cube(rng.choice((1.0, 2.0, -3.0, 0.0, rng.uniform(0.01, 100))))
    if kind == 1:
        return zc.create_sphere(rng.uniform(-5, 5), rng.randint(-2, 24), rng.randint(-2, 24))
    if kind == 2:
        return zc.create_cylinder(rng.uniform(-5, 5), rng.uniform(-5, 5), rng.randint(-2, 40))
    if kind == 3:
        return zc.create_cone(rng.uniform(-5, 5), rng.uniform(-5, 5), rng.randint(-2, 40))
    if kind == 4:
        return zc.create_torus(rng.uniform(-3, 3), rng.uniform(-1, 1), rng.randint(-2, 30), rng.randint(-2, 20))
    return zc.create_plane(rng.uniform(-10, 10), rng.randint(-2, 30))


def random_indices(rng, m):
    n = rng.choice((0, 1, 2, 3, 3, 3, 4, 4, 5, 7))
    out = []
    for _ in range(n):
        r = rng.random()
        if r < 0.85 and m.vertex_count > 0:
            out.append(rng.randrange(m.vertex_count))
        elif r < 0.93:
            out.append(m.vertex_count + rng.randrange(4))
        else:
            out.append(rng.choice(INDEX_EXTREMES))
    return out


def face_index(rng, m):
    if rng.random() < 0.1 or m.face_count == 0:
        return rng.choice((-1, m.face_count, m.face_count + 3, -(2**31)))
    return rng.randrange(m.face_count)


def step(rng, meshes, d):
    """One random call on one of the meshes; the call's outcome goes into the digest."""
    slot = rng.randrange(len(meshes))
    m = meshes[slot]
    op = rng.randrange(20)
    name = ""
    try:
        if op == 0:
            meshes[slot] = generator(rng)
            name = "generate"
        elif op == 1:
            name = "add_vertex"
            for _ in range(rng.randint(1, 6)):
                m.add_vertex(vector(rng))
        elif op == 2:
            name = "add_face"
            for _ in range(rng.randint(1, 4)):
                m.add_face(random_indices(rng, m))
        elif op == 3:
            name = "translate"
            m.translate(vector(rng))
        elif op == 4:
            name = "scale"
            c = lambda: rng.choice((1.0, -1.0, 0.0, 2.0, rng.uniform(-2, 2)))  # noqa: E731
            m.scale(zc.Vector3(c(), c(), c()))
        elif op in (5, 6, 7):
            name = "rotate"
            angle = rng.choice((0.0, math.pi / 2, -math.pi, rng.uniform(-7, 7), rng.uniform(-100, 100)))
            (m.rotate_x, m.rotate_y, m.rotate_z)[op - 5](angle)
        elif op == 8:
            name = "extrude_face"
            m.extrude_face(face_index(rng, m), rng.uniform(-2, 2))
        elif op == 9:
            name = "scale_face"
            m.scale_face(face_index(rng, m), rng.choice((0.0, -1.0, rng.uniform(-2, 2))))
        elif op == 10:
            name = "translate_face"
            m.translate_face(face_index(rng, m), vector(rng))
        elif op == 11:
            name = "join"
            other = meshes[rng.randrange(len(meshes))]
            if other.vertex_count + m.vertex_count < 20000:
                m.join(other, vector(rng))
        elif op == 12:
            name = "self-join"
            if m.vertex_count < 10000:
                m.join(m, vector(rng))
        elif op in (13, 14):
            name = "calculate_normals"
            m.calculate_normals()
        elif op == 15:
            name = "clear"
            if rng.random() < 0.3:
                m.clear()
        elif op == 16:
            name = "face view"
            if m.face_count == 0:
                return
            f = m.faces[rng.randrange(m.face_count)]
            if rng.random() < 0.5:
                f.indices = random_indices(rng, m)
            else:
                f.normal = vector(rng)
        elif op == 17:
            name = "vertex view"
            if m.vertex_count == 0:
                return
            v = m.vertices[rng.randrange(m.vertex_count)]
            field = rng.choice(("position", "normal", "uv", "index"))
            if field == "index":
                v.index = rng.choice((0, 5, *INDEX_EXTREMES))
            elif rng.random() < 0.5:
                setattr(v, field, vector(rng))
            else:
                setattr(getattr(v, field), rng.choice("xyz"), small_float(rng))
        elif op == 18:
            name = "vector"
            a, b = vector(rng), vector(rng)
            d.vec(a + b)
            d.vec(a - b)
            d.vec(a * small_float(rng))
            d.h.update(struct.pack("<d", a.length()))
            a.normalize()
            d.vec(a)
        elif rng.random() < 0.3:
            name = "new mesh"
            meshes[slot] = zc.Mesh(rng.choice(("", "m", "Ünïcode", "x" * 40)))
        d.text(f"{name} ok")
    except Exception as e:  # noqa: BLE001 - the outcome is what is compared
        d.text(f"{name} {type(e).__name__}")


def small_sequence(seed):
    rng = random.Random(seed)
    d = Digest()
    meshes = [generator(rng), zc.Mesh("empty"), generator(rng)]
    for k in range(rng.randint(20, 60)):
        step(rng, meshes, d)
        if k % 8 == 7:
            for m in meshes:
                d.mesh(m)
    for m in meshes:
        d.mesh(m)
    return d.hexdigest()


def large_sequence(seed):
    """Meshes whose arrays cross the large-block threshold, edited by the whole-mesh operations."""
    rng = random.Random(seed)
    d = Digest()
    if seed == 1000:
        # A self-join doubling a sphere past the threshold, then transforms and normals.
        m = zc.create_sphere(1.5, 256, 256)
        m.join(m, zc.Vector3(3.0, 0.0, 0.0))
        m.rotate_z(0.7)
        m.scale(zc.Vector3(1.0, -2.0, 0.5))
        m.calculate_normals()
        m.extrude_face(rng.randrange(m.face_count), 0.25)
        d.mesh(m)
    elif seed == 1001:
        # One vertex and one face at a time, as a script builds a mesh by hand.
        m = zc.Mesh("by hand")
        side = 360
        for i in range(side * side):
            m.add_vertex(zc.Vector3(i % side, rng.uniform(-1, 1), i // side))
        for r in range(side - 1):
            for c in range(side - 1):
                a = r * side + c
                m.add_face([a, a + side, a + side + 1, a + 1] if (r + c) % 7 else [a + 1, a, a + side])
        m.add_face([0, side * side, 5])
        m.calculate_normals()
        m.translate_face(m.face_count // 2, zc.Vector3(0.0, 1.0, 0.0))
        d.mesh(m)
    else:
        # A torus joined with a plane and a cylinder (faces naming a hub vertex
        # throughout), rotated about every axis, cleared and built again.
        m = zc.create_torus(2.0, 0.5, 300, 200)
        m.join(zc.create_plane(3.0, 200), zc.Vector3(0.0, 1.0, 0.0))
        m.join(zc.create_cylinder(0.5, 1.0, 5000), zc.Vector3(0.0, -1.0, 0.0))
        m.rotate_x(0.3)
        m.rotate_y(-1.1)
        m.rotate_z(2.5)
        d.mesh(m)
        m.clear()
        m.join(zc.create_sphere(1.0, 400, 300), zc.Vector3(0.5, 0.5, 0.5))
        m.scale_face(7, 1.5)
        d.mesh(m)
    return d.hexdigest()


def table():
    rows = [(f"small {s}", small_sequence(s)) for s in SMALL_SEEDS]
    rows += [(f"large {s}", large_sequence(s)) for s in LARGE_SEEDS]
    return rows


def read_table(path=TABLE):
    rows = {}
    for line in path.read_text().splitlines():
        if line and not line.startswith("#"):
            key, digest = line.rsplit(" ", 1)
            rows[key] = digest
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--write", action="store_true", help=f"rewrite {TABLE.name}")
    args = ap.parse_args()
    rows = table()
    text = "# sequence digest (tests/golden/golden_ops.py)\n" + "".join(f"{k} {v}\n" for k, v in rows)
    if args.write:
        TABLE.write_text(text)
        print(f"wrote {TABLE}", file=sys.stderr)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
