"""What the driver, every worker and the bench_*.py scripts share: the sizes of the workloads, writing results."""

import math
from dataclasses import asdict, dataclass
from pathlib import Path

RESULTS = Path(__file__).resolve().parent / "results"


@dataclass(frozen=True)
class Sizes:
    segments: int  # W1 sphere: divisions around the polar axis
    rings: int  # W1 sphere: divisions from pole to pole
    main_segments: int  # W5 torus
    tube_segments: int  # W5 torus
    o3d_resolution: int  # Open3D's sphere resolution giving about W1's vertex count

    def to_json(self):
        return asdict(self)

    @staticmethod
    def from_json(d):
        return Sizes(**d)


def sizes_for(scale_down: int) -> Sizes:
    """The workloads of the issue, or a smaller version of them for a smoke run
    (each grid dimension divided by scale_down)."""
    seg = 1024 // scale_down
    # Open3D's sphere of resolution r has 2r(r - 1) + 2 vertices; r = 724 for
    # the full size is the figure the issue fixes (1,046,906 against 1,050,625).
    res = 724 if scale_down == 1 else round(seg / math.sqrt(2))
    return Sizes(
        segments=seg, rings=seg, main_segments=1024 // scale_down, tube_segments=512 // scale_down, o3d_resolution=res
    )


def publish(text: str, name: str, quick: bool) -> None:
    """Print a results table and write it to results/NAME.md (quick.NAME.md for a quick run, which git ignores)."""
    print(text)
    RESULTS.mkdir(exist_ok=True)
    (RESULTS / (f"quick.{name}.md" if quick else f"{name}.md")).write_text(text, encoding="utf-8")


def ratio_row(name: str, median_ms: float, best_ms: float, peer: str, peer_ms: float, goal: float | None) -> str:
    """A markdown row: a workload, its peer, the ratio of their medians and whether it meets an upper goal."""
    ratio = median_ms / peer_ms
    verdict = "" if goal is None else f"<= {goal:g} {'met' if ratio <= goal else 'MISSED'}"
    return f"| {name} | {median_ms:.1f} | {best_ms:.1f} | {peer} | {peer_ms:.1f} | {ratio:.2f} | {verdict} |"
