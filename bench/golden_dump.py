"""Dumps the bytes of many results of random circuits over every gate kind, so that a restructuring of
the engines can be checked bit for bit against the build before it.

    python bench/golden_dump.py OUT.bin          # write the results
    python bench/golden_dump.py OUT.bin --check  # compare with an earlier dump, naming the first change

With --large, states of 14 to 20 qubits are added, where the engine shares the work between threads
(cache-blocked sweeps, small blocks for small states): dump at one thread, check at several
(ZEL_NUM_THREADS=2, 7, 15 ...) and every one must give the same bytes.
"""
import argparse
import hashlib
import math
import pickle
import random
import sys
import warnings

import numpy as np

import zel

ONE = ["h", "x", "y", "z", "s", "sdg", "t", "tdg", "sx", "sxdg"]
ONE_PARAM = {"rx": 1, "ry": 1, "rz": 1, "p": 1, "u": 3}
TWO = ["ch", "cx", "cy", "cz", "swap", "iswap", "ecr"]
TWO_PARAM = {"crx": 1, "cry": 1, "crz": 1, "cp": 1, "cu": 3, "rxx": 1, "ryy": 1, "rzz": 1, "rzx": 1}
THREE = ["ccx", "cswap", "ccz"]
CLIFFORD_ONE = ["h", "x", "y", "z", "s", "sdg", "sx", "sxdg"]
CLIFFORD_TWO = ["cx", "cy", "cz", "swap", "iswap", "ecr"]


def angle(rng):
    if rng.random() < 0.3:
        return rng.choice([-1, 1]) * math.pi * rng.randint(0, 8) / rng.choice([1, 2, 4])
    return rng.uniform(-7, 7)


def random_unitary(rng, k):
    g = np.random.default_rng(rng.randrange(1 << 30))
    z = g.normal(size=(2**k, 2**k)) + 1j * g.normal(size=(2**k, 2**k))
    q, r = np.linalg.qr(z)
    return q * (np.diag(r) / abs(np.diag(r)))


def add_random_gate(c, rng, n, symbols=None, clifford=False):
    kinds = CLIFFORD_ONE + CLIFFORD_TWO if clifford else ONE + list(ONE_PARAM) + TWO + list(TWO_PARAM) + THREE + ["mcx", "unitary"]
    kind = rng.choice(kinds)
    if kind in ONE or kind in ONE_PARAM:
        qs = rng.sample(range(n), 1)
    elif kind in THREE:
        if n < 3:
            return
        qs = rng.sample(range(n), 3)
    elif kind == "mcx":
        if n < 2:
            return
        qs = rng.sample(range(n), rng.randint(2, min(n, 4)))
        c.mcx(qs[:-1], qs[-1])
        return
    elif kind == "unitary":
        k = rng.randint(1, min(n, 3))
        c.unitary(random_unitary(rng, k), rng.sample(range(n), k))
        return
    else:
        if n < 2:
            return
        qs = rng.sample(range(n), 2)
    count = ONE_PARAM.get(kind, TWO_PARAM.get(kind, 0))
    params = []
    for _ in range(count):
        if symbols and rng.random() < 0.6:
            params.append(rng.choice(symbols) * rng.choice([1, -1, 0.5, 2]))
        else:
            params.append(angle(rng))
    getattr(c, kind)(*qs, *params)


def random_circuit(rng, n, gates, symbols=None, clifford=False, blocks=True):
    c = zel.Circuit(n)
    for i in range(gates):
        add_random_gate(c, rng, n, symbols, clifford)
        if blocks and i % 11 == 5:
            k = rng.randint(1, n)
            sub = random_circuit(rng, k, 4, symbols, clifford, blocks=False)
            c.append(sub, rng.sample(range(n), k), rng.choice(["", "blk"]))
        if i % 13 == 7:
            c.barrier()
    return c


def b(x):
    return np.ascontiguousarray(np.asarray(x)).tobytes()


def results():
    rng = random.Random(20270104)
    a, bb, cc = zel.Parameter("a"), zel.Parameter("b"), zel.Parameter("c")
    for i in range(250):
        n = rng.randint(1, 7)
        c = random_circuit(rng, n, rng.randint(3, 30))
        yield f"run{i}", b(zel.run(c))
        yield f"unitary{i}", b(zel.unitary(c))
        yield f"draw{i}", c.draw().encode()
        yield f"qasm{i}", zel.to_qasm(c).encode()
        yield f"qasm_exact{i}", zel.to_qasm(c, exact=True).encode()
        yield f"inverse{i}", b(zel.run(c.inverse()))
        yield f"pickle{i}", pickle.dumps(c)
        yield f"count_ops{i}", repr(sorted(c.count_ops().items())).encode()
        yield f"depth{i}", str(c.depth()).encode()
        yield f"clifford{i}", (str(zel.is_clifford(c)) + zel.chosen_method(c)).encode()
        pauli = "".join(rng.choice("IXYZ") for _ in range(n))
        yield f"expval{i}", b(zel.expval(c, pauli))
        yield f"wide{i}", b(zel.run(c, fusion="wide"))
        yield f"single{i}", b(np.asarray(zel.run(c, precision="single")))
        m = c.copy()
        m.measure_all()
        yield f"counts{i}", repr(sorted(zel.counts(m, 200, seed=i).items())).encode()
        yield f"sample_many{i}", b(zel.sample_many(m, 50, seed=i))
        if n <= 6:
            yield f"density{i}", b(zel.run(c, method="density_matrix"))
        try:
            back = zel.from_qasm(zel.to_qasm(c))
            yield f"qasm_back{i}", b(zel.run(back))
        except Exception as e:  # noqa: BLE001
            yield f"qasm_back{i}", repr(e).encode()
    for i in range(150):
        n = rng.randint(1, 6)
        c = random_circuit(rng, n, rng.randint(3, 25), symbols=[a, bb, cc])
        values = [rng.uniform(-3, 3) for _ in c.parameters]
        if not values:
            continue
        h = zel.Hamiltonian([(rng.uniform(-1, 1), "".join(rng.choice("IXYZ") for _ in range(n))) for _ in range(3)])
        yield f"grad{i}", b(zel.gradient(c, h, values))
        yield f"value_grad{i}", b(np.concatenate([[v] for v in [zel.value_and_gradient(c, h, values)[0]]] + [zel.value_and_gradient(c, h, values)[1]]))
        yield f"sym_qasm{i}", zel.to_qasm(c.bind(values)).encode()
        yield f"sym_draw{i}", c.draw().encode()
        yield f"bound_run{i}", b(zel.run(c, params=values))
        yield f"sym_inverse{i}", b(zel.run(c.inverse(), params=values))
    for i in range(100):
        n = rng.randint(2, 12)
        c = random_circuit(rng, n, rng.randint(5, 40), clifford=True)
        m = c.copy()
        m.measure_all()
        yield f"cliff_method{i}", (zel.chosen_method(m) + str(zel.is_clifford(m))).encode()
        yield f"cliff_counts{i}", repr(sorted(zel.counts(m, 300, seed=i).items())).encode()
        yield f"cliff_many{i}", b(zel.sample_many(m, 100, seed=i))
        yield f"cliff_expval{i}", b(zel.expval(c, "".join(rng.choice("IXYZ") for _ in range(n))))
        noisy = zel.NoiseModel(after_1q=0.01, after_2q=0.02, before_measure=0.01).apply(m)
        yield f"noisy_method{i}", zel.chosen_method(noisy).encode()
        yield f"noisy_many{i}", b(zel.sample_many(noisy, 100, seed=i))
        d = zel.Circuit(n, dynamic=True)
        d.append(c, list(range(n)))
        for q in range(n):
            d.measure(q, q)
        d.reset(0)
        d.x_error(1, 0.1)
        d.measure(0, n)
        yield f"dyn_method{i}", zel.chosen_method(d).encode()
        yield f"dyn_many{i}", b(zel.sample_many(d, 100, seed=i))
    for i in range(60):
        n = rng.randint(2, 6)
        c = random_circuit(rng, n, rng.randint(3, 15))
        d = zel.Circuit(n, dynamic=True)
        d.append(c, list(range(n)))
        d.depolarize1(0, 0.05)
        d.amplitude_damp(1, 0.1)
        d.measure(0, 0)
        d.reset(1)
        d.phase_damp(0, 0.2)
        for q in range(n):
            d.measure(q, q)
        yield f"dm_noisy{i}", b(zel.run(d, method="density_matrix"))
        yield f"traj_noisy{i}", b(zel.sample_many(d, 60, seed=i))
        yield f"traj_expval{i}", b(zel.expval(d, "Z" * n, shots=50, seed=i))


def large_results():
    rng = random.Random(20270105)
    for n in (14, 15, 16, 17, 18, 20):
        for i in range(3):
            c = random_circuit(rng, n, 150)
            yield f"large_run{n}_{i}", b(zel.run(c))
            yield f"large_wide{n}_{i}", b(zel.run(c, fusion="wide"))
            yield f"large_single{n}_{i}", b(np.asarray(zel.run(c, precision="single")))
            pauli = "".join(rng.choice("IXYZ") for _ in range(n))
            yield f"large_expval{n}_{i}", b(zel.expval(c, pauli))
            m = c.copy()
            m.measure_all()
            yield f"large_counts{n}_{i}", repr(sorted(zel.counts(m, 500, seed=i).items())).encode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--large", action="store_true", help="add states of 14 to 20 qubits")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    got = list(results()) + (list(large_results()) if args.large else [])
    if not args.check:
        with open(args.path, "wb") as f:
            pickle.dump(got, f)
        digest = hashlib.sha256(b"".join(v for _, v in got)).hexdigest()
        print(f"{len(got)} results, sha256 {digest}")
        return 0
    with open(args.path, "rb") as f:
        want = pickle.load(f)
    if [k for k, _ in want] != [k for k, _ in got]:
        print("the set of results changed")
        return 1
    changed = [k for (k, v), (_, w) in zip(got, want) if v != w]
    for k in changed[:20]:
        print("changed:", k)
    print(f"{len(got)} results, {len(changed)} changed")
    return 1 if changed else 0


if __name__ == "__main__":
    sys.exit(main())
