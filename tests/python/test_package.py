"""The pure-Python package `zel` around the extension module."""
import importlib.metadata
import os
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


USER_CODE = '''
import numpy as np
import numpy.typing as npt
import zel

c = zel.Circuit(2)
c.h(0)
c.cx(0, 1)
state: zel.State = zel.run(c)
rows: npt.NDArray[np.uint8] = zel.sample_many(c, 10, seed=1)
histogram: dict[str, int] = zel.counts(c, 10)
value: float = zel.expval(c, [(0.5, "ZZ")])
text: str = c.draw(fold=60)
ax = zel.plot_probabilities(c, top=4)
ax2 = zel.plot_counts(histogram, ax=ax)
'''

MISTAKES = '''
import zel

c = zel.Circuit(2)
c.h(0.5)
zel.plot_counts([1, 2])
zel.plot_probabilities(c, top="4")
n: str = zel.Circuit(1).n_qubits
'''


def test_importing_zel_leaves_room_under_an_address_space_limit():
    # The linear-algebra library used to start a thread pool at load whose buffers took 2 GB of
    # address space, so a process under a limit could not allocate anything after importing zel.
    code = (
        "import os, resource, numpy as np, zel\n"
        "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n"
        "a = np.ones((512, 512)); assert (a @ a)[0, 0] == 512\n"
        "c = zel.Circuit(2); c.h(0); c.cx(0, 1)\n"
        "assert abs(zel.run(c)[3] - 2 ** -0.5) < 1e-15\n"
        "assert abs(zel.expval(c, 'ZZ', method='mps') - 1) < 1e-12\n"
        "assert os.environ.get('OPENBLAS_NUM_THREADS') == os.environ.get('SEEN')\n"
    )
    for setting in (None, "3"):
        env = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_NUM_THREADS", "SEEN")}
        if setting:
            env["OPENBLAS_NUM_THREADS"] = env["SEEN"] = setting
        subprocess.run([sys.executable, "-c", code], check=True, timeout=120, env=env)


def test_mypy_strict_checks_user_code_against_zel(tmp_path):
    mypy = __import__("pytest").importorskip("mypy.api")
    good = tmp_path / "good.py"
    good.write_text(USER_CODE)
    bad = tmp_path / "bad.py"
    bad.write_text(MISTAKES)
    cache = ["--cache-dir", str(tmp_path / "cache")]
    out, err, status = mypy.run(["--strict", *cache, str(good)])
    assert status == 0, out + err
    out, err, status = mypy.run(["--strict", *cache, str(bad)])
    lines = {int(line.split(":")[1]) for line in out.splitlines() if ": error:" in line}
    assert lines == {5, 6, 7, 8}, out


def test_adapters_list_their_lazy_names_without_importing_the_frameworks():
    # Sampler, Estimator, Simulator and ZelQubit are built on first use; dir() and help() must still
    # show them, and listing them must not import the framework.
    code = (
        "import sys, zel.qiskit, zel.cirq, zel.pennylane, zel.stim\n"
        "for module in (zel.qiskit, zel.cirq, zel.pennylane, zel.stim):\n"
        "    missing = set(module.__all__) - set(dir(module))\n"
        "    assert not missing, (module.__name__, missing)\n"
        "assert {'Sampler', 'Estimator'} <= set(dir(zel.qiskit)) and 'Simulator' in dir(zel.cirq)\n"
        "assert not {'qiskit', 'cirq', 'pennylane', 'stim'} & set(sys.modules), sorted(sys.modules)\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True, timeout=120)


def test_a_missing_framework_names_an_install_command_that_exists():
    # No package called zel is published, so the hints name the framework itself.
    code = (
        "import sys\n"
        "sys.modules['pennylane'] = None\n"
        "import zel.pennylane\n"
        "try:\n"
        "    zel.pennylane.ZelQubit\n"
        "except ImportError as e:\n"
        "    print(e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert "pip install pennylane " in out.stdout, out
    assert "zel[" not in out.stdout
