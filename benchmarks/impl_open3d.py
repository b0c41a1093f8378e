"""Open3D's nearest equivalent of each workload.

Open3D stores positions and normals as double-precision triples and triangles
as int32 triples; its sphere and torus are triangulated, so the same grid has
twice as many faces (and 1.5 times as many face corners) as ours.
"""

import numpy as np
import open3d as o3d
from common import Sizes

TriangleMesh = o3d.geometry.TriangleMesh
ORIGIN = np.zeros(3)


class Bench:
    name = "open3d"

    # What is timed, for the report.
    describe = {
        "W1": "TriangleMesh.create_sphere(1.0, res) + compute_vertex_normals()",
        "W2": "compute_vertex_normals() (recomputes triangle normals too)",
        "W3": "rotate(R_y(0.3), center=0): rotates positions and stored normals, computes none",
        "W4": "receiver += other (in place like join; keeps stored normals, computes none)",
        "W4plus": "receiver + other (a new mesh with copies of both)",
        "W5": "TriangleMesh.create_torus(1.0, 0.4, main_segments, tube_segments) + compute_vertex_normals()",
        "W6t": "translate((0.1, 0, 0))",
        "W6s": "scale(1.01, center=0)",
    }

    def __init__(self, sizes: Sizes):
        self.sizes = sizes
        self.mesh = None
        self.other = None
        self.flips = {"W6t": 1.0, "W6s": 1.0}
        # Open3D's rotation about y by 0.3 is x' = x cos + z sin,
        # z' = -x sin + z cos: the same turn as rotate_y(0.3).
        self.rot_y = TriangleMesh.get_rotation_matrix_from_xyz((0.0, 0.3, 0.0))

    def info(self):
        return {"open3d": o3d.__version__, "numpy": np.__version__}

    def make_sphere(self):
        m = TriangleMesh.create_sphere(1.0, self.sizes.o3d_resolution)
        m.compute_vertex_normals()
        return m

    def make_torus(self):
        # Open3D's torus computes no normals; ours does, so add them.
        m = TriangleMesh.create_torus(1.0, 0.4, self.sizes.main_segments, self.sizes.tube_segments)
        m.compute_vertex_normals()
        return m

    def setup(self):
        self.mesh = self.make_sphere()
        # Open3D's += has no offset: move the other copy once, outside the timer.
        self.other = self.make_sphere().translate((3.0, 0.0, 0.0))

    def prepare(self, w):
        m = self.mesh
        if w == "W1":
            return self.make_sphere
        if w == "W2":
            return m.compute_vertex_normals
        if w == "W3":
            rot = self.rot_y
            return lambda: m.rotate(rot, ORIGIN)
        if w == "W4":
            receiver, other = self.make_sphere(), self.other

            def join():
                receiver.__iadd__(other)
                return receiver

            return join
        if w == "W4plus":
            other = self.other
            return lambda: m + other
        if w == "W5":
            return self.make_torus
        if w in self.flips:
            self.flips[w] = sign = -self.flips[w]
        if w == "W6t":
            offset = (0.1 * sign, 0.0, 0.0)
            return lambda: m.translate(offset)
        if w == "W6s":
            f = 1.01 if sign > 0 else 1 / 1.01
            return lambda: m.scale(f, ORIGIN)
        return None  # no equivalent (extrude)

    def counts(self, mesh):
        # translate/scale/rotate return the mesh itself; fall back to self.mesh
        # for calls that return None.
        mesh = mesh if isinstance(mesh, TriangleMesh) else self.mesh
        return len(mesh.vertices), 3 * len(mesh.triangles)

    def verify(self):
        """Check Open3D's own W1 and W5 meshes, untimed: every sphere point at
        radius 1 with a unit normal along it, every torus point on the torus
        with a unit normal along the tube's radius. Open3D's normals point
        outwards (the module's point inwards, see README.md#things-to-know); only the line
        they lie on is checked."""
        out = {}
        for kind in ("sphere", "torus"):
            m = self.make_sphere() if kind == "sphere" else self.make_torus()
            p = np.asarray(m.vertices)
            n = np.asarray(m.vertex_normals)
            if kind == "sphere":
                radius_error = np.abs(np.linalg.norm(p, axis=1) - 1.0).max()
                expected = p / np.linalg.norm(p, axis=1)[:, None]
            else:
                # Open3D's torus lies in the xy plane around the z axis.
                ring = np.linalg.norm(p[:, :2], axis=1)
                centre = np.zeros_like(p)
                centre[:, :2] = p[:, :2] / ring[:, None]
                tube = p - centre
                radius_error = np.abs(np.linalg.norm(tube, axis=1) - 0.4).max()
                expected = tube / np.linalg.norm(tube, axis=1)[:, None]
            unit_error = np.abs(np.linalg.norm(n, axis=1) - 1.0).max()
            # |cos| of the angle to the expected line, worst vertex.
            alignment = np.abs(np.einsum("ij,ij->i", n, expected)).min()
            out[kind] = {
                "vertices": len(p),
                "triangles": len(m.triangles),
                "surface_error": float(radius_error),
                "normal_length_error": float(unit_error),
                "worst_alignment": float(alignment),
                "ok": bool(radius_error < 1e-6 and unit_error < 1e-6 and alignment > 0.99),
            }
        return out
