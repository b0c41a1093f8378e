"""Tasks that the distributed tests run in other processes: deterministic meshes made with the package."""

import numpy as np

import zandrel as zd


def build(kind, seed):
    """A generated mesh edited by batch operations that depend on seed; the same in every process."""
    m = {
        "sphere": lambda: zd.create_sphere(1.0, 24, 16),
        "torus": lambda: zd.create_torus(1.0, 0.3, 24, 12),
        "cube": lambda: zd.create_cube(2.0),
    }[kind]()
    rng = np.random.default_rng(seed)
    faces = rng.integers(0, m.face_count, size=20)
    zd.extrude_faces(m, faces, rng.normal(size=20) * 0.1)
    zd.scale_faces(m, faces[::2], 1.5)
    m.name = f"{kind} {seed}"
    return m


def whoami(_):
    import os

    return os.getpid()
