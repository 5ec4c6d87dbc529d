"""Zel's mps method against Qiskit Aer's matrix_product_state method, side by side in one run.

    python bench/mps_bench.py [repeats=1] [threads=1,N] [case ...]

Cases: GHZ at 100 and 1000 qubits (no bond cap); a 1D brickwork of random two-qubit unitaries at 50 and
100 qubits, depth 10, chi = 64 and 256; the 100-qubit kicked-Ising chain (rzz(0.5) on every bond then
rx(0.8) on every qubit, 20 steps) at chi = 128; and 10^4 shots sampled
from the 100-qubit chi = 64 brickwork state. Both engines get the same bond cap and thread count (1 and
every core) and compute the same thing: the state and its magnetisation sum Z_i / n (an observable on every
qubit, so that neither engine may leave a qubit out). Each measurement runs in a child process of its own, so that the peak memory (the child's
maximum resident set, with its baseline after the imports) belongs to that case alone. Sampling times
are of the shots alone: Zel's MPS.sample on the finished state, and Aer's run with 10^4 shots less its
run without measurements. Prints the best of `repeats` times, the ratio Zel/Aer, Zel's fidelity estimate
and the load average, because the machine may be shared. `threads=` lists the thread counts to run
(default: 1 and every core).
"""
import json
import os
import resource
import subprocess
import sys
import time

CASES = {
    "ghz100": ("ghz", 100, None),
    "ghz1000": ("ghz", 1000, None),
    "brick50_chi64": ("brick", 50, 64),
    "brick50_chi256": ("brick", 50, 256),
    "brick100_chi64": ("brick", 100, 64),
    "brick100_chi256": ("brick", 100, 256),
    "ising100_chi128": ("ising", 100, 128),
    "sample100_chi64": ("sample", 100, 64),
}
SHOTS = 10_000
DEPTH = 10
STEPS = 20


def brick_unitaries(n):
    import numpy as np

    rng = np.random.default_rng(2027)
    layers = []
    for layer in range(DEPTH):
        gates = []
        for q in range(layer % 2, n - 1, 2):
            z = rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4))
            u, r = np.linalg.qr(z)
            gates.append((q, u * (np.diag(r) / abs(np.diag(r)))))
        layers.append(gates)
    return layers


def zel_case(kind, n, chi, threads, repeats):
    import zel

    zel.set_num_threads(threads)
    c = zel.Circuit(n)
    if kind == "ghz":
        c.h(0)
        for q in range(n - 1):
            c.cx(q, q + 1)
    elif kind in ("brick", "sample"):
        for gates in brick_unitaries(n):
            for q, u in gates:
                c.unitary(u, [q, q + 1])
    else:
        for _ in range(STEPS):
            for q in range(n - 1):
                c.rzz(q, q + 1, 0.5)
            for q in range(n):
                c.rx(q, 0.8)
    observable = zel.Hamiltonian([(1.0 / n, f"Z{q}") for q in range(n)])
    baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    times, value, fidelity = [], None, None
    for _ in range(repeats):
        start = time.perf_counter()
        state = zel.run(c, method="mps", max_bond_dimension=chi)
        if kind == "sample":
            start = time.perf_counter()
            bits, _ = state.sample(SHOTS, seed=1)
            value = float(bits[:, 0].mean())
        else:
            value = state.expval(observable)
        times.append(time.perf_counter() - start)
        fidelity = state.fidelity_estimate
    return min(times), value, fidelity, baseline


def aer_case(kind, n, chi, threads, repeats):
    from qiskit import QuantumCircuit
    from qiskit.quantum_info import SparsePauliOp
    from qiskit_aer import AerSimulator

    options = {"max_parallel_threads": threads, "mps_omp_threads": threads}
    if chi:
        options["matrix_product_state_max_bond_dimension"] = chi
    sim = AerSimulator(method="matrix_product_state", **options)
    qc = QuantumCircuit(n)
    if kind == "ghz":
        qc.h(0)
        for q in range(n - 1):
            qc.cx(q, q + 1)
    elif kind in ("brick", "sample"):
        for gates in brick_unitaries(n):
            for q, u in gates:
                qc.unitary(u, [q, q + 1])
    else:
        for _ in range(STEPS):
            for q in range(n - 1):
                qc.rzz(0.5, q, q + 1)
            for q in range(n):
                qc.rx(0.8, q)
    state_only = qc.copy()
    state_only.save_expectation_value(
        SparsePauliOp.from_sparse_list([("Z", [q], 1.0 / n) for q in range(n)], n), list(range(n)))
    measured = qc.copy()
    measured.measure_all()
    baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

    def timed(circuit, shots):
        start = time.perf_counter()
        result = sim.run(circuit, shots=shots).result()
        return time.perf_counter() - start, result

    times, value = [], None
    for _ in range(repeats):
        t_state, result = timed(state_only, 1)
        value = float(result.data(0)["expectation_value"])
        if kind == "sample":
            t_shots, result = timed(measured, SHOTS)
            counts = result.get_counts()
            value = sum(v for k, v in counts.items() if k[-1] == "1") / SHOTS
            times.append(max(t_shots - t_state, 0.0))
        else:
            times.append(t_state)
    return min(times), value, None, baseline


def child(engine, case, threads, repeats):
    kind, n, chi = CASES[case]
    run = zel_case if engine == "zel" else aer_case
    seconds, value, fidelity, baseline = run(kind, n, chi, threads, repeats)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"seconds": seconds, "value": value, "fidelity": fidelity, "peak_mib": peak / 1024,
                      "baseline_mib": baseline / 1024}))


def measure(engine, case, threads, repeats):
    out = subprocess.run([sys.executable, __file__, "--child", engine, case, str(threads), str(repeats)],
                         capture_output=True, text=True, timeout=3600,
                         env={**os.environ, "OMP_NUM_THREADS": str(threads)})
    if out.returncode != 0:
        raise RuntimeError(f"{engine} {case}: {out.stderr.strip()[-2000:]}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    if sys.argv[1:2] == ["--child"]:
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
        return
    args = sys.argv[1:]
    repeats = int(args.pop(0)) if args and args[0].isdigit() else 1
    cores = os.cpu_count() or 1
    thread_counts = (1, cores)
    if args and args[0].startswith("threads="):
        thread_counts = tuple(int(t) for t in args.pop(0).split("=", 1)[1].split(","))
    cases = args or list(CASES)
    print(f"load average {os.getloadavg()[0]:.1f} on {cores} cores; best of {repeats}")
    print(f"{'case':18} {'threads':>7} {'zel s':>9} {'aer s':>9} {'zel/aer':>8} {'zel MiB':>14} {'aer MiB':>14}"
          f" {'fidelity':>10}  values (zel, aer)")
    for case in cases:
        for threads in thread_counts:
            z = measure("zel", case, threads, repeats)
            a = measure("aer", case, threads, repeats)
            ratio = z["seconds"] / a["seconds"] if a["seconds"] > 0 else float("inf")
            memory = lambda r: f"{r['peak_mib']:.0f} ({r['peak_mib'] - r['baseline_mib']:+.0f})"  # noqa: E731
            print(f"{case:18} {threads:7d} {z['seconds']:9.4f} {a['seconds']:9.4f} {ratio:8.2f} {memory(z):>14}"
                  f" {memory(a):>14} {z['fidelity']:10.6f}  {z['value']:.6f}, {a['value']:.6f}", flush=True)
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
