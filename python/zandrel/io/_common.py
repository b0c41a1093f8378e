"""What the format modules share: the arrays a file holds, errors, triangle normals and atomic writes."""

from __future__ import annotations

import os
import tempfile
import warnings
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from pathlib import Path

import numpy as np
import numpy.typing as npt

from ..arrays import MeshArrays

F32 = npt.NDArray[np.float32]
I32 = npt.NDArray[np.int32]
I64 = npt.NDArray[np.int64]


#: The longest problem text a MeshFileError keeps: a message may quote the file,
#: and a damaged file can put megabytes on one "line".
MAX_PROBLEM = 300


class MeshFileError(ValueError):
    """A mesh file that cannot be read: its message names the file and the place (line or byte)."""

    def __init__(self, path: str | os.PathLike[str], where: str, problem: str) -> None:
        if len(problem) > MAX_PROBLEM:
            problem = problem[: MAX_PROBLEM - 3] + "..."
        self.path = os.fspath(path)
        self.where = where
        self.problem = problem
        super().__init__(f"{self.path}: {where}: {problem}" if where else f"{self.path}: {problem}")


def check_count(count: int, record_bytes: int, available: int, path: str, where: str, what: str) -> None:
    """Refuse, before anything is allocated for them, `count` records that cannot fit in the bytes left.

    Every record takes at least `record_bytes` of the `available` bytes, so a
    count that lies ends here instead of in an allocation sized by the lie.
    """
    if count * record_bytes > available:
        raise MeshFileError(
            path,
            where,
            f"{what}: {count} records of at least {record_bytes} bytes each, but only {available} bytes are left",
        )


#: The longest word a text reader takes (the longest float "%f" prints is 47
#: characters). Words become rows of a fixed-width NumPy array as wide as the
#: longest one, so one huge word among many would cost its width for each.
MAX_WORD = 64


def first_long_word(words: list[bytes]) -> int | None:
    """The index of the first word longer than MAX_WORD, if any."""
    if not words or max(map(len, words)) <= MAX_WORD:
        return None
    return next(i for i, w in enumerate(words) if len(w) > MAX_WORD)


def require_text(data: bytes, path: str, format_name: str) -> None:
    """A text format's file holds no NUL byte: one there means the file is not text at all (a picture, a binary file)."""
    at = data.find(b"\0")
    if at >= 0:
        raise MeshFileError(path, f"byte {at}", f"a NUL byte: this is not a text {format_name} file")


def written_normals(mesh: MeshArrays) -> F32 | None:
    """The vertex normals a writer stores: None where the source had none or they are all zero."""
    if "normals" in mesh.missing or not np.any(mesh.normals):
        return None
    return mesh.normals


def written_uvs(mesh: MeshArrays) -> F32 | None:
    """The uvs a writer stores: None where there are none or all are zero; two columns when the third is all zero."""
    if "uvs" in mesh.missing or not np.any(mesh.uvs):
        return None
    return mesh.uvs if np.any(mesh.uvs[:, 2]) else np.ascontiguousarray(mesh.uvs[:, :2])


def file_colors(raw: F32 | None) -> F32 | None:
    """RGBA colours from 0 to 1 from a text format's colours as written: NaN where the file gave none.

    Colours written as whole numbers, at least one above 1 and none infinite,
    are bytes (0 to 255) and are divided by 255; any others are taken as
    written (0 to 1).
    An alpha the file does not give is 1, and so is every component of a
    vertex or face that has no colour where others have one (white).
    """
    if raw is None:
        return None
    given = raw[~np.isnan(raw)]
    if len(given) and given.max() > 1 and np.all(np.isfinite(given) & (given == np.floor(given))):
        raw = raw / np.float32(255)
    return np.where(np.isnan(raw), np.float32(1), raw).astype(np.float32, copy=False)


def color_bytes(colors: F32) -> bool:
    """Whether every colour component is a whole number of 255ths from 0 to 1, so that bytes hold it exactly."""
    with np.errstate(invalid="ignore", over="ignore"):
        scaled = np.rint(colors * np.float32(255))
        return bool(np.all((scaled / np.float32(255) == colors) & (colors >= 0) & (colors <= 1)))


def text_colors(colors: F32) -> F32:
    """Colours as a text format writes them: bytes 0..255 where that is exact, else floats 0..1.

    Bytes only when one of them is above 1, so that reading them back
    (`file_colors`) cannot take them for floats.
    """
    if color_bytes(colors):
        scaled = np.rint(colors * np.float32(255))
        if len(scaled) and scaled.max() > 1:
            return scaled
    return colors


def warn_unkept(path: str, what: list[str]) -> None:
    """One warning naming everything of the file at `path` that no array holds (nothing when `what` is empty)."""
    if what:
        warnings.warn(
            f"{path}: left out, as zandrel has no place for them: {', '.join(what)}", UserWarning, stacklevel=4
        )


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
    n = np.empty((len(corners), 3), np.float32)
    with np.errstate(all="ignore"):  # huge, infinite or NaN corners give inf and NaN, without a warning
        e1 = b - a
        e2 = c - a
        n[:, 0] = e1[:, 1] * e2[:, 2] - e1[:, 2] * e2[:, 1]
        n[:, 1] = e1[:, 2] * e2[:, 0] - e1[:, 0] * e2[:, 2]
        n[:, 2] = e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]
        length = np.sqrt(n[:, 0] * n[:, 0] + n[:, 1] * n[:, 1] + n[:, 2] * n[:, 2])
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
    An OSError names `path` first (the temporary file's name follows), never
    only the hidden temporary name the user did not choose.
    """
    target = Path(path)
    folder = target.parent if str(target.parent) else Path(".")
    try:
        fd, tmp = tempfile.mkstemp(prefix=f".{target.name}.", suffix=".part", dir=folder)
    except OSError as err:
        raise _naming(err, path) from None
    os.close(fd)
    try:
        yield tmp
        os.chmod(tmp, _creation_mode(target))
        os.replace(tmp, target)
    except BaseException as err:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        if isinstance(err, OSError):
            raise _naming(err, path) from None
        raise


def _naming(err: OSError, path: str | os.PathLike[str]) -> OSError:
    """err, of the same type, with the user's `path` as its file name and the one it named after it."""
    if err.errno is None or err.filename == os.fspath(path):
        return err
    other = err.filename if err.filename2 is None else err.filename2
    named = type(err)(err.errno, err.strerror, os.fspath(path), None, other)
    named.__traceback__ = err.__traceback__
    return named


Writer = Callable[[MeshArrays, str, bool], None]
# A reader gets the file's bytes, its name for messages, and whether a face
# naming a missing vertex is an error (False: kept, for reporting).
Reader = Callable[[bytes, str, bool], MeshArrays]
