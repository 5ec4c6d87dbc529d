"""Noisy state-vector sampling: Zel's trajectories side by side with Qiskit Aer's noise model, in one run.

The circuit: n qubits (default 20), 10 layers, each a random rx, ry or rz on every qubit and a brick of
cx; depolarizing noise after every gate at p = 1e-3 (Zel's depolarize1/2: p spread over the 3 or 15
non-identity Paulis; Aer's depolarizing_error with the same Pauli probabilities), then every qubit
measured. Each (simulator, thread count) runs in its own child process, so that its peak RSS is its
own; a child reports the best of `repeats` whole `counts` calls. Prints seconds per shot, peak RSS and
Zel/Aer at each thread count. Aer is optional: without it only Zel's figures are printed.

Aer runs every shot as its own trajectory (about as costly per shot at 20 shots as at 400 here), so it is
timed on `--aer-shots` shots (default: all of them) and compared per shot; the 10^4 shots of the target
take Aer hours on a small machine.

    python bench/noise_bench.py [--shots 10000] [--aer-shots N] [--qubits 20] [--threads 1 2] [--repeats 2]
"""
import argparse
import json
import math
import random
import resource
import subprocess
import sys
import time

P = 1e-3
LAYERS = 10


def program(n, layers=LAYERS, seed=11):
    rng = random.Random(seed)
    ops = []
    for layer in range(layers):
        for q in range(n):
            ops.append((rng.choice(("rx", "ry", "rz")), q, rng.uniform(0, 2 * math.pi)))
        for q in range(layer % 2, n - 1, 2):
            ops.append(("cx", q, q + 1))
    return ops


def zel_circuit(n, ops):
    import _zelpy as zel

    c = zel.Circuit(n)
    for op in ops:
        if op[0] == "cx":
            c.cx(op[1], op[2])
            c.depolarize2(op[1], op[2], P)
        else:
            getattr(c, op[0])(op[1], op[2])
            c.depolarize1(op[1], P)
    for q in range(n):
        c.measure(q, q)
    return c


def qiskit_circuit(n, ops):
    from qiskit import QuantumCircuit

    qc = QuantumCircuit(n, n)
    for op in ops:
        if op[0] == "cx":
            qc.cx(op[1], op[2])
        else:
            getattr(qc, op[0])(op[2], op[1])
    qc.measure(range(n), range(n))
    return qc


def aer_noise():
    from qiskit_aer.noise import NoiseModel, depolarizing_error

    # Aer's depolarizing_error(l) keeps the state with 1 - l and replaces it by the maximally mixed one
    # with l: each non-identity Pauli then has l/4 (l/16 on two qubits); Zel's p/3 (p/15) needs these l.
    model = NoiseModel()
    model.add_all_qubit_quantum_error(depolarizing_error(4 * P / 3, 1), ["rx", "ry", "rz"])
    model.add_all_qubit_quantum_error(depolarizing_error(16 * P / 15, 2), ["cx"])
    return model


def child(engine, threads, shots, n, repeats):
    ops = program(n)
    if engine == "zel":
        import _zelpy as zel

        zel.set_num_threads(threads)
        c = zel_circuit(n, ops)
        run = lambda: zel.counts(c, shots, seed=1)  # noqa: E731
    else:
        from qiskit_aer import AerSimulator

        qc = qiskit_circuit(n, ops)
        sim = AerSimulator(method="statevector", noise_model=aer_noise(), max_parallel_threads=threads, seed_simulator=1)
        run = lambda: sim.run(qc, shots=shots).result().get_counts()  # noqa: E731
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # KiB on Linux
    print(json.dumps({"seconds": best, "peak_mib": peak, "outcomes": len(result)}))


def measure(engine, threads, args, shots):
    out = subprocess.run(
        [sys.executable, __file__, "--child", engine, str(threads), str(shots), str(args.qubits), str(args.repeats)],
        capture_output=True, text=True, check=True,
    )
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shots", type=int, default=10_000)
    parser.add_argument("--aer-shots", type=int)
    parser.add_argument("--qubits", type=int, default=20)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--child", nargs=5)
    args = parser.parse_args()
    if args.child:
        engine, threads, shots, n, repeats = args.child
        child(engine, int(threads), int(shots), int(n), int(repeats))
        return
    try:
        import qiskit_aer  # noqa: F401

        aer = True
    except ImportError:
        aer = False
    ops = program(args.qubits)
    gates = len(ops)
    print(f"{args.qubits} qubits, {LAYERS} layers, {gates} gates each followed by depolarize p={P}, "
          f"{args.shots} shots, best of {args.repeats}")
    for threads in args.threads:
        z = measure("zel", threads, args, args.shots)
        zel_shot = z["seconds"] / args.shots
        line = f"threads={threads}  zel {zel_shot * 1e6:9.1f} us/shot  peak {z['peak_mib']:5.0f} MiB"
        if aer:
            aer_shots = args.aer_shots or args.shots
            a = measure("aer", threads, args, aer_shots)
            aer_shot = a["seconds"] / aer_shots
            line += (f"   aer ({aer_shots} shots) {aer_shot * 1e6:9.1f} us/shot  peak {a['peak_mib']:5.0f} MiB"
                     f"   zel/aer per shot = {zel_shot / aer_shot:.4f}")
        print(line, flush=True)


if __name__ == "__main__":
    main()
