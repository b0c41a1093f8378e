"""What the driver and every worker share: the sizes of the workloads."""

import math
from dataclasses import asdict, dataclass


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
