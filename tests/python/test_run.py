"""Running circuits on the state-vector engine, probes, and the thread setting."""
import gc
import os
import random
import struct
import subprocess
import sys

import pytest

import _zelpy as zel
from circuits import random_circuit

S = 0.7071067811865475


def bits(state):
    flat = [part for a in state for part in (a.real, a.imag)]
    return struct.pack(f"{len(flat)}d", *flat)


def test_pinned_values():
    c = zel.Circuit(1)
    c.h(0)
    assert list(zel.run(c)) == [complex(S, 0), complex(S, 0)]
    c.h(0)
    assert zel.run(c)[0] == complex(0.9999999999999998, 0)
    bell = zel.Circuit(2)
    bell.h(0)
    bell.cx(0, 1)
    assert list(zel.run(bell)) == [S, 0, 0, S]
    assert list(zel.run(zel.Circuit(2))) == [1, 0, 0, 0]
    assert list(zel.run(zel.Circuit(0))) == [1]


@pytest.mark.parametrize(
    "build, index, value",
    [
        (lambda c: (c.x(0), c.cx(0, 1)), 3, 1),
        (lambda c: (c.x(0), c.cx(1, 0)), 1, 1),
        (lambda c: (c.x(0), c.swap(0, 2)), 4, 1),
        (lambda c: (c.x(0), c.x(1), c.cswap(0, 1, 2)), 5, 1),
        (lambda c: (c.x(1), c.cswap(0, 1, 2)), 2, 1),
        (lambda c: (c.x(0), c.x(1), c.cz(0, 1)), 3, -1),
        (lambda c: c.rz(0, 2 * 3.141592653589793), 0, -1),
    ],
)
def test_kernel_cases(build, index, value):
    c = zel.Circuit(3)
    build(c)
    assert zel.run(c)[index] == pytest.approx(value, abs=1e-15)


def test_measure_and_barrier_do_not_collapse():
    c = zel.Circuit(1)
    c.h(0)
    c.measure(0, 0)
    c.barrier()
    c.h(0)
    assert zel.run(c)[0] == complex(0.9999999999999998, 0)


def test_blocks_run_through_their_qubit_map():
    sub = zel.Circuit(2)
    sub.x(0)
    outer = zel.Circuit(3)
    outer.append(sub, [2, 0])
    assert zel.run(outer)[4] == 1


def test_probes():
    c = zel.Circuit(1)
    c.h(0)
    c.probe("a")
    c.x(0)
    c.probe("b")
    result = zel.run_with_probes(c)
    probes = result.probes
    assert [label for label, _ in probes] == ["a", "b"]
    assert list(probes[0][1]) == [S, S]
    assert list(result.final) == list(probes[1][1])
    assert result.probes is not result.probes
    assert [(l, list(s)) for l, s in result.probes] == [(l, list(s)) for l, s in probes]


def test_probe_inside_a_block_applied_twice_is_captured_twice():
    sub = zel.Circuit(1)
    sub.x(0)
    sub.probe()
    outer = zel.Circuit(2)
    outer.append(sub, [0])
    outer.append(sub, [1])
    probes = zel.run_with_probes(outer).probes
    assert [label for label, _ in probes] == ["ψ0", "ψ0"]
    assert list(probes[0][1]) == [0, 1, 0, 0]
    assert list(probes[1][1]) == [0, 0, 0, 1]


def test_probe_views_keep_their_run_alive():
    c = zel.Circuit(2)
    c.h(1)
    c.probe("p")
    result = zel.run_with_probes(c)
    final = result.final
    label, captured = result.probes[0]
    del result
    gc.collect()
    assert list(final) == [S, 0, S, 0]
    assert list(captured) == list(final) and label == "p"


def test_run_with_probes_without_probes():
    c = zel.Circuit(2)
    c.h(0)
    result = zel.run_with_probes(c)
    assert result.probes == []
    assert list(result.final) == list(zel.run(c))


@pytest.mark.parametrize("n", [14, 16, 18])
def test_results_are_bit_identical_for_every_thread_count(n):
    rng = random.Random(n)
    circuit = random_circuit(rng, n, 120, blocks=1)
    results = []
    try:
        for threads in (1, 2, 3, 4, 7):
            zel.set_num_threads(threads)
            run = zel.run_with_probes(circuit)
            results.append([bits(run.final)] + [bits(s) for _, s in run.probes])
    finally:
        zel.set_num_threads(1)
    assert all(r == results[0] for r in results[1:])


def test_thread_setting():
    try:
        zel.set_num_threads(0)
        assert zel.num_threads() in {os.cpu_count() or 1, len(os.sched_getaffinity(0))}
        zel.set_num_threads(4)
        assert zel.num_threads() == 4
    finally:
        zel.set_num_threads(1)
    for bad in (-1, 2**32, 1.5):
        with pytest.raises(TypeError):
            zel.set_num_threads(bad)
    # Thousands of threads fail to start at the next run; the bound is refused up front, and said.
    try:
        zel.set_num_threads(1024)
        assert zel.num_threads() == 1024
        zel.set_num_threads(2)
        for bad in (1025, 4096, 2**32 - 1):
            with pytest.raises(ValueError, match="more than the 1024 allowed"):
                zel.set_num_threads(bad)
            assert zel.num_threads() == 2
    finally:
        zel.set_num_threads(1)
    assert "1024" in zel.set_num_threads.__doc__


@pytest.mark.parametrize(
    "value, expected",
    [(None, 1), ("", 1), ("0", 1), ("-3", 1), ("abc", 1), ("8 words", 8), (" 4", 4), ("3", 3),
     ("1024", 1024), ("1025", 1024), ("4294967296", 1024), ("99999999999999999999", 1024)],
)
def test_environment_sets_the_default_thread_count(value, expected):
    env = dict(os.environ)
    env.pop("ZEL_NUM_THREADS", None)
    if value is not None:
        env["ZEL_NUM_THREADS"] = value
    code = "import _zelpy as z; c = z.Circuit(15); c.h(14); z.run(c); print(z.num_threads())"
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert int(out.stdout) == expected


def test_set_num_threads_before_first_use_wins_over_the_environment():
    env = dict(os.environ, ZEL_NUM_THREADS="5")
    code = "import _zelpy as z; z.set_num_threads(2); print(z.num_threads())"
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert int(out.stdout) == 2


def test_interpreter_exits_cleanly_with_a_live_pool():
    code = "import _zelpy as z; z.set_num_threads(3); c = z.Circuit(16); c.h(15); z.run(c)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr


def test_oversized_circuits_fail_cleanly():
    with pytest.raises(ValueError, match="^zel: "):
        zel.run(zel.Circuit(64))
    with pytest.raises(ValueError, match="^zel: "):
        zel.run_with_probes(zel.Circuit(100))
    with pytest.raises(MemoryError):
        zel.run(zel.Circuit(40))
    with pytest.raises(MemoryError):
        zel.run(zel.Circuit(62))
