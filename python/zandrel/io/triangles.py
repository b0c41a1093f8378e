"""STL: a triangle format. Faces are split into triangles on the way out
(``zandrel.geometry.triangles``: convex ones fanned, others by ear clipping).

STL is a list of separate triangles; loading merges corners at exactly the
same position into one vertex, numbered in order of first appearance. glTF,
the other triangle format, is in ``gltf``.
"""

from __future__ import annotations

import re
import struct

import numpy as np

from .. import _native
from ..arrays import MeshArrays, file_arrays
from ..geometry import triangles
from ._common import F32, I32, MeshFileError, as_triangles, first_long_word, triangle_normals

_STL_RECORD = np.dtype([("normal", "<f4", (3,)), ("corners", "<f4", (3, 3)), ("attribute", "<u2")])


def write_stl(mesh: MeshArrays, path: str, binary: bool) -> None:
    tris = triangles(mesh.positions, mesh.face_offsets, mesh.face_indices)
    if not binary:
        normals = triangle_normals(mesh.positions, tris)
        corners = mesh.positions[tris].astype(str)
        facet_normals = normals.astype(str)
        name = "_".join((mesh.name or "mesh").split())
        # UTF-8 only for a name beyond ASCII (which the reader decodes the same way); the rest is ASCII.
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(f"solid {name}\n")
            for n, c in zip(facet_normals, corners):
                f.write(f"facet normal {' '.join(n)}\n outer loop\n")
                for corner in c:
                    f.write(f"  vertex {' '.join(corner)}\n")
                f.write(" endloop\nendfacet\n")
            f.write(f"endsolid {name}\n")
        return
    # Native: NumPy's record arrays fill the unaligned 50-byte records several
    # times slower than the format's goal allows (see docs/package.md#formats).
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


def read_stl(data: bytes, path: str, check: bool = True) -> MeshArrays:
    count = struct.unpack_from("<I", data, 80)[0] if len(data) >= 84 else 0
    if len(data) >= 84 and len(data) == 84 + 50 * count:
        corners = np.frombuffer(data, _STL_RECORD, count, 84)["corners"].reshape(-1, 3)
        name = ""
    elif data.lstrip()[:5].lower() == b"solid" and b"\0" not in data:
        # Many binary STLs begin their header with "solid" too, but a binary
        # header, count and records practically always hold a NUL byte; text never does.
        corners, name = _read_ascii_stl(data, path)
    elif len(data) < 84:
        raise MeshFileError(path, f"byte {len(data)}", "too short for a binary STL (84 bytes of header)")
    else:
        raise MeshFileError(
            path,
            f"byte {len(data)}",
            f"a binary STL of {count} triangles has {84 + 50 * count} bytes, this file {len(data)}",
        )
    positions, indices = merge_corners(corners)
    offsets, indices = as_triangles(np.zeros(0, np.int64), indices)
    return file_arrays(positions, offsets, indices, name=name)


# One facet is always these 21 words; the keywords sit in these columns.
_FACET_WORDS = 21
_KEYWORDS = {
    0: b"facet",
    1: b"normal",
    5: b"outer",
    6: b"loop",
    7: b"vertex",
    11: b"vertex",
    15: b"vertex",
    19: b"endloop",
    20: b"endfacet",
}
_NUMBERS = [c for c in range(_FACET_WORDS) if c not in _KEYWORDS]
_SOLID_LINE = re.compile(rb"[ \t\r\f\v]*(end)?solid[^\n]*", re.IGNORECASE)


def _line_of(data: bytes, offset: int) -> str:
    return f"line {data.count(b'\n', 0, offset) + 1}"


def _read_ascii_stl(data: bytes, path: str) -> tuple[F32, str]:
    """The corners of every facet of every solid; anything out of the grammar is an error."""
    marks = _solid_lines(data)
    name = marks[0].group(0).strip()[5:].strip().decode("utf-8", "replace")
    blocks: list[F32] = []
    at = 0
    for i in range(0, len(marks), 2):
        opening = marks[i]
        skipped = len(data[at : opening.start()]) - len(data[at : opening.start()].lstrip())
        if opening.group(1) is not None or at + skipped < opening.start():
            raise MeshFileError(path, _line_of(data, at + skipped), "expected 'solid'")
        closing = marks[i + 1] if i + 1 < len(marks) else None
        # The facets come first, so that a fault inside one is reported before a missing 'endsolid'.
        blocks.append(_ascii_facets(data, opening.end(), len(data) if closing is None else closing.start(), path))
        if closing is None:
            raise MeshFileError(path, _line_of(data, len(data.rstrip())), "the file ends before 'endsolid'")
        if closing.group(1) is None:
            raise MeshFileError(path, _line_of(data, closing.start()), "expected 'endsolid'")
        at = closing.end()
    rest = data[at:]
    if rest.strip():
        raise MeshFileError(path, _line_of(data, at + len(rest) - len(rest.lstrip())), "text after 'endsolid'")
    return (np.concatenate(blocks) if len(blocks) > 1 else blocks[0]), name


def _solid_lines(data: bytes) -> list[re.Match[bytes]]:
    """The 'solid' and 'endsolid' lines, found from the few places the word occurs (a regex over
    every line start of a large file costs a third of the whole read)."""
    lowered = data.lower()
    marks = []
    at = lowered.find(b"solid")
    while at >= 0:
        match = _SOLID_LINE.match(data, lowered.rfind(b"\n", 0, at) + 1)
        if match is not None:
            marks.append(match)
        # On to the next line: the word again on this one says nothing new, and
        # searching back from each of a line's many words would take quadratic time.
        end_of_line = lowered.find(b"\n", at)
        at = -1 if end_of_line < 0 else lowered.find(b"solid", end_of_line)
    return marks


def _ascii_facets(data: bytes, begin: int, end: int, path: str) -> F32:
    """The (3 * facets, 3) corners of the facets between a solid's first and last line."""
    words = data[begin:end].split()
    long = first_long_word(words)
    if long is not None:
        where = _line_of(data, _word_offset(data, begin, long))
        raise MeshFileError(path, where, f"a word of {len(words[long])} characters ('{_quote(words[long])}...')")
    count = -(-len(words) // _FACET_WORDS)
    # A last facet cut short is padded with empty words, which match nothing.
    short = count * _FACET_WORDS - len(words)
    padded = words + [b""] * short if short else words
    rows = (np.array(padded) if padded else np.zeros(0, "S1")).reshape(count, _FACET_WORDS)
    faults = []
    wrong = np.zeros((count, len(_KEYWORDS)), bool)
    for k, (column, word) in enumerate(_KEYWORDS.items()):
        same = rows[:, column] == word
        if not same.all():
            same = np.char.lower(rows[:, column]) == word
        wrong[:, k] = ~same
    if wrong.any():
        row = int(np.argmax(wrong.any(axis=1)))
        faults.append(row * _FACET_WORDS + list(_KEYWORDS)[int(np.argmax(wrong[row]))])
    cells = rows[:, _NUMBERS]
    try:
        with np.errstate(over="ignore"):  # beyond float range reads as infinity, as strtof gives it
            numbers = cells.astype(np.float32)
    except ValueError:
        bad = _first_non_number(cells.reshape(-1))
        faults.append(bad // len(_NUMBERS) * _FACET_WORDS + _NUMBERS[bad % len(_NUMBERS)])
    if faults:
        fault = min(faults)
        if fault >= len(words):
            # At 'endsolid' where there is one, else at the file's last line.
            last = end if end < len(data) else len(data.rstrip())
            raise MeshFileError(path, _line_of(data, last), "the solid ends inside a facet") from None
        where = _line_of(data, _word_offset(data, begin, fault))
        found = _quote(words[fault])
        expected = _KEYWORDS.get(fault % _FACET_WORDS)
        if expected is None:
            raise MeshFileError(path, where, f"expected a number, found '{found}'") from None
        raise MeshFileError(path, where, f"expected '{expected.decode()}', found '{found}'") from None
    return np.ascontiguousarray(numbers[:, 3:]).reshape(-1, 3)


@np.errstate(over="ignore")
def _first_non_number(cells: np.ndarray) -> int:
    """The index of the first word that does not read as a float (one that does not must exist)."""
    step = 4096
    for low in range(0, len(cells), step):
        part = cells[low : low + step]
        try:
            part.astype(np.float32)
        except ValueError:
            for i in range(len(part)):
                try:
                    part[i : i + 1].astype(np.float32)
                except ValueError:
                    return low + i
    raise AssertionError("every word reads as a number")


def _quote(word: bytes) -> str:
    return word[:40].decode("utf-8", "replace")


def _word_offset(data: bytes, begin: int, word: int) -> int:
    """The byte offset of the word-th whitespace-separated word from `begin` (for messages)."""
    for i, match in enumerate(re.finditer(rb"\S+", data[begin:])):
        if i == word:
            return begin + match.start()
    return len(data)
