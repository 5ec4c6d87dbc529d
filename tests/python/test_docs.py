"""The manual and the README: every Python example runs on its own, and the site builds without a warning."""
import importlib.util
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").rglob("*.md"))]
FENCE = re.compile(r"^```python[ \t]*\n(.*?)^```[ \t]*$", re.S | re.M)
# An example that uses another toolkit runs where that toolkit is installed and is skipped elsewhere.
OPTIONAL = ("qiskit", "qiskit_aer", "cirq", "qsimcirq", "pennylane", "stim", "qulacs", "matplotlib", "mpi4py")
IMPORT = re.compile(r"^\s*(?:import|from)\s+(" + "|".join(OPTIONAL) + r")\b", re.M)


def python_blocks(page):
    text = page.read_text()
    return [(text.count("\n", 0, m.start()) + 2, m.group(1)) for m in FENCE.finditer(text)]


# Runs in a child: each block in a fresh namespace, as if pasted alone into a new interpreter, so an
# example that leans on an earlier one fails. A crash or a hang takes the child down, not pytest.
RUNNER = r"""
import json, sys, traceback, warnings
try:
    import matplotlib
    matplotlib.use("Agg")
except ImportError:
    pass
results = []
for line, source in json.load(sys.stdin):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            exec(compile(source, f"block at line {line}", "exec"), {"__name__": "__main__"})
        results.append(None)
    except BaseException:
        results.append(traceback.format_exc(limit=-3))
    import zel
    zel.set_num_threads(1)
print(json.dumps(results))
"""


@pytest.mark.parametrize("page", PAGES, ids=lambda p: str(p.relative_to(ROOT)))
def test_every_python_block_runs_on_its_own(page, tmp_path):
    blocks = python_blocks(page)
    runnable = [(line, source) for line, source in blocks
                if all(importlib.util.find_spec(m) for m in IMPORT.findall(source))]
    if not runnable:
        pytest.skip("no Python example here" if not blocks else "its toolkits are not installed")
    env = dict(os.environ, MPLBACKEND="Agg", ZEL_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", RUNNER], input=json.dumps(runnable), capture_output=True,
                         text=True, cwd=tmp_path, env=env, timeout=900)
    assert out.returncode == 0, out.stderr[-3000:]
    results = json.loads(out.stdout.splitlines()[-1])
    failures = [f"{page.name}, block at line {line}:\n{error}"
                for (line, _), error in zip(runnable, results) if error]
    assert not failures, "\n".join(failures)


SITE_TOOLS = ("sphinx", "myst_nb", "ipykernel", "nbclient")


@pytest.mark.skipif(not all(importlib.util.find_spec(m) for m in SITE_TOOLS),
                    reason="the documentation tools are not installed (scripts/env.sh install_docs)")
def test_site_builds_with_warnings_as_errors_and_documents_every_public_name(tmp_path):
    # Building executes the tutorials, so a notebook that stops working fails here too.
    out = subprocess.run([sys.executable, "-m", "sphinx", "-W", "--keep-going", "-q", "-b", "html",
                          str(ROOT / "docs"), str(tmp_path / "html"), "-d", str(tmp_path / "doctrees")],
                         capture_output=True, text=True, timeout=1200)
    assert out.returncode == 0, out.stderr[-6000:]

    from sphinx.util.inventory import InventoryFile

    with open(tmp_path / "html" / "objects.inv", "rb") as f:
        inventory = InventoryFile.load(f, "", os.path.join)
    documented = {name for entries in inventory.values() for name in entries}

    import _zelpy
    import zel
    import zel.cirq
    import zel.pennylane
    import zel.qec
    import zel.qiskit
    import zel.stim

    wanted = {f"_zelpy.{n}" for n in dir(_zelpy) if not n.startswith("_")}
    for name in zel.__all__:
        if not hasattr(_zelpy, name):
            wanted.add(f"zel.{name}" if name in ("PauliSum",) else f"{getattr(zel, name).__module__}.{name}")
    for module in (zel.qiskit, zel.cirq, zel.pennylane, zel.stim, zel.qec):
        for name in module.__all__:
            if importlib.util.find_spec(module.__name__.split(".")[1]) or module in (zel.stim, zel.qec):
                wanted.add(f"{module.__name__}.{name}")
    missing = sorted(wanted - documented)
    assert not missing, f"public names without an entry in the API reference: {missing}"
