"""Every observable result of random operation sequences stays what the reference build gave.

tests/golden/golden_ops.py runs deterministic sequences of calls over the whole API
and reduces each to a digest of every observable bit; golden/digests.txt holds the
digests the reference build gave. A difference means some result changed, which
no change to the module's internals may do.
"""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent / "golden"))
import golden_ops  # noqa: E402

EXPECTED = golden_ops.read_table()


def test_table_covers_every_sequence():
    keys = [f"small {s}" for s in golden_ops.SMALL_SEEDS] + [f"large {s}" for s in golden_ops.LARGE_SEEDS]
    assert sorted(EXPECTED) == sorted(keys)


@pytest.mark.parametrize("seed", golden_ops.SMALL_SEEDS)
def test_small_sequence_matches_reference(seed):
    assert golden_ops.small_sequence(seed) == EXPECTED[f"small {seed}"]


@pytest.mark.parametrize("seed", golden_ops.LARGE_SEEDS)
def test_large_sequence_matches_reference(seed):
    assert golden_ops.large_sequence(seed) == EXPECTED[f"large {seed}"]
