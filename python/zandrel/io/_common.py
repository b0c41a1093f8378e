"""What the format modules share: the arrays a file holds, errors, triangle normals and atomic writes."""

from __future__ import annotations

import os
import tempfile
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import numpy.typing as npt

F32 = npt.NDArray[np.float32]
I32 = npt.NDArray[np.int32]
I64 = npt.NDArray[np.int64]


class MeshFileError(ValueError):
    """A mesh file that cannot be read: its message names the file and the place (line or byte)."""

    def __init__(self, path: str | os.PathLike[str], where: str, problem: str) -> None:
        self.path = os.fspath(path)
        self.where = where
        self.problem = problem
        super().__init__(f"{self.path}: {where}: {problem}" if where else f"{self.path}: {problem}")


@dataclass
class FileMesh:
    """A mesh as a file holds it: polygons as offsets into a flat index list.

    `normals` and `uvs` are None where the file has none; `uvs` has 2 or 3 columns.
    """

    positions: F32
    face_offsets: I64
    face_indices: I32
    normals: F32 | None = None
    uvs: F32 | None = None
    name: str = ""

    @property
    def face_count(self) -> int:
        return len(self.face_offsets) - 1


def triangle_normals(positions: F32, triangles: I32) -> F32:
    """Unit normals of triangles by the right-hand rule; degenerate ones are (0, 0, 0)."""
    return corner_normals(gather_corners(positions, triangles))


def gather_corners(positions: F32, triangles: I32) -> F32:
    """The (T, 3, 3) corner positions of triangles."""
    # Taking whole 12-byte rows is several times faster than fancy indexing of (V, 3) floats.
    rows = np.ascontiguousarray(positions, dtype=np.float32).view(np.dtype((np.void, 12))).reshape(-1)
    return np.take(rows, triangles).view(np.float32).reshape(len(triangles), 3, 3)


def corner_normals(corners: F32) -> F32:
    """Unit normals of triangles given as (T, 3, 3) corners; degenerate ones are (0, 0, 0)."""
    # Column by column in float32: np.cross and einsum are several times slower here.
    a, b, c = corners[:, 0], corners[:, 1], corners[:, 2]
    e1 = b - a
    e2 = c - a
    n = np.empty((len(corners), 3), np.float32)
    n[:, 0] = e1[:, 1] * e2[:, 2] - e1[:, 2] * e2[:, 1]
    n[:, 1] = e1[:, 2] * e2[:, 0] - e1[:, 0] * e2[:, 2]
    n[:, 2] = e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]
    length = np.sqrt(n[:, 0] * n[:, 0] + n[:, 1] * n[:, 1] + n[:, 2] * n[:, 2])
    with np.errstate(invalid="ignore", divide="ignore"):
        n /= length[:, None]
    n[~(length > 0)] = 0.0
    return n


def as_triangles(offsets: I64, indices: I32) -> tuple[I64, I32]:
    """The offsets/indices pair of a triangle list of len(indices) // 3 faces."""
    return np.arange(0, len(indices) + 1, 3, dtype=np.int64), np.ascontiguousarray(indices, dtype=np.int32)


def read_bytes(path: str | os.PathLike[str]) -> bytes:
    """The whole file; a missing or unreadable file raises OSError naming it."""
    with open(path, "rb") as f:
        return f.read()


def _creation_mode(target: Path) -> int:
    try:
        return target.stat().st_mode & 0o7777
    except OSError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask


@contextmanager
def atomic_path(path: str | os.PathLike[str]) -> Iterator[str]:
    """A temporary file beside `path` to write; it replaces `path` only when the block succeeds.

    On any error the temporary file is removed and an existing `path` is left as it was.
    """
    target = Path(path)
    folder = target.parent if str(target.parent) else Path(".")
    fd, tmp = tempfile.mkstemp(prefix=f".{target.name}.", suffix=".part", dir=folder)
    os.close(fd)
    try:
        yield tmp
        os.chmod(tmp, _creation_mode(target))
        os.replace(tmp, target)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


Writer = Callable[[FileMesh, str, bool], None]
# A reader gets the file's bytes, its name for messages, and whether a face
# naming a missing vertex is an error (False: kept, for reporting).
Reader = Callable[[bytes, str, bool], FileMesh]
