"""Meshes to and from trimesh, Open3D, meshio and PyVista.

Each library is imported only when its converter is called; a missing one
raises ModuleNotFoundError naming the pip package that brings it. What a
target cannot hold, or a source carries that a Mesh cannot keep, is named in
one UserWarning per call, never dropped without a word.
"""

from __future__ import annotations

import importlib
import warnings
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from _zandrel_core import Mesh

from .arrays import FacesLike, MeshArrays, from_arrays, to_arrays
from .geometry import triangles

if TYPE_CHECKING:
    import pyvista
    import trimesh

__all__ = [
    "from_meshio",
    "from_open3d",
    "from_pyvista",
    "from_trimesh",
    "to_meshio",
    "to_open3d",
    "to_pyvista",
    "to_trimesh",
]


# --- shared steps ---------------------------------------------------------------------


def _library(module: str, package: str, caller: str) -> Any:
    """Import an optional library for a converter, or say which pip package brings it."""
    try:
        return importlib.import_module(module)
    except ImportError as exc:
        raise ModuleNotFoundError(
            f"zandrel.{caller} needs the {package} package, which cannot be imported here "
            f"({exc}); install it with: pip install {package}",
            name=module,
        ) from exc


def _warn_unkept(source: str, unkept: list[str], why: str = "", *, depth: int = 1) -> None:
    """One warning naming everything a conversion left behind, attributed to the line that called
    the converter (`depth` helpers down from it)."""
    if unkept:
        warnings.warn(f"{source}: left out {'; '.join(unkept)}{why}", UserWarning, stacklevel=2 + depth)


@dataclass(frozen=True)
class _Source:
    """A mesh's arrays and what the converters decide from them, each found in one pass."""

    a: MeshArrays
    sizes: npt.NDArray[np.int64]
    """Each face's number of indices."""
    short: int
    """How many faces have fewer than three indices."""
    uv_axes: npt.NDArray[np.bool_]
    """Whether u, v and w are set (not zero) anywhere."""
    has_normals: bool

    @property
    def normals(self) -> npt.NDArray[np.float32] | None:
        return self.a.normals if self.has_normals else None

    @property
    def uvs(self) -> npt.NDArray[np.float32] | None:
        """The texture coordinates as (V, 2), or (V, 3) where any w is set, or None where all are zero."""
        if not self.uv_axes.any():
            return None
        return self.a.uvs if self.uv_axes[2] else np.ascontiguousarray(self.a.uvs[:, :2])

    def losses(self, target: str, *, uvs: str) -> list[str]:
        """What converting to `target` loses: faces too short for a polygon and texture coordinates
        (`uvs` is "all" when the target keeps all three, "uv" when it keeps u and v, "none").
        The vertices' `index` fields are bookkeeping that nothing reads: no target gets them."""
        lost = []
        if self.short:
            lost.append(f"{self.short} faces of fewer than three indices")
        if uvs == "none" and self.uv_axes.any():
            lost.append("the texture coordinates")
        elif uvs == "uv" and self.uv_axes[2]:
            lost.append("the third texture coordinate (w)")
        return [f"{text} ({target} cannot hold them)" for text in lost]

    def polygons(
        self,
    ) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int32], npt.NDArray[np.int64], npt.NDArray[np.bool_] | None]:
        """The faces of three or more indices as (offsets, indices, sizes, kept), where `kept` says
        which of the mesh's faces they are (None: all of them)."""
        a, sizes = self.a, self.sizes
        if not self.short:
            return a.face_offsets, a.face_indices, sizes, None
        kept = sizes >= 3
        indices = a.face_indices[np.repeat(kept, sizes)]
        sizes = sizes[kept]
        offsets = np.zeros(len(sizes) + 1, np.int64)
        np.cumsum(sizes, out=offsets[1:])
        return offsets, indices, sizes, kept


def _source(mesh: Mesh) -> _Source:
    """The mesh's arrays; ValueError if a face names a vertex that does not exist."""
    if not isinstance(mesh, Mesh):
        raise TypeError(f"mesh: expected a zandrel.Mesh, got {type(mesh).__name__}")
    a = to_arrays(mesh)
    indices = a.face_indices
    # Two reductions find out whether anything is wrong without a temporary the size of the indices.
    if len(indices) and (int(indices.min()) < 0 or int(indices.max()) >= len(a.positions)):
        bad = (indices < 0) | (indices >= len(a.positions))
        first = int(np.searchsorted(a.face_offsets, np.flatnonzero(bad)[0], side="right")) - 1
        raise ValueError(f"face {first} names a vertex that does not exist; the mesh cannot be converted")
    # Column by column: NumPy reduces a strided column far faster than a (V, 3) array along axis 0.
    uv_axes = np.array([a.uvs[:, i].any() for i in range(3)]) if a.uvs.any() else np.zeros(3, bool)
    sizes = np.diff(a.face_offsets)
    short = int(np.count_nonzero(sizes < 3)) if len(sizes) and sizes.min() < 3 else 0
    return _Source(a, sizes, short, uv_axes, bool(a.normals.any()))


def _vectors_or_none(values: Any, count: int, width: int) -> npt.NDArray[Any] | None:
    """values as a float array of shape (count, width), or None where it has another shape."""
    arr = np.asarray(values)
    if arr.dtype.kind not in "fiu" or arr.shape != (count, width):
        return None
    return arr


def _padded_uvs(uvs: npt.NDArray[Any]) -> npt.NDArray[np.float32]:
    """(V, 2) or (V, 3) texture coordinates as the (V, 3) float32 a Mesh holds."""
    out = np.zeros((len(uvs), 3), np.float32)
    out[:, : uvs.shape[1]] = uvs
    return out


def _built(
    source: str,
    unkept: list[str],
    others: dict[str, list[str]],
    positions: npt.NDArray[Any],
    faces: FacesLike,
    *,
    name: str,
    normals: npt.NDArray[Any] | None,
    uvs: npt.NDArray[Any] | None,
    face_normals: npt.NDArray[Any] | None = None,
) -> Mesh:
    """The Mesh a converter from another library makes, then its one warning: what it already
    found it could not keep, and the arrays of each kind in `others` that it did not use."""
    mesh = from_arrays(
        positions,
        faces,
        name=name,
        normals=normals,
        uvs=None if uvs is None else _padded_uvs(uvs),
        face_normals=face_normals,
    )
    unkept = unkept + [f"{kind} {', '.join(repr(n) for n in names)}" for kind, names in others.items() if names]
    _warn_unkept(source, unkept, " (a zandrel Mesh has no place for them)", depth=2)
    return mesh


# --- trimesh --------------------------------------------------------------------------


def to_trimesh(mesh: Mesh) -> trimesh.Trimesh:
    """A `trimesh.Trimesh` of the mesh: the same vertices in order, each face split into triangles
    as `triangulate` splits it, the vertex normals kept, and the texture coordinates (u, v) as a
    `TextureVisuals` unless they are all zero. Faces of fewer than three indices and a third
    texture coordinate are left out, named in a UserWarning."""
    tm = _library("trimesh", "trimesh", "to_trimesh")

    src = _source(mesh)
    a, normals = src.a, src.normals
    _warn_unkept("to_trimesh", src.losses("a Trimesh", uvs="uv"))
    visual = tm.visual.TextureVisuals(uv=a.uvs[:, :2].astype(np.float64)) if src.uv_axes[:2].any() else None
    result: trimesh.Trimesh = tm.Trimesh(
        vertices=a.positions.astype(np.float64),
        faces=triangles(a.positions, a.face_offsets, a.face_indices),
        vertex_normals=None if normals is None else normals.astype(np.float64),
        visual=visual,
        process=False,
        validate=False,
    )
    return result


def from_trimesh(obj: trimesh.Trimesh | trimesh.Scene, *, name: str = "mesh") -> Mesh:
    """A Mesh of a `trimesh.Trimesh` (or of all the geometry of a `trimesh.Scene`, placed by its
    transforms): the same vertices in order and its triangles, the texture coordinates of a
    `TextureVisuals`, normals computed. Vertex or face colours are named in a UserWarning."""
    tm = _library("trimesh", "trimesh", "from_trimesh")

    if isinstance(obj, tm.Scene):
        parts = [g for g in obj.dump() if isinstance(g, tm.Trimesh)]
        obj = tm.util.concatenate(parts) if parts else tm.Trimesh()
    if not isinstance(obj, tm.Trimesh):
        raise TypeError(f"obj: expected a trimesh.Trimesh or trimesh.Scene, got {type(obj).__name__}")
    positions = np.asarray(obj.vertices, dtype=np.float64).reshape(-1, 3)
    faces = np.asarray(obj.faces, dtype=np.int64).reshape(-1, 3)
    kind = obj.visual.kind
    uvs = _vectors_or_none(obj.visual.uv, len(positions), 2) if kind == "texture" else None
    unkept = [f"the {kind} colours"] if kind in ("vertex", "face") else []
    if kind == "texture" and uvs is None:
        unkept.append("the texture coordinates (not one (u, v) pair per vertex)")
    return _built("from_trimesh", unkept, {}, positions, faces, name=name, normals=None, uvs=uvs)


# --- Open3D ---------------------------------------------------------------------------


def to_open3d(mesh: Mesh) -> Any:
    """An `open3d.geometry.TriangleMesh` of the mesh.

    The same vertices in order (as float64, which holds every float32 exactly),
    each face split into triangles as `triangulate` splits it, in face order
    (Open3D computes triangle normals when asked). Vertex normals are kept
    unless they are all zero, texture coordinates (u, v) as `triangle_uvs` (three per
    triangle, each its corner's vertex's) unless they are all zero. Faces of
    fewer than three indices and a third texture coordinate are left out,
    named in a UserWarning.
    """
    o3d = _library("open3d", "open3d", "to_open3d")

    src = _source(mesh)
    a = src.a
    _warn_unkept("to_open3d", src.losses("an Open3D TriangleMesh", uvs="uv"))
    tris = triangles(a.positions, a.face_offsets, a.face_indices)
    vectors = o3d.utility.Vector3dVector
    out = o3d.geometry.TriangleMesh(vectors(a.positions.astype(np.float64)), o3d.utility.Vector3iVector(tris))
    if src.has_normals:
        out.vertex_normals = vectors(a.normals.astype(np.float64))
    if src.uv_axes[:2].any():
        out.triangle_uvs = o3d.utility.Vector2dVector(a.uvs[tris.reshape(-1), :2].astype(np.float64))
    return out


def from_open3d(o3d_mesh: Any, *, name: str = "mesh") -> Mesh:
    """A Mesh of an `open3d.geometry.TriangleMesh`: its vertices in order and its triangles.

    Vertex and triangle normals are kept where the mesh has them, else
    computed. `triangle_uvs` become the vertices' texture coordinates; where a
    vertex's corners disagree (a texture seam) it keeps its first corner's, and
    the warning says how many vertices that concerns. Vertex colours,
    textures, material ids and the adjacency list, which a Mesh has no place
    for, are named in one UserWarning. Positions are stored as float32, so
    `from_open3d(to_open3d(m))` gives back `m`'s positions bit for bit.
    """
    o3d = _library("open3d", "open3d", "from_open3d")

    if not isinstance(o3d_mesh, o3d.geometry.TriangleMesh):
        if isinstance(o3d_mesh, o3d.t.geometry.TriangleMesh):
            raise TypeError(
                "o3d_mesh: expected an open3d.geometry.TriangleMesh, got the tensor-based "
                "open3d.t.geometry.TriangleMesh; pass o3d_mesh.to_legacy()"
            )
        raise TypeError(f"o3d_mesh: expected an open3d.geometry.TriangleMesh, got {type(o3d_mesh).__name__}")
    positions = np.asarray(o3d_mesh.vertices)
    faces = np.asarray(o3d_mesh.triangles)
    normals = np.asarray(o3d_mesh.vertex_normals) if o3d_mesh.has_vertex_normals() else None
    face_normals = np.asarray(o3d_mesh.triangle_normals) if o3d_mesh.has_triangle_normals() else None
    unkept = []
    uvs = None
    if o3d_mesh.has_triangle_uvs():
        uvs, seams = _vertex_uvs(np.asarray(o3d_mesh.triangle_uvs), faces.reshape(-1), len(positions))
        if seams:
            unkept.append(
                f"the texture coordinates of other corners at {seams} vertices whose triangles give them "
                "different ones (each keeps its first corner's)"
            )
    for what, present in (
        ("vertex colours", o3d_mesh.has_vertex_colors()),
        ("textures", o3d_mesh.has_textures()),
        ("triangle material ids", o3d_mesh.has_triangle_material_ids()),
        ("the adjacency list", o3d_mesh.has_adjacency_list()),
    ):
        if present:
            unkept.append(what)
    return _built(
        "from_open3d", unkept, {}, positions, faces, name=name, normals=normals, uvs=uvs, face_normals=face_normals
    )


def _vertex_uvs(
    corner_uvs: npt.NDArray[np.float64], corners: npt.NDArray[Any], count: int
) -> tuple[npt.NDArray[np.float32], int]:
    """Per-corner (u, v) pairs as per-vertex (V, 3) texture coordinates, and how many vertices
    had corners that disagree (they keep their first corner's pair)."""
    uvs = np.zeros((count, 3), np.float32)
    pairs = corner_uvs.astype(np.float32)
    uvs[corners, :2] = pairs
    disagree = np.any(uvs[corners, :2] != pairs, axis=1)
    if not disagree.any():
        return uvs, 0
    # NumPy does not promise which of repeated indices an assignment keeps: at a seam,
    # take each vertex's first corner explicitly.
    seams = np.unique(corners[disagree])
    at_seams = np.flatnonzero(np.isin(corners, seams))
    _, first = np.unique(corners[at_seams], return_index=True)
    uvs[corners[at_seams[first]], :2] = pairs[at_seams[first]]
    return uvs, len(seams)


# --- meshio ---------------------------------------------------------------------------

# Where meshio's readers put normals and texture coordinates: its OBJ reader's names, the
# names of PLY properties (one array per component), and the names to_meshio writes.
_NORMAL_NAMES = ("normals", "Normals", "obj:vn")
_NORMAL_PARTS = (("nx", "ny", "nz"),)
_UV_NAMES = ("uvs", "obj:vt", "Texture Coordinates", "TCoords")
_UV_PARTS = (("u", "v"), ("s", "t"), ("texture_u", "texture_v"))
_MESHIO_POLYGONS = {3: "triangle", 4: "quad"}


def to_meshio(mesh: Mesh) -> Any:
    """A `meshio.Mesh` of the mesh, with its polygons as they are.

    The points are the vertices in order (float32). Faces go into cell blocks
    by size: "triangle" (3 indices), "quad" (4) and "polygon" (5 or more, one
    block per size, as meshio holds them). Each run of consecutive faces of one
    size becomes one block, so reading the blocks in order gives the faces in
    their order: a mesh whose faces all have one size is one block, and face
    `i` of the mesh is row `i` of it. The vertex normals are the point data
    "normals" unless they are all zero, the texture coordinates "uvs" ((V, 2),
    or (V, 3) where a third coordinate is set) unless they are all zero. Faces
    of fewer than three indices are left out, named in a UserWarning.
    """
    meshio = _library("meshio", "meshio", "to_meshio")

    src = _source(mesh)
    _warn_unkept("to_meshio", src.losses("meshio's polygon cells", uvs="all"))
    offsets, indices, sizes, _ = src.polygons()
    cells = [
        meshio.CellBlock(_MESHIO_POLYGONS.get(k, "polygon"), indices[start:stop].reshape(-1, k))
        for k, start, stop in _runs(sizes, offsets)
    ]
    point_data = {}
    normals, uvs = src.normals, src.uvs
    if normals is not None:
        point_data["normals"] = normals
    if uvs is not None:
        point_data["uvs"] = uvs
    return meshio.Mesh(src.a.positions, cells, point_data=point_data)


def _runs(sizes: npt.NDArray[np.int64], offsets: npt.NDArray[np.int64]) -> list[tuple[int, int, int]]:
    """(face size, first index, end index) of each run of consecutive faces of one size."""
    if not len(sizes):
        return []
    starts = np.flatnonzero(sizes[1:] != sizes[:-1]) + 1
    firsts = np.concatenate([[0], starts])
    ends = np.concatenate([starts, [len(sizes)]])
    return [(int(sizes[f]), int(offsets[f]), int(offsets[e])) for f, e in zip(firsts, ends)]


def from_meshio(m: Any, *, name: str = "mesh") -> Mesh:
    """A Mesh of a `meshio.Mesh`: its points in order and the cells of every "triangle",
    "quad" and "polygon" block, block after block, each block's rows in order.

    Points with two coordinates get z = 0. Normals and texture coordinates are
    kept from the point data meshio's readers and `to_meshio` use: "normals",
    "Normals", "obj:vn" or the PLY properties "nx", "ny", "nz"; "uvs",
    "obj:vt", "Texture Coordinates", "TCoords" or "u"/"v", "s"/"t",
    "texture_u"/"texture_v". Without normals they are computed. Other cell
    blocks (lines, vertices, volume cells, higher-order cells) and other point,
    cell and field data and sets are named in one UserWarning; a mesh with
    cells but none of those kinds raises ValueError, as there is no surface to
    keep.
    """
    meshio = _library("meshio", "meshio", "from_meshio")

    if not isinstance(m, meshio.Mesh):
        raise TypeError(f"m: expected a meshio.Mesh, got {type(m).__name__}")
    points = np.asarray(m.points)
    if points.ndim != 2 or points.shape[1] not in (2, 3) or points.dtype.kind not in "fiu":
        raise ValueError(f"m: expected points of shape (N, 2) or (N, 3), got {points.dtype} {points.shape}")
    if points.shape[1] == 2:
        points = np.hstack([points, np.zeros((len(points), 1), points.dtype)])
    kept: list[npt.NDArray[Any]] = []
    skipped: dict[str, int] = {}
    for block in m.cells:
        if len(block) == 0:
            continue
        rows = block.data if isinstance(block.data, np.ndarray) else None
        polygon = block.type in ("triangle", "quad") or block.type.startswith("polygon")
        if polygon and rows is not None and rows.ndim == 2 and rows.dtype.kind in "iu":
            kept.append(rows)
        else:
            skipped[block.type] = skipped.get(block.type, 0) + len(block)
    listed = ", ".join(f"{t}: {n}" for t, n in skipped.items())
    if skipped and not kept:
        raise ValueError(
            f"m: no triangle, quad or polygon cells to make faces of (it has {listed}); "
            "a zandrel Mesh holds a surface, not lines or volume cells"
        )
    sizes = np.concatenate([np.full(len(d), d.shape[1], np.int64) for d in kept]) if kept else np.zeros(0, np.int64)
    offsets = np.zeros(len(sizes) + 1, np.int64)
    np.cumsum(sizes, out=offsets[1:])
    if len(kept) == 1:
        indices = kept[0].reshape(-1)  # a view: from_arrays makes the one copy
    else:
        indices = np.concatenate([d.reshape(-1) for d in kept]) if kept else np.zeros(0, np.int32)

    data = dict(m.point_data)
    normals = _point_vectors(data, len(points), _NORMAL_NAMES, _NORMAL_PARTS, (3,))
    uvs = _point_vectors(data, len(points), _UV_NAMES, _UV_PARTS, (2, 3))
    unkept = []
    if skipped:
        unkept.append(f"cells that are not polygons ({listed})")
    others = {
        "point data": list(data),
        "cell data": [k for k in m.cell_data if not (k == "obj:group_ids" and _one_value(m.cell_data[k]))],
        "field data": list(m.field_data),
        "point sets": list(m.point_sets),
        "cell sets": list(m.cell_sets),
    }
    return _built("from_meshio", unkept, others, points, (offsets, indices), name=name, normals=normals, uvs=uvs)


def _one_value(blocks: list[Any]) -> bool:
    """True when per-block cell data holds one value throughout (meshio's OBJ reader numbers
    the groups of every file so; a single group is nothing to lose)."""
    values = np.concatenate([np.asarray(b).reshape(-1) for b in blocks]) if blocks else np.zeros(0)
    return len(np.unique(values)) <= 1


def _point_vectors(
    data: dict[str, Any],
    count: int,
    names: tuple[str, ...],
    parts: tuple[tuple[str, ...], ...],
    widths: tuple[int, ...],
) -> npt.NDArray[Any] | None:
    """The first array in `data` under one of `names` (of one of `widths` columns), or else
    the first set of one-column `parts`, stacked; what is used is removed from `data`."""
    for width in widths:
        arr = _take(data, names, count, width)
        if arr is not None:
            return arr
    for keys in parts:
        if all(k in data for k in keys):
            columns = [np.asarray(data[k]) for k in keys]
            if all(c.shape == (count,) and c.dtype.kind in "fiu" for c in columns):
                for k in keys:
                    del data[k]
                return np.stack(columns, axis=1)
    return None


# --- PyVista --------------------------------------------------------------------------


def to_pyvista(mesh: Mesh) -> pyvista.PolyData:
    """A `pyvista.PolyData` of the mesh with its polygons as they are (not triangulated), the
    vertex normals as the point array "Normals", the face normals as the cell array "Normals",
    and the texture coordinates (u, v) as the active texture coordinates unless they are all
    zero. Faces of fewer than three indices and a third texture coordinate are left out, named
    in a UserWarning."""
    pv = _library("pyvista", "pyvista", "to_pyvista")

    src = _source(mesh)
    a = src.a
    _warn_unkept("to_pyvista", src.losses("a PolyData", uvs="uv"))
    offsets, indices, sizes, kept = src.polygons()
    cells = np.empty(len(indices) + len(sizes), np.int64)
    starts = offsets[:-1] + np.arange(len(sizes))
    cells[starts] = sizes
    mask = np.ones(len(cells), bool)
    mask[starts] = False
    cells[mask] = indices
    poly: pyvista.PolyData = pv.PolyData(a.positions, faces=cells)
    poly.point_data["Normals"] = a.normals
    poly.cell_data["Normals"] = a.face_normals if kept is None else a.face_normals[kept]
    if src.uv_axes[:2].any():
        # PyVista's hint says float64; any float array works, and float32 keeps the values as they are.
        poly.active_texture_coordinates = np.ascontiguousarray(a.uvs[:, :2])  # type: ignore[assignment]
    return poly


def from_pyvista(polydata: pyvista.PolyData, *, name: str = "mesh") -> Mesh:
    """A Mesh of a `pyvista.PolyData` (or of a VTK `vtkPolyData`): its points in order, its
    polygons as they are, then each triangle strip split into triangles as VTK splits it
    (alternate triangles reversed, so all keep the strip's winding).

    The point array "Normals" (or the active normals) and the cell array
    "Normals" are kept as vertex and face normals, the active texture
    coordinates as texture coordinates; without normals they are computed.
    Vertices and lines, which are not faces, and every other point, cell and
    field array are named in one UserWarning. Any other dataset raises
    TypeError: call its `.extract_surface()` first.
    """
    pv = _library("pyvista", "pyvista", "from_pyvista")
    vtk_to_numpy = _library("vtkmodules.util.numpy_support", "pyvista", "from_pyvista").vtk_to_numpy

    if not isinstance(polydata, pv.PolyData):
        if isinstance(polydata, pv.DataSet):
            raise TypeError(
                f"polydata: expected a pyvista.PolyData, got {type(polydata).__name__}; "
                "pass polydata.extract_surface() to convert its surface"
            )
        if isinstance(polydata, pv.MultiBlock):
            raise TypeError(
                "polydata: expected a pyvista.PolyData, got MultiBlock; "
                "pass polydata.combine().extract_surface() to convert all of its blocks"
            )
        if type(polydata).__name__ == "vtkPolyData":
            polydata = pv.wrap(polydata)
        else:
            raise TypeError(f"polydata: expected a pyvista.PolyData, got {type(polydata).__name__}")

    def cell_array(cells: Any) -> tuple[npt.NDArray[np.int64], npt.NDArray[Any]]:
        if cells is None or cells.GetNumberOfCells() == 0:
            return np.zeros(1, np.int64), np.zeros(0, np.int64)
        return vtk_to_numpy(cells.GetOffsetsArray()).astype(np.int64), vtk_to_numpy(cells.GetConnectivityArray())

    points = np.asarray(polydata.points, dtype=np.float32).reshape(-1, 3)
    offsets, indices = cell_array(polydata.GetPolys())
    strip_offsets, strip_indices = cell_array(polydata.GetStrips())
    strip_tris, strip_of = _split_strips(strip_offsets, strip_indices)
    n_verts, n_lines = polydata.GetNumberOfVerts(), polydata.GetNumberOfLines()
    n_polys = len(offsets) - 1
    if len(strip_tris):
        sizes = np.concatenate([np.diff(offsets), np.full(len(strip_tris), 3, np.int64)])
        indices = np.concatenate([indices, strip_tris.reshape(-1)])
        offsets = np.zeros(len(sizes) + 1, np.int64)
        np.cumsum(sizes, out=offsets[1:])

    unkept = []
    if n_verts or n_lines:
        unkept.append(f"{n_verts} vertex cells and {n_lines} line cells (not faces)")
    point_data = {k: polydata.point_data[k] for k in polydata.point_data.keys()}
    normals = _take(point_data, ("Normals", polydata.point_data.active_normals_name), len(points), 3)
    uvs = _take(point_data, (polydata.point_data.active_texture_coordinates_name,), len(points), 2)
    cell_data = {k: polydata.cell_data[k] for k in polydata.cell_data.keys()}
    face_normals = None
    if "Normals" in cell_data:
        rows = _vectors_or_none(cell_data["Normals"], polydata.n_cells, 3)
        if rows is not None:
            first = n_verts + n_lines
            face_normals = np.concatenate([rows[first : first + n_polys], rows[first + n_polys :][strip_of]])
            del cell_data["Normals"]
    others = {
        "point arrays": list(point_data),
        "cell arrays": list(cell_data),
        "field arrays": list(polydata.field_data.keys()),
    }
    return _built(
        "from_pyvista",
        unkept,
        others,
        points,
        (offsets, indices),
        name=name,
        normals=normals,
        uvs=uvs,
        face_normals=face_normals,
    )


def _take(
    data: dict[str, Any], keys: tuple[str | None, ...] | tuple[str, ...], count: int, width: int
) -> npt.NDArray[Any] | None:
    """The first of `keys` in `data` that holds a (count, width) array, removed from `data`."""
    for key in keys:
        if key is not None and key in data:
            arr = _vectors_or_none(data[key], count, width)
            if arr is not None:
                del data[key]
                return arr
    return None


def _split_strips(
    offsets: npt.NDArray[np.int64], indices: npt.NDArray[Any]
) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.intp]]:
    """The (T, 3) triangles of triangle strips, and the strip each comes from.

    A strip of n points gives n - 2 triangles, triangle j made of points j, j + 1
    and j + 2, with the first two swapped in every odd triangle so that each
    has the winding of the first, as VTK splits strips."""
    counts = np.maximum(np.diff(offsets) - 2, 0)
    total = int(counts.sum())
    strip_of = np.repeat(np.arange(len(counts)), counts)
    if not total:
        return np.zeros((0, 3), np.int64), strip_of
    first_tri = np.concatenate([[0], np.cumsum(counts)[:-1]])
    j = np.arange(total) - first_tri[strip_of]
    start = offsets[:-1][strip_of] + j
    odd = (j % 2).astype(bool)
    tris = np.stack(
        [
            np.where(odd, indices[start + 1], indices[start]),
            np.where(odd, indices[start], indices[start + 1]),
            indices[start + 2],
        ],
        axis=1,
    ).astype(np.int64)
    return tris, strip_of
