#!/usr/bin/env bash
# Builds everything and runs every test: the C++ unit tests under ctest, then pytest.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

if [ ! -f /usr/include/gtest/gtest.h ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get install -y -q libgtest-dev >/dev/null 2>&1 ||
        { $SUDO apt-get update -q >/dev/null && $SUDO apt-get install -y -q libgtest-dev >/dev/null; }
fi

BUILD="$ROOT/build/cpp"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_PYTHON=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"

install_module
cd "$ROOT"
"$PY" -m pytest -q tests/python

# The stub shipped beside the module must still describe it.
"$PY" -m mypy.stubtest --allowlist "$ROOT/python/stubtest-allowlist.txt" _zelpy
