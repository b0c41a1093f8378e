"""A fuzzer for the mesh file loaders: damaged copies of files zd.save wrote, in every encoding.

Each case takes a small file of one encoding and damages it the way a broken
disk, a lying exporter or an adversary would: truncation (every offset, in the
systematic part), bit flips, overwritten bytes, counts that lie (header counts,
list counts, the STL triangle count, glTF lengths and accessor counts), type
swaps (PLY property types, odd number words, glTF component types), and lines
deleted, repeated or swapped. The one thing checked is the loaders' contract:
`zd.load` raises MeshFileError naming the file (message of bounded length), or
returns a mesh that saves in the same encoding and loads back equal.

    python tests/package/fuzz_loaders.py [--loads N] [--seed S] [--case I] [--keep DIR]

--loads counts the random cases after the systematic truncations (which run
first, every offset of every seed file); --case runs one random case alone (as a
failure report names it). --memory caps the address space at what the
process maps after a warm-up plus that many MB (100 by default), so a load
that asks for more fails as MemoryError, which breaks the contract; under the
sanitizers the cap is ignored. The figures at the end: loads, errors, meshes, the
slowest load, the process's peak memory. Exit status 1 if any case broke the
contract; the damaged files of such cases are kept in --keep (default: a
temporary folder, printed).
"""

from __future__ import annotations

import argparse
import json
import random
import re
import resource
import struct
import sys
import tempfile
import time
import warnings
from collections import Counter
from dataclasses import replace
from pathlib import Path

import numpy as np

import zandrel as zd

ENCODINGS = [
    ("obj", True),
    ("ply", True),
    ("ply", False),
    ("off", True),
    ("stl", True),
    ("stl", False),
    ("glb", True),
    ("gltf", True),
]
MAX_MESSAGE = 1000
ODD_NUMBERS = [0, 1, 2, 3, 255, 256, 65535, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**63, 2**64, 10**23]
ODD_WORDS = [
    b"nan",
    b"-nan",
    b"inf",
    b"-inf",
    b"-0",
    b"1e39",
    b"-1e-46",
    b"0x10",
    b"1.5",
    b"2.9",
    b"1/2",
    b"+",
    b"x",
    b"",
]
PLY_TYPES = [b"char", b"uchar", b"short", b"ushort", b"int", b"uint", b"float", b"double", b"int8", b"float64", b"list"]
GLTF_COMPONENTS = [5120, 5121, 5122, 5123, 5125, 5126, 0, 4294967295]
GLTF_TYPES = ["SCALAR", "VEC2", "VEC3", "VEC4", "MAT4", "VEC"]


def seed_meshes() -> dict[bool, zd.Mesh]:
    """A small polygon mesh (faces of 2 to 5 indices, normals, uvs, a name) and a triangle-only one."""
    positions = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0.5, 0.5, 1], [-0.0, 2.5e-3, 1e30]], np.float32)
    normals = np.array([[0, 0, 1]] * 5 + [[1, 0, 0]], np.float32)
    uvs = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0.5, 0.5, 0], [0.25, 0.75, 0]], np.float32)
    polygons = zd.from_arrays(
        positions, [[0, 1, 2, 3], [0, 1, 4], [1, 2, 4, 5, 3], [3, 5]], name="fuzz", normals=normals, uvs=uvs
    )
    triangles = zd.from_arrays(positions, [[0, 1, 4], [1, 2, 4], [2, 3, 4], [3, 0, 4], [0, 2, 5]], name="tri")
    return {True: polygons, False: triangles}


# An OBJ whose vertices 2 and 3 meet two uvs each (split on reading), with a colour on one vertex.
SEAM_OBJ = (
    b"v 0 0 0\nv 1 0 0 1 0.5 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
    b"vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 0\nvt 0.5 1\nvn 0 0 1\nvn 0 1 0\n"
    b"f 1/1/1 2/2/1 3/3/1 4/4/1\nf 2/5/2 5/2/1 6/3/1 -4/-1/-2\n"
)


def seed_files(folder: Path) -> list[tuple[str, bool, bytes]]:
    meshes = seed_meshes()
    out = []
    for ext, binary in ENCODINGS:
        path = folder / f"seed.{ext}"
        mesh = meshes[ext in ("obj", "ply", "off")]
        if ext == "gltf":  # through a file object: the buffer goes inside, as a data URI
            with open(path, "wb") as f:
                zd.save(mesh, f, binary=binary)
        else:
            zd.save(mesh, path, binary=binary)
        out.append((ext, binary, path.read_bytes()))
    # The colour paths: vertex and face colours as bytes (PLY's uchar, OFF's whole numbers) and as floats.
    arrays = zd.to_arrays(meshes[True])
    count, faces = arrays.vertex_count, arrays.face_count
    as_bytes = np.arange(4 * (count + faces), dtype=np.float32).reshape(-1, 4) * np.float32(7) / np.float32(255)
    as_floats = np.linspace(0, 1, 4 * (count + faces), dtype=np.float32).reshape(-1, 4) ** 2
    for ext, binary, colors in [("ply", True, as_bytes), ("ply", False, as_floats), ("off", True, as_bytes),
                                ("off", True, as_floats), ("obj", True, as_floats)]:  # fmt: skip
        path = folder / f"seed.{ext}"
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # OBJ holds no face colours
            zd.save(replace(arrays, vertex_colors=colors[:count], face_colors=colors[count:]), path, binary=binary)
        out.append((ext, binary, path.read_bytes()))
    out.append(("obj", True, SEAM_OBJ))
    return out


# --- mutations -----------------------------------------------------------------------


def flip_bits(rng: random.Random, data: bytes, ext: str, binary: bool) -> bytes:
    out = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        i = rng.randrange(len(out))
        out[i] ^= 1 << rng.randrange(8)
    return bytes(out)


def set_bytes(rng: random.Random, data: bytes, ext: str, binary: bool) -> bytes:
    out = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        out[rng.randrange(len(out))] = rng.choice([0, 0xFF, 0x7F, 0x80, ord("-"), ord("9"), ord(" "), ord("\n")])
    return bytes(out)


def cut_range(rng: random.Random, data: bytes, ext: str, binary: bool) -> bytes:
    at = rng.randrange(len(data))
    if rng.random() < 0.5:
        return data[:at] + data[at + rng.randint(1, 16) :]
    return data[:at] + bytes(rng.randrange(256) for _ in range(rng.randint(1, 8))) + data[at:]


def _replace_match(rng: random.Random, data: bytes, pattern: bytes, words: list[bytes], start: int = 0, end=None):
    matches = list(re.finditer(pattern, data[start:end]))
    if not matches:
        return None
    m = rng.choice(matches)
    return data[: start + m.start()] + rng.choice(words) + data[start + m.end() :]


def _text_end(data: bytes, ext: str, binary: bool) -> int:
    """Where the file's text ends: its header for binary PLY, nothing for binary STL, all of text formats."""
    if ext == "ply" and binary:
        return data.find(b"end_header")
    if ext == "stl" and binary:
        return 0
    return len(data)


def lie_about_counts(rng: random.Random, data: bytes, ext: str, binary: bool) -> bytes:
    if ext in ("glb", "gltf"):
        return _glb_lie(rng, data, ext)
    if ext == "stl" and binary:
        return data[:80] + struct.pack("<I", rng.choice(ODD_NUMBERS) % 2**32) + data[84:]
    if ext == "ply" and binary and rng.random() < 0.5:
        starts = _ply_list_counts(data)
        if starts:
            at = rng.choice(starts)
            return data[:at] + bytes([rng.choice([0, 1, 2, 5, 127, 128, 255])]) + data[at + 1 :]
    numbers = [str(n).encode() for n in ODD_NUMBERS] + [b"-1", b"-2147483648"]
    return _replace_match(rng, data, rb"-?\d+", numbers, 0, _text_end(data, ext, binary)) or data[:-1]


def _ply_list_counts(data: bytes) -> list[int]:
    """The byte offsets of the face records' counts in a binary PLY as zd.save writes it (uchar counts)."""
    body = data.find(b"end_header\n") + len(b"end_header\n")
    header = data[:body].decode("ascii", "replace")
    vertex = re.search(r"element vertex (\d+)", header)
    face = re.search(r"element face (\d+)", header)
    if vertex is None or face is None or "list uchar" not in header or face.start() < vertex.start():
        return []  # damaged by an earlier mutation
    columns = header[: face.start()].count("property float")
    at, out = body + 4 * columns * int(vertex.group(1)), []
    for _ in range(int(face.group(1))):
        if at >= len(data):
            break
        out.append(at)
        at += 1 + 4 * data[at]
    return out


def swap_types(rng: random.Random, data: bytes, ext: str, binary: bool) -> bytes:
    if ext in ("glb", "gltf"):
        return _glb_swap(rng, data, ext)
    if ext == "ply":
        header = data.find(b"end_header")
        swapped = _replace_match(rng, data, rb"\b(u?char|u?short|u?int|float|double)\b", PLY_TYPES, 0, header)
        if swapped is not None:
            return swapped
    if ext == "stl" and not binary and rng.random() < 0.4:
        keywords = [b"facet", b"normal", b"outer", b"loop", b"vertex", b"endloop", b"endfacet", b"endsolid", b"solid"]
        return _replace_match(rng, data, rb"[a-z]+", keywords) or data
    if ext == "stl" and binary:
        return flip_bits(rng, data, ext, binary)
    pattern = rb"-?[\d.]+(e-?\d+)?"
    return _replace_match(rng, data, pattern, ODD_WORDS, 0, _text_end(data, ext, binary)) or data


def shuffle_lines(rng: random.Random, data: bytes, ext: str, binary: bool) -> bytes:
    end = _text_end(data, ext, binary)
    if end <= 0:
        return cut_range(rng, data, ext, binary)
    lines = data[:end].split(b"\n")
    i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
    op = rng.randrange(3)
    if op == 0:
        del lines[i]
    elif op == 1:
        lines.insert(i, lines[j])
    else:
        lines[i], lines[j] = lines[j], lines[i]
    return b"\n".join(lines) + data[end:]


def _glb_parts(data: bytes, ext: str = "glb") -> tuple[dict, bytes]:
    """The JSON document of a .glb (or a whole .gltf) and the bytes after it."""
    if ext == "gltf":
        return json.loads(data), b""
    (json_length,) = struct.unpack_from("<I", data, 12)
    document = json.loads(data[20 : 20 + json_length])
    return document, data[20 + json_length :]


def _glb_build(document: dict, rest: bytes, ext: str = "glb") -> bytes:
    text = json.dumps(document).encode()
    if ext == "gltf":
        return text
    text += b" " * (-len(text) % 4)
    body = struct.pack("<I", len(text)) + b"JSON" + text + rest
    return b"glTF" + struct.pack("<II", 2, 12 + len(body)) + body


def _glb_lie(rng: random.Random, data: bytes, ext: str) -> bytes:
    try:
        document, rest = _glb_parts(data, ext)
    except ValueError, struct.error, RecursionError:  # damaged by an earlier mutation
        return flip_bits(rng, data, ext, True)
    if not isinstance(document, dict):
        return flip_bits(rng, data, ext, True)

    def objects(key: str) -> list[dict]:
        found = document.get(key, [])
        return [o for o in found if isinstance(o, dict)] if isinstance(found, list) else []

    places = [(a, k) for a in objects("accessors") for k in ("count", "byteOffset")]
    places += [(v, k) for v in objects("bufferViews") for k in ("byteLength", "byteOffset", "byteStride")]
    places += [(b, "byteLength") for b in objects("buffers")]
    places += [(n, "children") for n in objects("nodes")]
    if ext == "gltf" and not places:
        return flip_bits(rng, data, ext, True)
    if ext == "glb" and (rng.random() < 0.2 or not places):
        at = rng.choice([8, 12, 20 + struct.unpack_from("<I", data, 12)[0]])
        return data[:at] + struct.pack("<I", rng.choice(ODD_NUMBERS) % 2**32) + data[at + 4 :]
    target, key = rng.choice(places)
    if key == "children":  # a node that names itself or another as its child: a cycle, or two parents
        target[key] = [rng.randrange(len(document["nodes"]))]
    else:
        target[key] = rng.choice(ODD_NUMBERS + [-1])
    return _glb_build(document, rest, ext)


def _glb_swap(rng: random.Random, data: bytes, ext: str) -> bytes:
    try:
        document, rest = _glb_parts(data, ext)
    except ValueError, struct.error, RecursionError:  # damaged by an earlier mutation
        return flip_bits(rng, data, ext, True)
    accessors = document.get("accessors", []) if isinstance(document, dict) else []
    if not accessors or not all(isinstance(a, dict) for a in accessors):
        return flip_bits(rng, data, ext, True)
    accessor = rng.choice(accessors)
    if rng.random() < 0.5:
        accessor["componentType"] = rng.choice(GLTF_COMPONENTS)
    else:
        accessor["type"] = rng.choice(GLTF_TYPES)
    return _glb_build(document, rest, ext)


MUTATIONS = [flip_bits, set_bytes, cut_range, lie_about_counts, swap_types, shuffle_lines]


# --- the contract ---------------------------------------------------------------------


def canonical_bits(values: np.ndarray) -> np.ndarray:
    """float32 bits with every NaN one pattern: text formats write any NaN as 'nan'."""
    values = np.ascontiguousarray(values, np.float32)
    out = values.view(np.uint32).copy()
    out[np.isnan(values)] = 0x7FC00000
    return out


def check_load(path: Path, ext: str, binary: bool) -> tuple[str, float]:
    """'error' or 'mesh', and the processor seconds the load took; AssertionError if the contract is broken.

    Processor time, not wall time: on a busy machine the wall clock mostly measures the neighbours.
    """
    started = time.process_time()
    try:
        mesh = zd.load(path)
    except zd.MeshFileError as err:
        took = time.process_time() - started
        message = str(err)
        assert str(path) in message, f"the error does not name the file: {message[:200]}"
        assert len(message) <= MAX_MESSAGE, f"an error message of {len(message)} characters"
        return "error", took
    took = time.process_time() - started
    again = path.with_name("again" + path.suffix)
    zd.save(mesh, again, binary=binary, normals="vertex")
    back = zd.load(again)
    if ext in ("stl", "glb", "gltf") and mesh.face_count == 0:
        # Triangle formats hold triangles: vertices no triangle uses are not written.
        assert back.vertex_count == 0 and back.face_count == 0, "a mesh without triangles read back non-empty"
        return "mesh", took
    a, b = zd.to_arrays(mesh), zd.to_arrays(back)
    assert np.array_equal(canonical_bits(a.positions), canonical_bits(b.positions)), "positions differ"
    assert np.array_equal(a.face_offsets, b.face_offsets), "faces differ"
    assert np.array_equal(a.face_indices, b.face_indices), "face indices differ"
    if ext in ("obj", "ply") and np.any(a.normals):
        assert np.array_equal(canonical_bits(a.normals), canonical_bits(b.normals)), "normals differ"
    if ext in ("obj", "ply") and np.any(a.uvs):
        assert np.array_equal(canonical_bits(a.uvs), canonical_bits(b.uvs)), "uvs differ"
    if ext == "obj":
        assert " ".join(mesh.name.split()) == " ".join(back.name.split()), "names differ"
    arrays = zd.load_arrays(path)
    if arrays.vertex_colors is not None or arrays.face_colors is not None:
        zd.save(arrays, again, binary=binary, normals="vertex")
        colors = zd.load_arrays(again)
        for field in ("vertex_colors",) if ext == "obj" else ("vertex_colors", "face_colors"):
            mine, theirs = getattr(arrays, field), getattr(colors, field)
            assert (mine is None) == (theirs is None), f"{field} lost"
            assert mine is None or np.array_equal(canonical_bits(mine), canonical_bits(theirs)), f"{field} differ"
    return "mesh", took


def cap_memory(extra_mb: int) -> str:
    """Cap the address space at what the process maps now plus extra_mb, so that a load asking for
    more fails (as MemoryError, which the contract does not allow). Returns a note for the figures."""
    if not extra_mb:
        return "no memory cap"
    with open("/proc/self/status") as status:
        mapped_kb = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
    limit = (mapped_kb * 1024) + extra_mb * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
    # Under the sanitizers the cap is ignored (scripts/test-sanitized.sh): their shadow memory needs the room.
    capped = resource.getrlimit(resource.RLIMIT_AS)[0] == limit
    return f"address space capped at {extra_mb} MB above the start" if capped else "memory cap ignored here"


def run(loads: int, seed: int, folder: Path, keep: Path, case: int | None = None, extra_mb: int = 0) -> int:
    # Damaged files often hold what no array keeps (a stray statement, a dropped colour): warnings, not faults.
    warnings.simplefilter("ignore", UserWarning)
    seeds = seed_files(folder)
    for ext, _binary, data in seeds:  # every reader and its imports once, before the cap is measured
        (folder / f"warm.{ext}").write_bytes(data)
        zd.load(folder / f"warm.{ext}")
    cap = cap_memory(extra_mb)
    outcomes: Counter[str] = Counter()
    failures = 0
    slowest = (0.0, "")
    started = time.perf_counter()

    def attempt(label: str, ext: str, binary: bool, data: bytes) -> None:
        nonlocal failures, slowest
        path = folder / f"case.{ext}"
        path.write_bytes(data)
        try:
            outcome, took = check_load(path, ext, binary)
        except Exception as err:  # anything else than MeshFileError or a good mesh breaks the contract
            failures += 1
            kept = keep / f"{label.replace(' ', '-')}.{ext}"
            kept.write_bytes(data)
            print(f"FAIL {label}: {type(err).__name__}: {str(err)[:300]} (file kept: {kept})", flush=True)
            outcomes["failure"] += 1
            return
        outcomes[outcome] += 1
        if took > slowest[0]:
            slowest = (took, label)

    if case is None:
        for ext, binary, data in seeds:
            for cut in range(len(data)):
                attempt(f"truncate {ext}{'' if binary else '-ascii'} {cut}", ext, binary, data[:cut])
    cases = range(loads) if case is None else [case]
    for i in cases:
        rng = random.Random(f"{seed}:{i}")
        ext, binary, data = rng.choice(seeds)
        mutated = data
        names = []
        for _ in range(rng.choice([1, 1, 1, 2, 3])):
            mutation = rng.choice(MUTATIONS)
            names.append(mutation.__name__)
            mutated = mutation(rng, mutated, ext, binary) if mutated else mutated
        attempt(f"case {i} ({ext}{'' if binary else '-ascii'}: {'+'.join(names)})", ext, binary, mutated)
    seconds = time.perf_counter() - started
    total = sum(outcomes.values())
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(
        f"loader fuzz: seed {seed}, {total} loads in {seconds:.1f} s: {outcomes['error']} MeshFileError, "
        f"{outcomes['mesh']} meshes saved and loaded back equal, {failures} failures; "
        f"slowest load {slowest[0] * 1000:.1f} ms of processor time ({slowest[1]}); peak memory {peak:.0f} MB ({cap})",
        flush=True,
    )
    return 1 if failures else 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--loads", type=int, default=2000, help="random cases after the truncations")
    parser.add_argument("--seed", type=int, default=None, help="seed (default: random, printed)")
    parser.add_argument("--case", type=int, default=None, help="run only this random case")
    parser.add_argument("--keep", type=Path, default=None, help="folder for the files of failing cases")
    parser.add_argument(
        "--memory", type=int, default=100, help="MB a load may map beyond the start (0: no cap; default 100)"
    )
    args = parser.parse_args(argv)
    seed = args.seed if args.seed is not None else random.randrange(2**32)
    with tempfile.TemporaryDirectory(prefix="zandrel-fuzz-") as work:
        keep = args.keep or Path(tempfile.mkdtemp(prefix="zandrel-fuzz-failures-"))
        keep.mkdir(parents=True, exist_ok=True)
        return run(args.loads, seed, Path(work), keep, args.case, args.memory)


if __name__ == "__main__":
    sys.exit(main())
