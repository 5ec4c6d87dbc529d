"""Hostile shapes and sizes: deep nesting, huge declarations, self-appends, bad labels and their messages.

The cases that used to crash or exhaust memory run in child processes with a timeout, so a regression
fails one test instead of taking the whole run down.
"""
import os
import subprocess
import sys
import textwrap

import pytest

import _zelpy as zel

MODULE_DIR = os.path.dirname(zel.__file__)

# Imports the module the parent uses and reports the peak resident size (kB) after a block of code.
PRELUDE = textwrap.dedent(
    """
    import resource, sys
    sys.path.insert(0, {module_dir!r})
    import _zelpy as zel

    def peak_kb():
        # The high-water mark of this process's own memory; getrusage would report the parent's
        # when that was larger, because Linux keeps it across exec.
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

    def limit_address_space(gigabytes):
        size = gigabytes << 30
        resource.setrlimit(resource.RLIMIT_AS, (size, size))
    """
)


def run_child(code, timeout=900):
    """Runs code in a fresh interpreter; returns its stdout lines. Fails on a crash, an error or a hang."""
    source = PRELUDE.format(module_dir=MODULE_DIR) + textwrap.dedent(code)
    try:
        out = subprocess.run([sys.executable, "-c", source], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired as expired:
        pytest.fail(f"child did not finish in {timeout} s; its output so far: {expired.stdout!r}")
    assert out.returncode == 0, f"child exited with {out.returncode}\nstdout:\n{out.stdout}\nstderr:\n{out.stderr}"
    return out.stdout.split("\n")


# ---- depth ------------------------------------------------------------------------------------

def test_a_million_nested_blocks_run_sample_write_draw_and_free():
    # Every level wraps the one below: level 0 is x(0), so the whole nest flips the qubit once.
    lines = run_child(
        """
        depth = 10**6
        d = zel.Circuit(1, "leaf")
        d.x(0)
        for _ in range(depth):
            e = zel.Circuit(1)
            e.append(d, [0])
            d = e
        top = zel.Circuit(1)
        top.append(d, [0])
        top.measure(0, 0)
        print("built", flush=True)
        assert zel.is_clifford(top) and zel.chosen_method(top) == "stabilizer"
        print("clifford", flush=True)
        state = zel.run(d)
        assert (state[0], state[1]) == (0j, 1 + 0j), (state[0], state[1])
        print("run", flush=True)
        assert [p[0] for p in zel.run_with_probes(d).probes] == []
        print("run_with_probes", flush=True)
        for method in ("statevector", "stabilizer"):
            assert zel.sample(top, seed=1, method=method) == [1], method
        print("sample", flush=True)
        assert zel.expval(d, "Z", method="stabilizer") == -1.0
        print("expval", flush=True)
        text = zel.to_qasm(d)
        lines = text.split("\\n")
        assert lines[2:6] == ["gate leaf q0 {", "  x q0;", "}", "gate circ q0 {"], lines[:6]
        assert text.count("\\ngate ") == depth, text.count("\\ngate ")
        assert lines[-3:] == ["qreg q[1];", "circ_%d q[0];" % (depth - 1), ""], lines[-3:]
        print("to_qasm", flush=True)
        shallow = zel.Circuit(1)
        shallow.append(zel.Circuit(1), [0])
        assert str(d) == str(shallow)
        print("draw", flush=True)
        once = d.decompose()
        assert str(once) == str(shallow)
        print("decompose", flush=True)
        copy_of_top = zel.Circuit(1)
        copy_of_top.append(top, [0])
        del d, e, top, once, copy_of_top
        print("freed", flush=True)
        """
    )
    assert lines[-2] == "freed", lines


def test_dropping_noise_takes_deep_and_shared_blocks_in_one_pass():
    # The noise was dropped level by level, asking each level again whether anything below it was noisy
    # (quadratic in the depth) and cleaning a shared snapshot once per block that holds it (exponential in
    # a chain of blocks that each hold the one below twice).
    lines = run_child(
        """
        deep = zel.Circuit(1, "leaf")
        deep.x_error(0, 0.1)
        deep.h(0)
        for _ in range(200000):
            e = zel.Circuit(1)
            e.append(deep, [0])
            deep = e
        text = zel.to_qasm(deep, noise="drop")
        assert text.count("h q0;") == 1 and text.count("\\ngate ") == 200000, text.count("\\ngate ")
        print("deep", flush=True)
        shared = zel.Circuit(1)
        shared.depolarize1(0, 0.1)
        shared.x(0)
        for _ in range(60):
            twice = zel.Circuit(1)
            twice.append(shared, [0])
            twice.append(shared, [0])
            shared = twice
        text = zel.to_qasm(shared, noise="drop")
        assert text.count("x q0;") == 1 and "depolarize" not in text, text[:200]
        print("shared", flush=True)
        """,
        timeout=300,
    )
    assert lines[-2] == "shared", lines


def test_a_million_self_appends_are_freed_without_recursion():
    # The snapshots form a chain a million links long through their shared nodes.
    lines = run_child(
        """
        c = zel.Circuit(1)
        c.h(0)
        for _ in range(10**6):
            c.append(c, [0])
        print("built", flush=True)
        del c
        print("freed", flush=True)
        """
    )
    assert lines[-2] == "freed", lines


# ---- size -------------------------------------------------------------------------------------

def test_a_huge_qubit_declaration_costs_memory_by_use_not_by_count():
    lines = run_child(
        """
        before = peak_kb()
        c = zel.from_qasm("OPENQASM 2.0; qreg q[100000000];")
        assert c.n_qubits == 10**8
        c.h(99999999)
        c.cx(99999999, 5)
        c.measure(5, 0)
        assert zel.to_qasm(c).endswith("qreg q[100000000];\\ncreg c[1];\\nh q[99999999];\\ncx q[99999999],q[5];\\nmeasure q[5] -> c[0];\\n")
        big = zel.from_qasm("qreg q[4294967295]; qreg r[4294967295];")
        assert big.n_qubits == 2 * 4294967295
        huge = zel.Circuit(2**64 - 1)
        huge.cx(2**64 - 2, 0)
        print(peak_kb() - before)
        """
    )
    grown_kb = int(lines[-2])
    assert grown_kb < 100 * 1024, f"{grown_kb} kB"


def test_a_classical_register_that_cannot_be_listed_raises_memory_error():
    # The register is filled in C++ (1.2 GB) but its Python list (2.4 GB) does not fit under the cap.
    lines = run_child(
        """
        c = zel.from_qasm("qreg q[1]; creg a[300000000]; x q[0]; measure q[0] -> a[299999999];")
        assert c.n_clbits == 300000000
        limit_address_space(3)
        for method in ("stabilizer", "statevector"):
            try:
                zel.sample(c, seed=1, method=method)
            except MemoryError:
                print("MemoryError", flush=True)
        """
    )
    assert lines[-3:] == ["MemoryError", "MemoryError", ""], lines


# ---- snapshots --------------------------------------------------------------------------------

def test_self_appends_grow_memory_linearly():
    lines = run_child(
        """
        limit_address_space(4)
        c = zel.Circuit(2)
        c.h(0)
        c.cx(0, 1)
        base = peak_kb()
        marks = []
        for target in (100000, 200000):
            while len(marks) < target:
                c.append(c, [1, 0])
                marks.append(None)
            print(peak_kb() - base, flush=True)
        """
    )
    first, second = int(lines[-3]), int(lines[-2])
    # Linear growth doubles the memory; deep copies would quadruple it (and hit the cap long before).
    assert 0 < second < 3 * first, (first, second)


def test_snapshots_never_see_later_changes_to_their_source():
    c = zel.Circuit(2, "src")
    c.h(0)
    before = zel.to_qasm(c)
    outer = zel.Circuit(2)
    outer.append(c, [0, 1])
    copy_source = zel.Circuit(2)
    copy_source.append(outer, [0, 1])
    c.cx(0, 1)
    c.append(c, [1, 0])
    flat = outer.decompose()
    assert zel.to_qasm(flat) == before
    assert zel.to_qasm(copy_source.decompose().decompose()) == before
    # Appending a circuit to itself stores it as it was before the call.
    d = zel.Circuit(1)
    d.x(0)
    d.append(d, [0])
    d.append(d, [0])
    assert zel.to_qasm(d.decompose().decompose().decompose()).count("x q[0];") == 4
    assert zel.run(d)[0] == 1


# ---- messages ---------------------------------------------------------------------------------

BAD_UTF8 = [b"\xff", b"\xc3", b"a\xc3(", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc0\xaf"]


@pytest.mark.parametrize("label", BAD_UTF8)
@pytest.mark.parametrize(
    "build",
    [
        lambda c, label: c.probe(label),
        lambda c, label: c.barrier(label),
        lambda c, label: c.barrier([0], label),
        lambda c, label: c.append(zel.Circuit(1), [0], label),
        lambda c, label: zel.Circuit(1, label),
    ],
    ids=["probe", "barrier", "barrier_list", "append", "name"],
)
def test_labels_that_are_not_utf8_are_refused(build, label):
    c = zel.Circuit(1)
    with pytest.raises(ValueError, match=r"^zel: .* must be valid UTF-8$"):
        build(c, label)
    assert str(c) == str(zel.Circuit(1))


def test_utf8_labels_given_as_bytes_are_kept():
    c = zel.Circuit(1, "é".encode())
    c.probe("ψ→".encode())
    c.append(zel.Circuit(1), [0], b"\xe2\x82\xac")
    assert "€" in str(c) and "ψ→" in str(c)
    assert "gate block q0" in zel.to_qasm(c)  # not an identifier, so written under a safe name


def test_qasm_messages_keep_text_after_a_nul_byte():
    with pytest.raises(RuntimeError) as caught:
        zel.from_qasm("qreg q[1]; fo\0o q[0];")
    assert str(caught.value) == "qasm: 1:14: unexpected character '\\0'"


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.barrier(),
        lambda c: c.probe(),
        lambda c: c.measure_all(),
        lambda c: zel.run(c),
        lambda c: str(c),
    ],
    ids=["barrier", "probe", "measure_all", "run", "draw"],
)
def test_sizes_that_cannot_be_represented_say_so(call):
    c = zel.Circuit(2**64 - 1)
    with pytest.raises(ValueError, match=r"^zel: "):
        call(c)


# ---- comparison -------------------------------------------------------------------------------

def test_equality_of_deep_nests_and_unshared_self_appends_is_linear():
    lines = run_child(
        """
        import pickle
        def nest(depth, leaf):
            c = zel.Circuit(1, "leaf")
            getattr(c, leaf)(0)
            for _ in range(depth):
                outer = zel.Circuit(1)
                outer.append(c, [0], "b")
                c = outer
            return c
        a = nest(100_000, "x")
        assert a == nest(100_000, "x") and a != nest(100_000, "z")
        assert a[0] == nest(100_000, "x")[0] and a[0] != nest(100_000, "z")[0]
        print("nests", flush=True)

        def self_appended(appends, angle):
            c = zel.Circuit(2)
            for i in range(1000):
                c.rz(i % 2, i)
            c.rz(1, angle)
            for _ in range(appends):
                c.append(c, [1, 0])
            return c
        # 2^60 expanded gates; the copies share no block with the original.
        c = self_appended(60, 0.5)
        assert c == self_appended(60, 0.5) and c == pickle.loads(pickle.dumps(c))
        assert c != self_appended(60, -0.5) and c[-1] != self_appended(60, -0.5)[-1]
        print("self-appends", flush=True)
        """,
        timeout=300,
    )
    assert lines[-2] == "self-appends", lines


@pytest.mark.serial  # measures how soon it reacts: alone on the machine
def test_sigint_stops_a_long_comparison():
    # A long == needs as many distinct records as it compares, so this one holds two unshared copies
    # of 1.5 million gates. One comparison takes a few hundredths of a second, shorter than the
    # ration between two looks at Python's signals, so the list compares the pair twenty times in C,
    # with no Python code between the calls: only a poll inside == can notice the signal before the
    # list's comparison ends, and the signal comes at a fifth of it.
    lines = run_child(
        """
        import os, pickle, signal, threading, time
        signal.signal(signal.SIGINT, signal.default_int_handler)
        a = zel.Circuit(4)
        for i in range(1_500_000):
            a.cx(i % 4, (i + 1) % 4)
        b = pickle.loads(pickle.dumps(a))
        left, right = [a] * 20, [b] * 20

        def timed():
            start = time.perf_counter()
            assert left == right
            return time.perf_counter() - start
        whole = min(timed() for _ in range(2))
        threading.Timer(whole / 5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        start = time.perf_counter()
        try:
            left == right
            print("completed", whole)
        except KeyboardInterrupt:
            print("interrupted", (time.perf_counter() - start) / whole)
        """,
        timeout=300,
    )
    word, ratio = lines[-2].split()
    assert word == "interrupted" and float(ratio) < 0.9, lines[-2]


def test_long_operand_lists_are_checked_in_linear_time():
    """Each of these scanned every earlier entry for a repeat: minutes at these sizes."""
    lines = run_child(
        """
        import pickle
        from zel.noise import NoiseModel
        k = 2_000_000
        sub = zel.Circuit(1)
        sub.h(0)
        sub.measure(0, k - 1)
        c = zel.Circuit(1)
        c.append(sub, [0], list(range(k)))
        try:
            c.append(sub, [0], list(range(k - 1)) + [5])
        except ValueError as e:
            print(e)
        print(NoiseModel(after_1q=0.1).apply(c).n_clbits)

        n = 1 << 20
        wide = zel.Circuit(n)
        wide.barrier(list(range(n)), "all")
        wide.h(n - 1)
        print(pickle.loads(pickle.dumps(wide)) == wide)

        text = " ".join(f"Z{q}" for q in range(300_000))
        zel.Hamiltonian([(1.0, text)])
        print("parsed")
        try:
            zel.Hamiltonian([(1.0, text + " X7")])
        except ValueError as e:
            print(str(e)[:32])
        """,
        timeout=120,
    )
    assert lines[:5] == ["zel: classical bit 5 is listed more than once", "2000000", "True", "parsed",
                         "expval: qubit 7 appears twice in"], lines


# ---- faults the fuzzers met at the edges of registers and text ---------------------------------

def test_a_block_measuring_past_a_static_register_is_refused_by_every_noisy_engine():
    # The register of a static circuit holds its top-level measurements only; a block's bit past it
    # once overran the frame sampler's register.
    lines = run_child(
        """
        import warnings
        warnings.simplefilter("ignore")
        inner = zel.Circuit(2)
        inner.measure(1, 1)
        c = zel.Circuit(3)
        c.append(inner, [2, 0])
        c.x_error(2, 0.1)
        for method in ("auto", "statevector"):
            try:
                zel.sample(c, seed=1, method=method)
                print("sampled")
            except IndexError as e:
                print(e)
        """,
        timeout=120,
    )
    assert lines[:2] == ["simulate: a block uses classical bit 1, beyond the circuit's 0 classical bits"] * 2, lines


def test_a_register_no_vector_can_hold_is_a_memory_error():
    c = zel.Circuit(1, dynamic=True)
    c.measure(0, 2**63)
    with pytest.raises(MemoryError, match="out of memory"):
        zel.run(c)


@pytest.mark.parametrize("make", [
    lambda: zel.Hamiltonian([(1.5, "θ")]),
    lambda: zel.Hamiltonian({"θ": 1.0}),
    lambda: zel.expval(zel.Circuit(1), zel.Hamiltonian([(1.0, "\x01")])),
], ids=["two-byte", "dict", "control"])
def test_a_pauli_character_outside_ascii_is_named_by_its_byte(make):
    with pytest.raises(ValueError, match=r"invalid Pauli character '\\x[0-9a-f]{2}'"):
        make()


@pytest.mark.parametrize("make", [
    lambda: zel.Hamiltonian([(0.5, "\ud800")]),
    lambda: zel.Hamiltonian("\ud800"),
    lambda: zel.Parameter.__new__(zel.Parameter).__setstate__(("\ud800",)),
], ids=["term", "text", "pickled-name"])
def test_text_without_a_utf8_form_is_a_value_error(make):
    with pytest.raises(ValueError, match="must be valid text"):
        make()
