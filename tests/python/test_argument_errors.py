"""Arguments of the wrong type or range: the message names the argument and what it takes, where the
binding library alone would say "Unable to cast ... to C++ type '?'" or list every signature."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import zel

t = zel.Parameter("t")


def rotation():
    c = zel.Circuit(1)
    c.rx(0, t)
    return c


@pytest.mark.parametrize("call, error, match", [
    (lambda: zel.expval(rotation(), "Z", params=[0.1], shots=1.5), TypeError,
     "^shots must be a non-negative integer, not float$"),
    (lambda: zel.expval(rotation(), "Z", params=[0.1], shots="5"), TypeError,
     "^shots must be a non-negative integer, not str$"),
    (lambda: zel.expval(rotation(), "Z", params=[0.1], shots=2**70), ValueError, r"^expval: shots must be less than 2\*\*64$"),
    (lambda: zel.expval(rotation(), "Z", params=[0.1], shots=0), ValueError, "^expval: shots must be at least 1$"),
    (lambda: zel.expval(rotation(), "Z", params={"t": "0.1"}), TypeError,
     "^params: the value of 't' must be a float, not str '0.1'$"),
    (lambda: zel.counts(rotation(), 10, params={t: None}), TypeError, "^params: the value of 't' must be a float, not NoneType"),
    (lambda: rotation().bind({"t": "0.1"}), TypeError, "^bind: the value of 't' must be a float, not str '0.1'$"),
    (lambda: rotation().bind(["0.1"]), TypeError, "^bind: value 0 must be a float, not str '0.1'$"),
    (lambda: rotation().bind(None), TypeError, "^bind takes a dict of parameter values or a sequence of floats, not NoneType"),
    (lambda: rotation().bind("0.1"), TypeError, "^bind takes a dict"),
    (lambda: zel.Hamiltonian({1: 1.0}), TypeError, "^a Hamiltonian term's Pauli text must be a str, not int 1$"),
    (lambda: zel.Hamiltonian({"Z": "a"}), TypeError, "^a Hamiltonian coefficient must be a float, not str 'a'$"),
    (lambda: zel.Hamiltonian([(1.0, b"Z")]), TypeError, "^a Hamiltonian term's Pauli text must be a str, not bytes"),
    (lambda: zel.Hamiltonian([1]), TypeError, r"^a Hamiltonian term must be a \(coefficient, Pauli\) pair, not int 1$"),
    (lambda: zel.Circuit(2).measure([0, 1], [0, 1]), TypeError,
     r"^expected an int \(a qubit, a classical bit or a count\), not the list \[0, 1\]; this argument takes one index"),
    (lambda: zel.Circuit(2).h((0, 1)), TypeError, r"not the tuple \(0, 1\)"),
    (lambda: zel.Circuit(3).kraus([0, 1, 2], [np.eye(8)]), ValueError, "^zel: kraus: acts on 1 or 2 qubits, got 3$"),
    (lambda: zel.Circuit(3).kraus([], [np.eye(1)]), ValueError, "^zel: kraus: acts on 1 or 2 qubits, got 0$"),
    (lambda: zel.Circuit(3).kraus([0], [np.eye(4)]), ValueError, "^kraus: each matrix must be 2x2 for 1 qubits$"),
    (lambda: zel.plot_counts([1, 2]), TypeError, "^plot_counts expects a dict of bit-string to count"),
])
def test_wrong_arguments_are_named_in_the_message(call, error, match):
    with pytest.raises(error, match=match):
        call()


SEED_TAKERS = [
    lambda seed: zel.sample(zel.Circuit(1), seed=seed),
    lambda seed: zel.sample_many(zel.Circuit(1), 2, seed=seed),
    lambda seed: zel.counts(zel.Circuit(1), 2, seed=seed),
    lambda seed: zel.run(zel.Circuit(1), seed=seed),
    lambda seed: zel.run_with_probes(zel.Circuit(1), seed=seed),
    lambda seed: zel.measure(zel.run(zel.Circuit(1)), seed=seed),
    lambda seed: zel.measure(zel.run(zel.Circuit(1), precision="single"), seed=seed),
    lambda seed: zel.expval(zel.Circuit(1), "Z", shots=1, seed=seed),
]


@pytest.mark.parametrize("seed", [-1, 2**32, 2**64, 1.0, "1", [1]])
@pytest.mark.parametrize("take", SEED_TAKERS)
def test_seeds_outside_32_bits_are_refused_with_the_range(take, seed):
    with pytest.raises(TypeError, match=r"^seed must be None or an int from 0 to 2\*\*32 - 1, not "):
        take(seed)


@pytest.mark.parametrize("take", SEED_TAKERS)
def test_every_32_bit_seed_and_none_still_work(take):
    for seed in (None, 0, 2**32 - 1, np.uint32(7), True):
        take(seed)
    assert zel.sample(zel.Circuit(1), seed=np.int64(5)) == zel.sample(zel.Circuit(1), seed=5)


MEMORY_CHILD = textwrap.dedent(
    """
    import resource, sys
    import numpy as np
    import zel

    def block_of(clbits):
        block = zel.Circuit(1)
        block.measure(0, clbits - 1)
        holder = zel.Circuit(1, dynamic=True)
        holder.append(block, [0])
        return holder[0]

    operation = block_of(2**27)  # 1 GiB of bit numbers before the tuple is made
    smaller = block_of(2**25)  # their tuple, or its ints, fail to allocate in Python
    wide = zel.Circuit(2)
    wide.measure(0, 2**28)
    calls = {
        "Operation.clbits": lambda: operation.clbits,
        "Operation.clbits tuple": lambda: smaller.clbits,
        "run": lambda: zel.run(zel.Circuit(33)),
        "run single": lambda: zel.run(zel.Circuit(34), precision="single"),
        "density matrix": lambda: zel.run(zel.Circuit(14), method="density_matrix"),
        "unitary": lambda: zel.unitary(zel.Circuit(14)),
        "sample": lambda: zel.sample(wide),
        "sample_many": lambda: zel.sample_many(wide, 100),
        "counts": lambda: zel.counts(wide, 10),
    }
    # What the library says of the values it could not allocate.
    sizes = {"run": "a state of 33 qubits needs 128 GiB",
             "run single": "a single-precision state of 34 qubits needs 128 GiB",
             "density matrix": "a density matrix of 14 qubits needs 4 GiB",
             "unitary": "the unitary of 14 qubits needs 4 GiB"}
    # Half a GiB more than the interpreter holds now: any call here needs more than that.
    with open("/proc/self/status") as status:
        held = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    limit = held + (1 << 29)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    for name in sys.argv[1:]:
        try:
            calls[name]()
        except MemoryError as error:
            message = str(error)
            assert message and "bad_alloc" not in message, (name, message)
            if name in sizes:
                assert message == f"zel: {sizes[name]}, more memory than this process can allocate", message
            print("ok", name, message, flush=True)
        else:
            raise AssertionError(name + " did not run out of memory")
    """
)


@pytest.mark.parametrize("name", ["Operation.clbits", "Operation.clbits tuple", "run", "run single", "density matrix", "unitary", "sample",
                                  "sample_many", "counts"])
def test_exhausted_memory_is_a_memory_error_with_a_message(name):
    result = subprocess.run([sys.executable, "-c", MEMORY_CHILD, name], capture_output=True, text=True, timeout=300,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), "ZEL_NUM_THREADS": "1"})
    assert result.returncode == 0, f"status {result.returncode}\n{result.stdout[-2000:]}\n{result.stderr[-2000:]}"
