"""Where the tests find the module and the programs: QUOR_PYTHON_DIR names the folder that holds
the built package quor (<build>/python, by default that of the build in build/), QUOR_BIN_DIR
the programs (<build>/bin). The pure-Python grid reader, python/quorgrid.py, reads the programs'
files independently of the module."""

import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")
# The built package first: python/quor/ alone lacks the extension.
sys.path.insert(0, os.path.join(ROOT, "python"))
sys.path.insert(0, os.environ.get("QUOR_PYTHON_DIR", os.path.join(BUILD, "python")))

BIN_DIR = os.environ.get("QUOR_BIN_DIR", os.path.join(BUILD, "bin"))


def data_path(*parts):
    return os.path.join(ROOT, "data", *parts)


@pytest.fixture
def run_program():
    """Runs one of the programs with the arguments given, from the repository root."""
    def run(name, *arguments):
        program = os.path.join(BIN_DIR, name)
        if not os.path.exists(program):
            pytest.skip(f"{program} is not built")
        subprocess.run([program, *arguments], cwd=ROOT, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return run
