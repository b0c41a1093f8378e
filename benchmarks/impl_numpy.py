"""The same algorithms as the module, vectorised with NumPy the way a Python
user would write them: single-precision arrays, positions (V, 3), quad faces
(F, 4) int32, face normals from the cross product of the first three corners,
vertex normals accumulated with np.add.at and normalised.

Results agree with the module's (the driver checks the W1 and W5 meshes
before timing anything), so the comparison is between equal work.
"""

import numpy as np
from common import Sizes

f32 = np.float32
PI = f32(3.14159274)  # single-precision pi, as the module uses
TWO_PI = f32(6.28318548)  # single-precision 2 pi


class Mesh:
    __slots__ = ("pos", "faces", "fnorm", "vnorm")

    def __init__(self, pos, faces):
        self.pos = np.ascontiguousarray(pos, dtype=f32)
        self.faces = np.ascontiguousarray(faces, dtype=np.int32)
        self.fnorm = None
        self.vnorm = None


def normalise_rows(v):
    """v / |v| per row where |v|^2 > 0; other rows (zero, NaN) stay as they are."""
    length = np.sqrt(np.einsum("ij,ij->i", v, v))[:, None]
    np.divide(v, length, out=v, where=length > 0)
    return v


def calculate_normals(m):
    p, f = m.pos, m.faces
    p0 = p[f[:, 0]]
    m.fnorm = normalise_rows(np.cross(p[f[:, 1]] - p0, p[f[:, 2]] - p0))
    vn = np.zeros_like(p)
    for k in range(f.shape[1]):
        np.add.at(vn, f[:, k], m.fnorm)
    m.vnorm = normalise_rows(vn)


def grid_faces(rows, cols):
    """Quads [a, b, b + 1, a + 1] of a grid of rows + 1 by cols + 1 vertices."""
    a = (np.arange(rows, dtype=np.int32)[:, None] * (cols + 1) + np.arange(cols, dtype=np.int32)[None, :]).ravel()
    b = a + (cols + 1)
    return np.stack([a, b, b + 1, a + 1], axis=1)


def sincos(angles):
    """Single-precision sine and cosine of single-precision angles, computed in
    double precision and rounded once, as closely as the C library's sincosf
    rounds them; NumPy's float32 sin/cos may be a few units in the last place
    off. Only rows + columns values, so no cost worth measuring."""
    t = angles.astype(np.float64)
    return np.sin(t).astype(f32), np.cos(t).astype(f32)


def unit_angles(count, step):
    """cos and sin of j * step for j = 0..count, with angle 0 exact."""
    s, c = sincos(np.arange(count + 1, dtype=f32) * step)
    c[0], s[0] = 1, 0
    return c, s


def create_sphere(radius, segments, rings):
    phi = np.arange(rings + 1, dtype=f32) * ((f32(1) / f32(rings)) * PI)
    sin_phi, cos_phi = sincos(phi)
    s = f32(radius) * sin_phi
    y = f32(radius) * cos_phi
    ct, st = unit_angles(segments, TWO_PI / f32(segments))
    pos = np.empty((rings + 1, segments + 1, 3), f32)
    pos[..., 0] = ct[None, :] * s[:, None]
    pos[..., 1] = y[:, None]
    pos[..., 2] = st[None, :] * s[:, None]
    m = Mesh(pos.reshape(-1, 3), grid_faces(rings, segments))
    calculate_normals(m)
    return m


def create_torus(main_radius, tube_radius, main_segments, tube_segments):
    cu, su = unit_angles(main_segments, TWO_PI / f32(main_segments))
    cv, sv = unit_angles(tube_segments, TWO_PI / f32(tube_segments))
    d = f32(main_radius) + f32(tube_radius) * cv
    pos = np.empty((main_segments + 1, tube_segments + 1, 3), f32)
    pos[..., 0] = d[None, :] * cu[:, None]
    pos[..., 1] = (f32(tube_radius) * sv)[None, :]
    pos[..., 2] = d[None, :] * su[:, None]
    m = Mesh(pos.reshape(-1, 3), grid_faces(main_segments, tube_segments))
    calculate_normals(m)
    return m


def rotate_y(m, angle):
    s, c = sincos(np.array([angle], f32))
    r = np.array([[c[0], 0, s[0]], [0, 1, 0], [-s[0], 0, c[0]]], dtype=f32)
    m.pos = m.pos @ r.T
    calculate_normals(m)


def join(m, other, offset):
    shift = len(m.pos)
    m.pos = np.concatenate([m.pos, other.pos + np.asarray(offset, f32)])
    m.faces = np.concatenate([m.faces, other.faces + np.int32(shift)])
    calculate_normals(m)


def extrude_face(m, face, distance):
    ring = m.faces[face].copy()
    n = len(ring)
    new = np.arange(len(m.pos), len(m.pos) + n, dtype=np.int32)
    moved = m.pos[ring] + m.fnorm[face] * f32(distance)
    sides = np.stack([ring, np.roll(ring, -1), np.roll(new, -1), new], axis=1)
    m.pos = np.concatenate([m.pos, moved])
    m.faces = np.concatenate([m.faces, sides])
    m.faces[face] = new
    calculate_normals(m)


class Bench:
    name = "numpy"

    describe = {
        "W1": "create_sphere: grid positions, quad faces, normals (np.cross, np.add.at)",
        "W2": "calculate_normals",
        "W3": "pos @ R.T, then calculate_normals",
        "W4": "concatenate positions (+ offset) and shifted faces, then calculate_normals",
        "W5": "create_torus: grid positions, quad faces, normals",
        "W6e": "concatenate the new ring and side faces, re-point the face, calculate_normals",
        "W6t": "pos += offset",
        "W6s": "pos *= factors",
    }

    def __init__(self, sizes: Sizes):
        self.sizes = sizes
        self.mesh = None
        self.other = None
        self.flips = {"W6t": 1.0, "W6s": 1.0}

    def info(self):
        return {"numpy": np.__version__}

    def make_sphere(self):
        return create_sphere(1.0, self.sizes.segments, self.sizes.rings)

    def make_torus(self):
        return create_torus(1.0, 0.4, self.sizes.main_segments, self.sizes.tube_segments)

    def setup(self):
        self.mesh = self.make_sphere()
        self.other = self.make_sphere()
        # W6e grows its mesh every time: it gets one of its own, so that the
        # other workloads keep editing the generated sphere.
        self.extruded = self.make_sphere()

    def prepare(self, w):
        m = self.mesh
        if w == "W1":
            return self.make_sphere
        if w == "W2":
            return lambda: calculate_normals(m)
        if w == "W3":
            return lambda: rotate_y(m, 0.3)
        if w == "W4":
            receiver, other = self.make_sphere(), self.other

            def run():
                join(receiver, other, (3.0, 0.0, 0.0))
                return receiver

            return run
        if w == "W5":
            return self.make_torus
        if w == "W6e":
            e = self.extruded

            def extrude():
                extrude_face(e, 0, 0.1)
                return e

            return extrude
        if w in self.flips:
            self.flips[w] = sign = -self.flips[w]
        if w == "W6t":
            offset = np.array([0.1 * sign, 0.0, 0.0], f32)

            def translate():
                m.pos += offset

            return translate
        if w == "W6s":
            f = 1.01 if sign > 0 else 1 / 1.01
            factors = np.array([f, f, f], f32)

            def scale():
                m.pos *= factors

            return scale
        return None

    def counts(self, mesh):
        mesh = mesh if mesh is not None else self.mesh
        return len(mesh.pos), mesh.faces.size

    def verify(self, kind, prefix, vertices, faces):
        """Compare with the module's mesh written by its dump(): positions,
        normals computed here from our own positions, and normals computed
        here from the module's positions (the normal algorithm alone)."""
        own = self.make_sphere() if kind == "sphere" else self.make_torus()
        theirs = {name: np.fromfile(f"{prefix}.{name}", dtype=f32).reshape(-1, 3) for name in ("pos", "vnorm", "fnorm")}
        if (len(own.pos), len(own.faces)) != (vertices, faces) or len(theirs["pos"]) != vertices:
            return {"ok": False, "counts": [[len(own.pos), len(own.faces)], [vertices, faces]]}
        same_pos = Mesh(theirs["pos"], own.faces)
        calculate_normals(same_pos)

        vkeep = np.ones(vertices, bool)
        fkeep = np.ones(faces, bool)
        if kind == "sphere":
            # The last band's faces have two bottom-pole corners that differ
            # only by rounding: their normals (and so those of the last two
            # rings' vertices) are decided by the last bits and are left out.
            s = self.sizes
            vkeep[(s.rings - 1) * (s.segments + 1) :] = False
            fkeep[(s.rings - 1) * s.segments :] = False

        def worst(a, b, keep):
            return float(np.abs(a[keep] - b[keep]).max()) if keep.any() else 0.0

        r = {
            "vertices": vertices,
            "faces": faces,
            "position": float(np.abs(own.pos - theirs["pos"]).max()),
            "vertex_normal": worst(same_pos.vnorm, theirs["vnorm"], vkeep),
            "face_normal": worst(same_pos.fnorm, theirs["fnorm"], fkeep),
            "vertex_normal_own_positions": worst(own.vnorm, theirs["vnorm"], vkeep),
            "face_normal_own_positions": worst(own.fnorm, theirs["fnorm"], fkeep),
        }
        r["ok"] = max(r["position"], r["vertex_normal"], r["face_normal"]) <= 1e-5
        return r
