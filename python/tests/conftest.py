import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))


@pytest.fixture(scope="session")
def root():
    return ROOT


@pytest.fixture(scope="session")
def command_line():
    """The command line built beside this tree (DAZIZER_BINARY names
    another); the tests that compare with it skip without one."""
    binary = os.environ.get("DAZIZER_BINARY", str(ROOT / "build/release/dazizer"))
    if not os.access(binary, os.X_OK):
        pytest.skip(f"no dazizer program at {binary}")
    return binary


@pytest.fixture(scope="session")
def data_dir():
    """The real data files (DAZIZER_DATA_DIR, else shared/data beside the
    repositories): fimi/ and graphs/."""
    for candidate in (os.environ.get("DAZIZER_DATA_DIR"),
                      ROOT.parent / "shared/data", ROOT.parent.parent / "shared/data",
                      pathlib.Path("/work/shared/data")):
        if candidate and (pathlib.Path(candidate) / "fimi").is_dir():
            return pathlib.Path(candidate)
    pytest.skip("no data files (DAZIZER_DATA_DIR)")


def run_command_line(binary, path, data_type, sup, size, output, threads=1):
    """The command line's pattern file, as its bytes."""
    subprocess.run([binary, "-j", str(threads), str(path), str(data_type), str(sup),
                    str(size), str(output)], cwd=output.parent,
                   stdout=subprocess.DEVNULL, check=False)
    return output.read_bytes()
