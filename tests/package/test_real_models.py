"""measure, topology, weld and split on real models, against trimesh.

The models come from Debian's assimp-testmodels package (scripts/test.sh
installs it where it can): a sculpted figure, a spider, a sphere with a hole
and a two-cylinder engine made of 95 parts.
"""

from pathlib import Path

import numpy as np
import pytest

import zandrel as zd

trimesh = pytest.importorskip("trimesh")

MODELS = Path("/usr/share/assimp/models")
FILES = [
    "STL/Wuson.stl",
    "STL/Spider_binary.stl",
    "STL/sphereWithHole.stl",
    "OBJ/spider.obj",
    "OFF/Cube.off",
    "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
]

pytestmark = pytest.mark.skipif(
    not MODELS.is_dir(), reason=f"no real models: {MODELS} comes with Debian's assimp-testmodels package"
)


@pytest.fixture(scope="module", params=FILES)
def model(request):
    path = MODELS / request.param
    if not path.exists():
        pytest.skip(f"{path} is not in this version of assimp-testmodels")
    return path


def test_area_and_bounds_agree_with_trimesh_reading_the_file_itself(model):
    m = zd.load(model)
    theirs = trimesh.load(model, force="mesh")
    got = zd.measure(m)
    assert got.area == pytest.approx(theirs.area, rel=1e-6)
    assert np.allclose(got.bounds, theirs.bounds, rtol=1e-6, atol=1e-6 * np.abs(theirs.bounds).max())


def test_welded_pieces_agree_with_trimesh(model):
    m = zd.load(model)
    area = zd.measure(m).area
    zd.weld(m)
    # Welding drops only faces that collapse to a line or a point: the area stays.
    assert zd.measure(m).area == pytest.approx(area, rel=1e-9)
    whole = zd.topology(m)
    tm = zd.to_trimesh(m)
    assert whole.euler_characteristic == tm.euler_number
    assert sum(len(loop) for loop in whole.boundary_loops) == len(
        trimesh.grouping.group_rows(tm.edges_sorted, require_count=1)
    )
    pieces = zd.split(m)
    assert len(pieces) == whole.pieces
    watertight = 0
    for piece in pieces:
        t, mine, theirs = zd.topology(piece), zd.measure(piece), zd.to_trimesh(piece)
        assert t.pieces == 1
        assert (t.is_watertight, t.euler_characteristic) == (theirs.is_watertight, theirs.euler_number)
        assert mine.area == pytest.approx(theirs.area, rel=1e-9)
        if t.is_watertight:
            watertight += 1
            assert mine.volume == pytest.approx(theirs.volume, rel=1e-9)
            assert np.allclose(mine.centroid, theirs.center_mass, atol=1e-9 * np.abs(mine.bounds).max())
    assert sum(zd.measure(p).area for p in pieces) == pytest.approx(zd.measure(m).area, rel=1e-9)
    assert watertight > 0 or model.name in ("Wuson.stl", "sphereWithHole.stl") or whole.is_watertight
