#!/usr/bin/env bash
# Builds everything and runs every test: the C++ unit tests under ctest, then pytest, then the C++
# tests again under sanitizers, the distributed tests under mpirun, and a short fuzz run of the QASM
# reader and of pickled circuits and states. Prints each stage's time.
# ZEL_FUZZ_SECONDS sets the fuzz run's length (default 30).
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

if [ ! -f /usr/include/gtest/gtest.h ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get install -y -q libgtest-dev >/dev/null 2>&1 ||
        { $SUDO apt-get update -q >/dev/null && $SUDO apt-get install -y -q libgtest-dev >/dev/null; }
fi

# The distributed state vector needs MPI (OpenMPI from the distribution) before configuring.
if ! command -v mpirun >/dev/null 2>&1 || ! command -v mpicxx >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get install -y -q libopenmpi-dev openmpi-bin >/dev/null 2>&1 ||
        { $SUDO apt-get update -q >/dev/null && $SUDO apt-get install -y -q libopenmpi-dev openmpi-bin >/dev/null; }
fi

TIMES=()
trap 'printf "== stage times\n"; printf "%s\n" "${TIMES[@]}"' EXIT
# stage NAME COMMAND...: runs the command and records how long it took.
stage() {
    local name=$1 start=$SECONDS
    shift
    echo "== $name"
    "$@"
    TIMES+=("$(printf '%-10s %4d s' "$name" $((SECONDS - start)))")
}

# build_tests DIR CMAKE_OPTIONS... [-- TARGET]: configures and builds the C++ tests in build/DIR (every
# target, or only TARGET).
build_tests() {
    local dir="$ROOT/build/$1" options=() target=()
    shift
    while [ $# -gt 0 ]; do
        if [ "$1" = "--" ]; then target=(--target "$2"); break; fi
        options+=("$1")
        shift
    done
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_PYTHON=OFF "${options[@]}" >/dev/null
    cmake --build "$dir" -j "$(nproc)" "${target[@]}"
}

cpp_tests() {
    build_tests cpp
    ctest --test-dir "$ROOT/build/cpp" --output-on-failure -j "$(nproc)"
}

python_tests() {
    install_frameworks
    install_module
    (cd "$ROOT" && "$PY" -m pytest -q tests/python)
    # The stub shipped beside the module must still describe it.
    "$PY" -m mypy.stubtest --allowlist "$ROOT/python/stubtest-allowlist.txt" _zelpy
}

# Every C++ test again with address and undefined-behaviour checks; any report fails the run.
asan_tests() {
    build_tests asan -DZEL_SANITIZE=ON -DZEL_BUILD_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$ROOT/build/asan" --output-on-failure -j "$(nproc)"
}

# The tests that share the worker pool between threads, with data-race checks.
# A child that starts threads after a multi-threaded fork is stopped by this sanitizer, so the fork
# test runs in the other builds only.
tsan_tests() {
    build_tests tsan -DZEL_SANITIZE_THREAD=ON -DZEL_BUILD_BENCH=OFF -- zel_tests
    TSAN_OPTIONS=halt_on_error=1 "$ROOT/build/tsan/zel_tests" --gtest_filter='executor.*:run.*:-executor.fork*' --gtest_brief=1
}

# The distributed tests on 1, 2 and 4 ranks (oversubscribed on small machines), then a rank that
# fails while the others wait must end the job with a message, not hang it.
mpi_tests() {
    local tests="$ROOT/build/cpp/zel_distributed_tests"
    if [ ! -x "$tests" ]; then
        echo "no MPI build: the distributed tests are missing" >&2
        return 1
    fi
    export OMPI_MCA_btl_vader_single_copy_mechanism=none OMPI_MCA_rmaps_base_oversubscribe=1
    [ "$(id -u)" -eq 0 ] && export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    for ranks in 1 2 4; do
        timeout 600 mpirun -n "$ranks" "$tests" --gtest_brief=1
        (cd "$ROOT" && timeout 600 mpirun -n "$ranks" "$PY" -m pytest -q -p no:cacheprovider tests/distributed)
    done
    timeout 600 mpirun -n 2 -x ZEL_NUM_THREADS=2 "$tests" --gtest_brief=1
    local status=0 log="$ROOT/build/cpp/abort.log"
    timeout 120 mpirun -n 2 "$tests" --interrupt-rank=1 2>"$log" || status=$?
    if [ "$status" -eq 0 ] || [ "$status" -eq 124 ] || ! grep -q "aborting all ranks" "$log"; then
        echo "a failing rank did not abort the job (status $status)" >&2
        cat "$log" >&2
        return 1
    fi
}

# The stage's time is shared: two thirds for the QASM reader, one third for pickled circuits and states.
fuzz() {
    local total=${ZEL_FUZZ_SECONDS:-30}
    "$PY" "$ROOT/tests/fuzz/qasm_fuzz.py" --seconds "$((total * 2 / 3))"
    "$PY" "$ROOT/tests/fuzz/pickle_fuzz.py" --seconds "$((total - total * 2 / 3))"
}

stage cpp cpp_tests
stage python python_tests
stage asan asan_tests
stage tsan tsan_tests
stage mpi mpi_tests
stage fuzz fuzz
