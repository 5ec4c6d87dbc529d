"""The pure-Python package `zel` around the extension module."""
import importlib.metadata
import subprocess
import sys

import _zelpy
import zel


def test_every_public_name_of_the_extension_is_re_exported():
    names = [name for name in dir(_zelpy) if not name.startswith("_")]
    assert "Circuit" in names and "from_qasm" in names
    for name in names:
        assert getattr(zel, name) is getattr(_zelpy, name), name
    assert set(names) | {"NoiseModel", "plot_counts", "plot_probabilities"} == set(zel.__all__)


def test_version_comes_from_the_installed_metadata():
    assert zel.__version__ == importlib.metadata.version("zel")
    assert zel.__version__[0].isdigit()


def test_both_import_names_work_in_a_fresh_interpreter():
    # Plotting must not pull matplotlib in at import time.
    code = "import sys, zel, _zelpy; print(zel.__version__, zel.Circuit(2).n_qubits, 'matplotlib' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.split()
    assert out == [zel.__version__, "2", "False"]
