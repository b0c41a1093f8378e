"""STL and binary glTF (.glb): triangle formats. Faces are split into triangles on the way out
(``zandrel.geometry.triangles``: convex ones fanned, others by ear clipping).

STL is a list of separate triangles; loading merges corners at exactly the
same position into one vertex, numbered in order of first appearance. glTF goes
through trimesh.
"""

from __future__ import annotations

import importlib
import io
import struct
from typing import Any

import numpy as np

from .. import _native
from ..geometry import triangles
from ._common import F32, I32, FileMesh, MeshFileError, as_triangles, triangle_normals

_STL_RECORD = np.dtype([("normal", "<f4", (3,)), ("corners", "<f4", (3, 3)), ("attribute", "<u2")])


def write_stl(mesh: FileMesh, path: str, binary: bool) -> None:
    tris = triangles(mesh.positions, mesh.face_offsets, mesh.face_indices)
    if not binary:
        normals = triangle_normals(mesh.positions, tris)
        corners = mesh.positions[tris].astype(str)
        facet_normals = normals.astype(str)
        name = "_".join((mesh.name or "mesh").split())
        with open(path, "w", encoding="ascii", newline="\n") as f:
            f.write(f"solid {name}\n")
            for n, c in zip(facet_normals, corners):
                f.write(f"facet normal {' '.join(n)}\n outer loop\n")
                for corner in c:
                    f.write(f"  vertex {' '.join(corner)}\n")
                f.write(" endloop\nendfacet\n")
            f.write(f"endsolid {name}\n")
        return
    # Native: NumPy's record arrays fill the unaligned 50-byte records several
    # times slower than the format's goal allows (see the README's "Files").
    # The writer is given the triangles as three-index faces, which it keeps as they are.
    offsets = np.arange(0, 3 * len(tris) + 1, 3, dtype=np.int64)
    _native.write_stl(path, "binary STL written by zandrel", mesh.positions, offsets, tris.reshape(-1))


def merge_corners(corners: F32) -> tuple[F32, I32]:
    """Unique positions in order of first appearance, and each corner's vertex.

    Positions are compared by value (0.0 and -0.0 are one vertex; each NaN is
    its own). Native: NumPy's sort of the corners took 0.8x Open3D's whole STL
    read on the W1 sphere, a hash table in one pass a small part of it.
    """
    merged: tuple[F32, I32] = _native.merge_corners(np.ascontiguousarray(corners, dtype=np.float32))
    return merged


def read_stl(data: bytes, path: str, check: bool = True) -> FileMesh:
    if len(data) >= 84:
        (count,) = struct.unpack_from("<I", data, 80)
        binary = len(data) == 84 + 50 * count
    else:
        binary = False
    if not binary and not data.lstrip()[:5].lower() == b"solid":
        if len(data) < 84:
            raise MeshFileError(path, f"byte {len(data)}", "too short for a binary STL (84 bytes of header)")
        raise MeshFileError(
            path,
            f"byte {len(data)}",
            f"a binary STL of {count} triangles has {84 + 50 * count} bytes, this file {len(data)}",
        )
    if binary:
        corners = np.frombuffer(data, _STL_RECORD, count, 84)["corners"].reshape(-1, 3)
        name = ""
    else:
        corners, name = _read_ascii_stl(data, path)
    positions, indices = merge_corners(corners)
    offsets, indices = as_triangles(np.zeros(0, np.int64), indices)
    return FileMesh(positions=positions, face_offsets=offsets, face_indices=indices, name=name)


def _read_ascii_stl(data: bytes, path: str) -> tuple[F32, str]:
    first, _, rest = data.lstrip().partition(b"\n")
    name = first[5:].strip().decode("utf-8", "replace")
    tokens = np.array(rest.split())
    at = np.flatnonzero(tokens == b"vertex")
    if len(at) % 3 or (len(at) and at[-1] + 3 >= len(tokens)):
        raise MeshFileError(path, f"byte {len(data)}", "an ASCII STL that ends inside a facet")
    try:
        corners = tokens[at[:, None] + np.arange(1, 4)].astype(np.float32)
    except ValueError:
        for line_number, line in enumerate(data.split(b"\n"), 1):
            words = line.split()
            if words[:1] == [b"vertex"]:
                try:
                    [float(w) for w in words[1:4]]
                    if len(words) < 4:
                        raise ValueError
                except ValueError:
                    raise MeshFileError(path, f"line {line_number}", "malformed vertex line") from None
        raise MeshFileError(path, "", "malformed vertex line") from None
    return corners.reshape(-1, 3), name


def write_glb(mesh: FileMesh, path: str, binary: bool) -> None:
    trimesh: Any = importlib.import_module("trimesh")
    PBRMaterial = trimesh.visual.material.PBRMaterial

    tm = trimesh.Trimesh(
        vertices=mesh.positions,
        faces=triangles(mesh.positions, mesh.face_offsets, mesh.face_indices),
        vertex_normals=mesh.normals,
        process=False,
        validate=False,
    )
    # Viewers cull back faces of single-sided materials; a mesh wound inwards
    # (as the generators wind theirs) would show its inside.
    tm.visual = trimesh.visual.TextureVisuals(
        material=PBRMaterial(
            name=mesh.name or "mesh",
            baseColorFactor=[200, 205, 215, 255],
            metallicFactor=0.0,
            roughnessFactor=0.8,
            doubleSided=True,
        )
    )
    scene = trimesh.Scene({mesh.name or "mesh": tm})
    blob = trimesh.exchange.gltf.export_glb(scene, include_normals=mesh.normals is not None)
    with open(path, "wb") as f:
        f.write(blob)


def read_glb(data: bytes, path: str, check: bool = True) -> FileMesh:
    # The container is checked here so that a damaged file is reported with its
    # byte offset; what is inside the chunks is trimesh's to read.
    if len(data) < 20 or data[:4] != b"glTF":
        raise MeshFileError(path, "byte 0", "not a binary glTF file (no 'glTF' magic)")
    version, length = struct.unpack_from("<II", data, 4)
    if version != 2:
        raise MeshFileError(path, "byte 4", f"glTF version {version}; only version 2 is read")
    if length != len(data):
        raise MeshFileError(path, "byte 8", f"the header gives {length} bytes, the file has {len(data)}")
    at = 12
    while at < len(data):
        if at + 8 > len(data):
            raise MeshFileError(path, f"byte {at}", "truncated chunk header")
        (chunk,) = struct.unpack_from("<I", data, at)
        if at + 8 + chunk > len(data):
            raise MeshFileError(path, f"byte {at}", f"a chunk of {chunk} bytes runs past the end of the file")
        at += 8 + chunk
    import trimesh

    try:
        scene: Any = trimesh.load(io.BytesIO(data), file_type="glb", process=False, force="scene")
        geometry = [g for g in scene.dump() if isinstance(g, trimesh.Trimesh)]
    except Exception as err:  # trimesh raises many kinds for a damaged file
        raise MeshFileError(path, "byte 12", f"the glTF content cannot be read ({type(err).__name__}: {err})") from None
    if not geometry:
        return FileMesh(np.zeros((0, 3), np.float32), np.zeros(1, np.int64), np.zeros(0, np.int32))
    combined: Any = trimesh.util.concatenate(geometry) if len(geometry) > 1 else geometry[0]
    positions = np.ascontiguousarray(combined.vertices, dtype=np.float32)
    faces = np.asarray(combined.faces, np.int64).reshape(-1)
    bad = np.flatnonzero((faces < 0) | (faces >= len(positions)))
    if len(bad) and not check:
        faces = np.where(faces > np.iinfo(np.int32).max, -1, faces)
    elif len(bad):
        raise MeshFileError(
            path,
            "byte 12",
            f"triangle {bad[0] // 3} names vertex {faces[bad[0]]} but the mesh has {len(positions)} vertices",
        )
    offsets, indices = as_triangles(np.zeros(0, np.int64), faces.astype(np.int32))
    return FileMesh(positions=positions, face_offsets=offsets, face_indices=indices)
