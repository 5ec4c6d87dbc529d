"""Cirq's own simulator tests, shipped inside cirq-core, run against zel.cirq with only the constructor
swapped: each file is copied to a scratch directory with ``cirq.Simulator(`` replaced by
``zel.cirq.Simulator(`` (and ``cirq.DensityMatrixSimulator(`` by ``zel.cirq.DensityMatrixSimulator(``),
then run by pytest beside Cirq's conftest.

    .venv/bin/python tests/frameworks/cirq_suite.py [extra pytest arguments]

Not part of the test command: it reads Cirq's installed tests, whose count and content change with
every Cirq release; the report of each run lists what failed.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

import cirq

FILES = {
    "sim/sparse_simulator_test.py": ("cirq.Simulator(", "zel.cirq.Simulator("),
    "sim/density_matrix_simulator_test.py": ("cirq.DensityMatrixSimulator(", "zel.cirq.DensityMatrixSimulator("),
    "circuits/circuit_operation_test.py": ("cirq.Simulator(", "zel.cirq.Simulator("),
    "ops/classically_controlled_operation_test.py": ("cirq.Simulator(", "zel.cirq.Simulator("),
    "work/sampler_test.py": ("cirq.Simulator(", "zel.cirq.Simulator("),
}


def main() -> int:
    root = pathlib.Path(cirq.__file__).parent
    with tempfile.TemporaryDirectory() as scratch:
        out = pathlib.Path(scratch)
        shutil.copy(root / "conftest.py", out / "conftest.py")
        for name, (old, new) in FILES.items():
            text = (root / name).read_text()
            text = text.replace(old, new)
            future = "from __future__ import annotations\n"
            text = text.replace(future, future + "import zel.cirq\n") if future in text else "import zel.cirq\n" + text
            (out / name.replace("/", "_")).write_text(text)
        return subprocess.call([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-rf", "--tb=line",
                                "-W", "ignore::DeprecationWarning", str(out), *sys.argv[1:]], cwd=scratch)


if __name__ == "__main__":
    sys.exit(main())
