# Sourced by the set-up scripts: finds CPython 3.13, makes the venv and installs the build tools.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VENV="$ROOT/.venv"

find_python() {
    local candidates=()
    [ -n "${ZEL_PYTHON:-}" ] && candidates+=("$ZEL_PYTHON")
    candidates+=(python3.13 /usr/bin/python3.13 /usr/local/bin/python3.13)
    if command -v pyenv >/dev/null 2>&1; then
        candidates+=($(ls -d "$(pyenv root)"/versions/3.13*/bin/python3.13 2>/dev/null | sort -V -r))
    fi
    candidates+=($(ls -d "$HOME"/.pyenv/versions/3.13*/bin/python3.13 2>/dev/null | sort -V -r))
    local py
    for py in "${candidates[@]}"; do
        # A pyenv shim exists on PATH even when it refuses to run, so try each one for real.
        if "$py" -c 'import sys, venv; assert sys.version_info[:2] == (3, 13)' >/dev/null 2>&1; then
            echo "$py"
            return 0
        fi
    done
    echo "no working Python 3.13 found (set ZEL_PYTHON to its path)" >&2
    return 1
}

if [ ! -x "$VENV/bin/python" ] || ! "$VENV/bin/python" -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
    rm -rf "$VENV"
    "$(find_python)" -m venv "$VENV"
fi
PY="$VENV/bin/python"

# The matrix-product-state engine links OpenBLAS (BLAS and LAPACK, the pthread build) from the distribution.
if ! ls /usr/lib/*/openblas-pthread/libopenblas.so >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get install -y -q libopenblas-pthread-dev >/dev/null 2>&1 ||
        { $SUDO apt-get update -q >/dev/null && $SUDO apt-get install -y -q libopenblas-pthread-dev >/dev/null; }
fi
"$PY" -m pip install -q --disable-pip-version-check 'pybind11>=3,<4' 'scikit-build-core>=0.10' pytest pytest-xdist cmake ninja numpy matplotlib mypy
export PATH="$VENV/bin:$PATH"

# The framework adapters' tests and the checks against other simulators skip when a framework is absent;
# the test command installs them so that those tests run.
install_frameworks() {
    "$PY" -m pip install -q --disable-pip-version-check qiskit qiskit-aer stim cirq-core pennylane tqdm pymatching
    "$PY" -m pip install -q --disable-pip-version-check sinter 'dask[distributed]'
    # The peers that bench/threads_bench.py times beside the state-vector engine (never imported by zel).
    "$PY" -m pip install -q --disable-pip-version-check qulacs qsimcirq
    # PennyLane's own device tests need these two.
    "$PY" -m pip install -q --disable-pip-version-check pytest-mock flaky
    # Fake backends (calibrated devices without a network) for the Qiskit backend's noise from calibration.
    "$PY" -m pip install -q --disable-pip-version-check qiskit-ibm-runtime
    # The manual's examples use the frameworks too, and its build runs in the same tests.
    install_docs
}

# The manual's tools: Sphinx with MyST and notebooks, which a Jupyter kernel executes at every build.
install_docs() {
    "$PY" -m pip install -q --disable-pip-version-check sphinx myst-nb furo ipykernel nbclient
}

install_module() {
    "$PY" -m pip install -q --disable-pip-version-check --no-build-isolation "$ROOT"
}
