"""The `zandrel` command: inspect, convert and render mesh files, and write the demo model.

    zandrel info FILE
    zandrel convert IN OUT [--format NAME] [--triangulate] [--ascii] [--drop-invalid]
    zandrel render IN OUT.png|.jpg|.webp [--size WxH] [--edges] [--azimuth DEG] [--elevation DEG] [--up AXIS]
    zandrel view IN [OUT.html] [--edges] [--flat] [--crease-angle DEG] [--azimuth DEG] [--elevation DEG] [--up AXIS]
    zandrel demo [DIR]

Errors print one line on standard error and exit with status 1 (2 for a
command line that does not parse). Work that takes longer than a second shows
a progress bar on standard error when it is a terminal.
"""

from __future__ import annotations

import argparse
import importlib
import sys
import threading
import time
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from pathlib import Path
from typing import TYPE_CHECKING, Any, NoReturn

import numpy as np

if TYPE_CHECKING:
    from _zandrel_core import Mesh

    from .arrays import MeshArrays

__all__ = ["main"]


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line, with a pointer to the help, instead of argparse's usage block.
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


class _Steps:
    """A progress bar over named steps, on standard error only when it is a terminal and
    only once the work has taken a second."""

    def __init__(self, total: int, what: str) -> None:
        self.bar: Any = None
        self.done = threading.Event()
        if sys.stderr.isatty():
            tqdm = importlib.import_module("tqdm").tqdm
            self.bar = tqdm(
                total=total,
                desc=what,
                unit="step",
                delay=1.0,
                leave=False,
                file=sys.stderr,
                bar_format="{desc}{postfix}: {bar} {n_fmt}/{total_fmt} [{elapsed}]",
            )
            # A step can take many seconds: redraw meanwhile, so the bar appears
            # (after the first second) and its clock runs while a step works.
            start = time.monotonic()

            def tick() -> None:
                while not self.done.wait(0.25):
                    if time.monotonic() - start >= 1.0:
                        self.bar.refresh()

            threading.Thread(target=tick, daemon=True).start()

    def fraction(self, text: str) -> Callable[[float], None]:
        """A progress callable for a long step: shows the fraction done beside the step's name."""

        def show(done: float) -> None:
            if self.bar is not None:
                # The ticking thread redraws, and only after the first second: no flash for quick work.
                self.bar.set_postfix_str(f"{text} {done:.0%}", refresh=False)

        return show

    @contextmanager
    def step(self, text: str) -> Iterator[None]:
        if self.bar is not None:
            self.bar.set_postfix_str(text, refresh=False)
        yield
        if self.bar is not None:
            self.bar.update(1)

    def close(self) -> None:
        self.done.set()
        if self.bar is not None:
            self.bar.close()


def _size(text: str) -> tuple[int, int]:
    from .rendering import check_size

    try:
        w, h = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"size must look like 800x600, not {text!r}") from None
    try:
        return check_size((w, h))
    except ValueError:
        raise argparse.ArgumentTypeError(f"width and height must lie between 1 and 16384, not {text!r}") from None


def _showing(
    sub: Any, name: str, *, help: str, description: str, output: str, output_optional: bool, edges: str
) -> argparse.ArgumentParser:
    """A command that shows the mesh in IN (render, view): the input, the output and the options they share."""
    parser: argparse.ArgumentParser = sub.add_parser(name, help=help, description=description)
    parser.add_argument("input", metavar="IN")
    if output_optional:
        parser.add_argument("output", metavar=output, nargs="?", default=None)
    else:
        parser.add_argument("output", metavar=output)
    parser.add_argument("--edges", action="store_true", help=edges)
    parser.add_argument(
        "--azimuth",
        type=float,
        default=35.0,
        metavar="DEG",
        help="view angle around the up axis in degrees (default 35)",
    )
    parser.add_argument(
        "--elevation",
        type=float,
        default=25.0,
        metavar="DEG",
        help="view angle above the horizon in degrees, -90 to 90 (default 25)",
    )
    parser.add_argument(
        "--up",
        choices=("x", "y", "z"),
        default="y",
        help="the axis that points up in the picture (default y; most scans and CAD parts need z)",
    )
    return parser


def _camera(args: argparse.Namespace) -> dict[str, Any]:
    """The keyword arguments of render and page that the shared options give."""
    return {"azimuth": args.azimuth, "elevation": args.elevation, "up": args.up, "edges": args.edges}


def _parser() -> argparse.ArgumentParser:
    from .io import FORMATS

    formats = ", ".join(f"{f.name} ({f.description})" for f in FORMATS.values())
    parser = _Parser(
        prog="zandrel",
        description="Inspect, convert and render polygon mesh files.",
        epilog=f"Formats, chosen by extension: {formats}.",
    )
    sub = parser.add_subparsers(dest="command", required=True, parser_class=_Parser, metavar="COMMAND")

    info = sub.add_parser(
        "info",
        help="counts, bounds and face sizes of a mesh file",
        description="Print a mesh file's vertex and face counts, bounds, a histogram of "
        "face sizes and how many faces name missing vertices.",
    )
    info.add_argument("file", metavar="FILE")

    convert = sub.add_parser(
        "convert",
        help="convert a mesh file to another format",
        description="Read IN and write OUT, each in the format its extension names (or --format for OUT), "
        "with everything both formats hold (colours too). "
        "STL and GLB hold triangles: convex polygons are fanned from their first index, others split by ear "
        "clipping; --triangulate splits the faces the same way for the polygon formats (Open3D's readers "
        "skip faces that are not triangles).",
    )
    convert.add_argument("input", metavar="IN")
    convert.add_argument("output", metavar="OUT")
    convert.add_argument(
        "--format",
        type=str.lower,
        choices=sorted(FORMATS),
        metavar="NAME",
        help=f"write OUT in this format whatever its extension ({', '.join(sorted(FORMATS))})",
    )
    convert.add_argument("--triangulate", action="store_true", help="write triangles: split every polygon")
    convert.add_argument("--ascii", action="store_true", help="write PLY or STL as text instead of binary")
    convert.add_argument(
        "--drop-invalid", action="store_true", help="leave out faces that name missing vertices instead of refusing"
    )

    render = _showing(
        sub,
        "render",
        help="draw a mesh file as a PNG, JPEG or WebP picture",
        description="Draw the mesh in IN, shaded, from a view that frames it with the --up axis up, "
        "and write the picture to OUT in the format its extension names (.png, .jpg, .jpeg, .webp).",
        output="OUT.png",
        output_optional=False,
        edges="draw the faces' edges",
    )
    render.add_argument(
        "--size", type=_size, default=(800, 600), metavar="WxH", help="picture size in pixels (default 800x600)"
    )

    view = _showing(
        sub,
        "view",
        help="look around a mesh file in a web browser",
        description="Write the mesh in IN as a self-contained HTML page with an interactive 3D view "
        "(drag to orbit, right-drag to pan, wheel to zoom) and open it in a browser; with OUT.html, "
        "write the page there instead.",
        output="OUT.html",
        output_optional=True,
        edges="start with the faces' edges shown",
    )
    view.add_argument("--flat", action="store_true", help="start with flat shading")
    view.add_argument(
        "--crease-angle",
        type=float,
        default=30.0,
        metavar="DEG",
        help="faces meeting at most this many degrees apart are shaded smooth (default 30)",
    )

    demo = sub.add_parser(
        "demo",
        help="build the showcase model and write it as OBJ, GLB and PNG",
        description="Build the showcase model of the tour (examples/demo.py), wind its "
        "faces outwards, and write showcase.obj, showcase.glb and showcase.png into DIR.",
    )
    demo.add_argument(
        "directory",
        metavar="DIR",
        nargs="?",
        default="demo-output",
        help="output folder, made if missing (default ./demo-output)",
    )
    return parser


def _triple(v: np.ndarray) -> str:
    return "(" + ", ".join(f"{x:.6g}" for x in v) + ")"


def _info(args: argparse.Namespace) -> None:
    from .io import format_for, load_arrays

    steps = _Steps(2, "info")
    with steps.step("reading"):
        # Faces naming missing vertices are counted here, not refused as load() does.
        data = load_arrays(args.file, check_indices=False)
    with steps.step("counting"):
        positions, offsets, indices = data.positions, data.face_offsets, data.face_indices
        sizes = np.diff(offsets)
        bad = (indices < 0) | (indices >= len(positions))
        face_of = np.repeat(np.arange(len(sizes)), sizes)
        invalid = len(np.unique(face_of[bad]))
    steps.close()
    print(f"file:      {args.file} ({format_for(args.file).description})")
    print(f"name:      {data.name or Path(args.file).stem}")
    print(f"vertices:  {len(positions)}")
    print(f"faces:     {len(sizes)}")
    finite = positions[np.isfinite(positions).all(axis=1)]
    if len(finite):
        lo, hi = finite.min(axis=0), finite.max(axis=0)
        print(f"bounds:    min {_triple(lo)}  max {_triple(hi)}  size {_triple(hi - lo)}")
    else:
        print("bounds:    none (no vertices with finite positions)")
    if len(sizes):
        values, counts = np.unique(sizes, return_counts=True)
        print("face sizes: " + ", ".join(f"{v} indices: {c}" for v, c in zip(values, counts)))
    print(
        f"normals:   {'yes' if data.normals is not None else 'no'};  "
        f"texture coordinates: {'yes' if data.uvs is not None else 'no'}"
    )
    print(f"faces naming missing vertices: {invalid}")


def _counts(mesh: Mesh | MeshArrays) -> str:
    return f"{mesh.vertex_count} vertices, {mesh.face_count} faces"


def _convert(args: argparse.Namespace) -> None:
    from . import save
    from .io import FORMATS, format_for, load_arrays

    # An output whose format cannot be told fails before the input is read.
    try:
        fmt = format_for(args.output, args.format)
    except ValueError:
        raise ValueError(
            f"{args.output}: cannot tell the format from the extension {Path(args.output).suffix!r}; "
            f"name one with --format ({', '.join(sorted(FORMATS))})"
        ) from None
    steps = _Steps(2, "convert")
    with steps.step("reading"):
        # The file's arrays, not a Mesh: colours and whatever else it holds go across.
        data = load_arrays(args.input)
    with steps.step("writing"):
        save(
            data,
            args.output,
            format=args.format,
            binary=not args.ascii,
            drop_invalid=args.drop_invalid,
            triangulate=args.triangulate,
        )
    steps.close()
    note = ""
    if args.triangulate or not fmt.polygons:
        sizes = np.diff(data.face_offsets)
        note = f" as {int(np.maximum(sizes - 2, 0).sum())} triangles"
        if short := int(np.count_nonzero(sizes < 3)):
            note += f" ({short} faces of fewer than three indices left out)"
    print(f"wrote {args.output}: {_counts(data)}{note}")


def _render(args: argparse.Namespace) -> None:
    from . import load, render
    from .rendering import image_format

    image_format(args.output, None)  # an unknown picture extension fails before the input is read
    steps = _Steps(2, "render")
    with steps.step("reading"):
        mesh = load(args.input)
    with steps.step("drawing"):
        render(
            mesh,
            args.output,
            **_camera(args),
            size=args.size,
            progress=steps.fraction("drawing"),
        )
    steps.close()
    print(f"wrote {args.output}: {args.size[0]}x{args.size[1]} picture of {_counts(mesh)}")


def _view(args: argparse.Namespace) -> None:
    from . import load
    from .viewer import View, page

    if args.output is not None and Path(args.output).suffix.lower() not in (".html", ".htm"):
        raise ValueError(f"{args.output}: the page is HTML; name it .html")
    steps = _Steps(2, "view")
    with steps.step("reading"):
        mesh = load(args.input)
    with steps.step("building the page"):
        text = page(
            mesh,
            **_camera(args),
            flat=args.flat,
            crease_angle=args.crease_angle,
            progress=steps.fraction("building the page"),
        )
    steps.close()
    view = View(text, mesh.name, mesh.vertex_count, mesh.face_count, (800, 600))
    if args.output is not None:
        view.save(args.output)
        print(f"wrote {args.output}: view of {_counts(mesh)}")
        return
    opened = view.open()
    print(f"wrote {view.path}: view of {_counts(mesh)}")
    if not opened:
        print("no web browser can be started here; open that file in one")


def _demo(args: argparse.Namespace) -> None:
    from . import orient_outward, render, save
    from .showcase import build_showcase

    folder = Path(args.directory)
    folder.mkdir(parents=True, exist_ok=True)
    steps = _Steps(4, "demo")
    with steps.step("building"):
        model = build_showcase()
        # The core's cube is not wound consistently; viewers light outward normals best.
        orient_outward(model)
    written = []
    for name, write in (
        ("showcase.obj", lambda p: save(model, p)),
        ("showcase.glb", lambda p: save(model, p)),
        ("showcase.png", lambda p: render(model, p, size=(1024, 768), edges=True)),
    ):
        with steps.step(name):
            write(folder / name)
        written.append(folder / name)
    steps.close()
    print(f"{model.name}: {_counts(model)}")
    for path in written:
        print(f"wrote {path} ({path.stat().st_size} bytes)")
    print("open the .obj or .glb in any 3D viewer; the .png is a picture of the model")


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line; returns the exit status."""
    args = _parser().parse_args(argv)
    command = {"info": _info, "convert": _convert, "render": _render, "view": _view, "demo": _demo}[args.command]
    try:
        command(args)
    except (OSError, ValueError, TypeError, MemoryError, OverflowError) as err:
        message = (
            str(err) if not isinstance(err, OSError) or not err.filename else (f"{err.filename}: {err.strerror or err}")
        )
        print(f"zandrel {args.command}: error: {message}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"zandrel {args.command}: interrupted", file=sys.stderr)
        return 130
    return 0
