"""The workloads as a user of this project's module writes them."""

import array
import os

from common import Sizes

import _zandrel_core as zc


class Bench:
    name = "zandrel"

    # What is timed, for the report.
    describe = {
        "W1": "create_sphere(1.0, segments, rings), normals included",
        "W2": "calculate_normals()",
        "W3": "rotate_y(0.3): positions, then calculate_normals()",
        "W4": "receiver.join(other, Vector3(3, 0, 0)) on two fresh spheres",
        "W5": "create_torus(1.0, 0.4, main_segments, tube_segments), normals included",
        "W6e": "extrude_face(0, 0.1), which ends with calculate_normals()",
        "W6t": "translate(Vector3(0.1, 0, 0))",
        "W6s": "scale(Vector3(1.01, 1.01, 1.01))",
    }

    def __init__(self, sizes: Sizes):
        self.sizes = sizes
        self.mesh = None  # the W1 mesh that W2, W3 and W6 edit in place
        self.other = None  # the mesh that W4 joins in; W4 only reads it
        # W6 translate and scale alternate their direction from one repetition
        # to the next so that the mesh stays where it is.
        self.flips = {"W6t": 1.0, "W6s": 1.0}

    def info(self):
        path = zc.__file__
        return {"module": path, "module_mtime": os.path.getmtime(path)}

    def make_sphere(self):
        return zc.create_sphere(1.0, self.sizes.segments, self.sizes.rings)

    def make_torus(self):
        return zc.create_torus(1.0, 0.4, self.sizes.main_segments, self.sizes.tube_segments)

    def setup(self):
        self.mesh = self.make_sphere()
        self.other = self.make_sphere()
        # W6e grows its mesh every time (and its last faces then name low
        # vertices): it gets one of its own, so that the other workloads keep
        # editing the generated sphere.
        self.extruded = self.make_sphere()

    def prepare(self, w):
        """Untimed preparation; returns the call to time. The call returns the
        mesh it leaves behind, or None when that is self.mesh."""
        m = self.mesh
        if w == "W1":
            return self.make_sphere
        if w == "W2":
            return m.calculate_normals
        if w == "W3":
            return lambda: m.rotate_y(0.3)
        if w == "W4":
            # join appends into its receiver, so every repetition needs a fresh
            # receiver, made here outside the timer.
            receiver, other, offset = self.make_sphere(), self.other, zc.Vector3(3.0, 0.0, 0.0)

            def join():
                receiver.join(other, offset)
                return receiver

            return join
        if w == "W5":
            return self.make_torus
        if w == "W6e":
            e = self.extruded

            def extrude():
                e.extrude_face(0, 0.1)
                return e

            return extrude
        if w in self.flips:
            self.flips[w] = sign = -self.flips[w]
        if w == "W6t":
            offset = zc.Vector3(0.1 * sign, 0.0, 0.0)
            return lambda: m.translate(offset)
        if w == "W6s":
            f = 1.01 if sign > 0 else 1 / 1.01
            factors = zc.Vector3(f, f, f)
            return lambda: m.scale(factors)
        return None

    def counts(self, mesh):
        mesh = mesh if mesh is not None else self.mesh
        # Every face these workloads make is a quadrilateral.
        return mesh.vertex_count, 4 * mesh.face_count

    def dump(self, kind, prefix):
        """Write a fresh sphere's or torus's positions, vertex normals and face
        normals as raw float32 triples to prefix.{pos,vnorm,fnorm}, for the
        NumPy peer to check against (it cannot import this module: other
        environment)."""
        mesh = self.make_sphere() if kind == "sphere" else self.make_torus()
        pos, vn, fn = array.array("f"), array.array("f"), array.array("f")
        for v in mesh.vertices:
            p, n = v.position, v.normal
            pos.extend((p.x, p.y, p.z))
            vn.extend((n.x, n.y, n.z))
        for f in mesh.faces:
            n = f.normal
            fn.extend((n.x, n.y, n.z))
        for name, data in (("pos", pos), ("vnorm", vn), ("fnorm", fn)):
            with open(f"{prefix}.{name}", "wb") as out:
                data.tofile(out)
        return {"vertices": mesh.vertex_count, "faces": mesh.face_count}
