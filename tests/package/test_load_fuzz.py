"""The loader fuzzer (fuzz_loaders.py), short and with a fixed seed; scripts/fuzz-long.sh --loaders runs it long.

Every offset of every seed file is a truncation case, then random damage:
each load must end in MeshFileError naming the file or in a mesh that saves
and loads back equal. The fuzzer runs in a child interpreter, so that a fault
in a native reader fails this test and not the suite; under
scripts/test-sanitized.sh the child inherits the sanitizers.
"""

import os
import subprocess
import sys
from pathlib import Path

FUZZER = Path(__file__).with_name("fuzz_loaders.py")


def test_damaged_files_load_or_fail_cleanly(tmp_path):
    loads = os.environ.get("ZANDREL_LOADER_FUZZ_LOADS", "1500")
    seed = os.environ.get("ZANDREL_LOADER_FUZZ_SEED", "1" if "ZANDREL_LOADER_FUZZ_LOADS" not in os.environ else None)
    args = [sys.executable, str(FUZZER), "--loads", loads, "--keep", str(tmp_path / "failures")]
    if seed is not None:
        args += ["--seed", seed]
    result = subprocess.run(args, capture_output=True, text=True)
    print(result.stdout[-4000:], result.stderr[-4000:], sep="\n")  # the figures, shown with -s
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
    assert " 0 failures" in result.stdout
    # Both outcomes must occur, or the mutations do not reach the loaders' interesting paths.
    assert " 0 MeshFileError" not in result.stdout and " 0 meshes" not in result.stdout
