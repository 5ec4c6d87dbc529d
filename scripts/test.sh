#!/usr/bin/env bash
# Builds everything and runs every test: the C++ unit tests under ctest, then pytest.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

if [ ! -f /usr/include/gtest/gtest.h ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get install -y -q libgtest-dev >/dev/null 2>&1 ||
        { $SUDO apt-get update -q >/dev/null && $SUDO apt-get install -y -q libgtest-dev >/dev/null; }
fi

# Distributed state vector: MPI (OpenMPI from the distribution) must be present before configuring.
if ! command -v mpirun >/dev/null 2>&1 || ! command -v mpicxx >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get install -y -q libopenmpi-dev openmpi-bin >/dev/null 2>&1 ||
        { $SUDO apt-get update -q >/dev/null && $SUDO apt-get install -y -q libopenmpi-dev openmpi-bin >/dev/null; }
fi

BUILD="$ROOT/build/cpp"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_PYTHON=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"

install_module
cd "$ROOT"
"$PY" -m pytest -q tests/python

# Distributed state vector: the same tests on 1, 2 and 4 ranks (oversubscribed on small machines),
# then a rank that fails while the others wait must end the job with a message, not hang it.
if [ -x "$BUILD/zel_distributed_tests" ]; then
    export OMPI_MCA_btl_vader_single_copy_mechanism=none OMPI_MCA_rmaps_base_oversubscribe=1
    [ "$(id -u)" -eq 0 ] && export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    for ranks in 1 2 4; do
        timeout 600 mpirun -n "$ranks" "$BUILD/zel_distributed_tests" --gtest_brief=1
        timeout 600 mpirun -n "$ranks" "$PY" -m pytest -q -p no:cacheprovider tests/distributed
    done
    timeout 600 mpirun -n 2 -x ZEL_NUM_THREADS=2 "$BUILD/zel_distributed_tests" --gtest_brief=1
    status=0
    timeout 120 mpirun -n 2 "$BUILD/zel_distributed_tests" --interrupt-rank=1 2>"$BUILD/abort.log" || status=$?
    if [ "$status" -eq 0 ] || [ "$status" -eq 124 ] || ! grep -q "aborting all ranks" "$BUILD/abort.log"; then
        echo "a failing rank did not abort the job (status $status)" >&2
        cat "$BUILD/abort.log" >&2
        exit 1
    fi
fi
