#!/usr/bin/env bash
# Builds everything and runs every test: the C++ unit tests under ctest, then pytest (in parallel, then
# the tests that must run alone), then the C++ tests again under sanitizers, the distributed tests under
# mpirun, and the fuzz stage: a fixed list of mutated QASM programs, pickle streams and byte forms after
# the saved corpus, so that every run of the same code tries the same cases (tests/fuzz/long_fuzz.py is
# the long random search). Prints each stage's time at the end, also when a stage fails.
# ZEL_FUZZ_QASM_CASES and ZEL_FUZZ_PICKLE_CASES set the fuzz stage's mutant counts.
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

# The set-up above (the venv's build tools, Debian's packages) is timed as its own line.
TIMES=("$(printf '%-10s %5d s  ok' setup "$SECONDS")")
CURRENT="" CURRENT_START=0
print_times() {
    [ -n "$CURRENT" ] && TIMES+=("$(printf '%-10s %5d s  FAILED' "$CURRENT" $((SECONDS - CURRENT_START)))")
    printf '\n== stage times on %s cores\n' "$(nproc)"
    printf '%s\n' "${TIMES[@]}"
    printf '%-10s %5d s\n' total "$SECONDS"
}
trap print_times EXIT
# stage NAME COMMAND...: runs the command and records how long it took. A failing command ends the run
# (set -e), and the summary names the stage it failed in.
stage() {
    CURRENT=$1 CURRENT_START=$SECONDS
    shift
    echo "== $CURRENT"
    "$@"
    TIMES+=("$(printf '%-10s %5d s  ok' "$CURRENT" $((SECONDS - CURRENT_START)))")
    CURRENT=""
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
    # In parallel, then alone the tests that wait for a signal or a thread within a bound.
    (cd "$ROOT" && "$PY" -m pytest -q -n "$(nproc)" -m "not serial" tests/python)
    (cd "$ROOT" && "$PY" -m pytest -q -m serial tests/python)
    # The stub shipped beside the module must still describe it.
    "$PY" -m mypy.stubtest --allowlist "$ROOT/python/stubtest-allowlist.txt" _zelpy
}

# Every C++ test again with address and undefined-behaviour checks; any report fails the run. Only what
# runs is built (the distributed tests run under mpirun in their own stage), and ZEL_TEST_SMALL leaves
# out the states wider than 19 qubits.
asan_tests() {
    build_tests asan -DZEL_SANITIZE=ON -DZEL_BUILD_BENCH=OFF -DZEL_MPI=OFF -- zel_tests
    ZEL_TEST_SMALL=1 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$ROOT/build/asan" --output-on-failure -j "$(nproc)"
}

# The tests that share the worker pool between threads, with data-race checks.
# A child that starts threads after a multi-threaded fork is stopped by this sanitizer, so the fork
# test runs in the other builds only.
tsan_tests() {
    build_tests tsan -DZEL_SANITIZE_THREAD=ON -DZEL_BUILD_BENCH=OFF -DZEL_MPI=OFF -- zel_tests
    ZEL_TEST_SMALL=1 TSAN_OPTIONS=halt_on_error=1 "$ROOT/build/tsan/zel_tests" --gtest_filter='executor.*:run.*:points.*:-executor.fork*' --gtest_brief=1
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

# Fixed seeds and counts: the saved findings in tests/fuzz/corpus/, the seed inputs, then the same mutants
# on every run. Each fuzzer prints its counts per form and a digest of the inputs it tried.
fuzz() {
    "$PY" "$ROOT/tests/fuzz/qasm_fuzz.py" --seed 1 --cases "${ZEL_FUZZ_QASM_CASES:-30000}"
    "$PY" "$ROOT/tests/fuzz/pickle_fuzz.py" --seed 1 --cases "${ZEL_FUZZ_PICKLE_CASES:-100000}"
}

stage cpp cpp_tests
stage python python_tests
# A documentation build goes here, as its own stage.
stage asan asan_tests
stage tsan tsan_tests
stage mpi mpi_tests
stage fuzz fuzz
