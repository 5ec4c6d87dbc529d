"""Times Zel at several thread counts and sizes beside Qiskit Aer, Qulacs and qsim at the same thread
count, and prints Zel's time at T threads over its time at 1 (with the parallel efficiency), and Zel's
time over each peer's.

The circuits are peers_bench.py's (QFT, ten random layers, five layers of h, the hardware-efficient
ansatz), plus Qiskit's random_circuit(16, depth=2000) converted with zel.qiskit.from_qiskit (about
26,000 gates; `qrand`, against Aer only). Zel runs in its exact mode, and in the fast mode's `wide`
(double) and `single` (single precision) variants. Engines take turns inside every round, so that a
busy machine slows them alike; every time is the best of --repeat rounds, and the load average is
printed beside every row.

    .venv/bin/python bench/threads_bench.py                      # 14-20 qubits, T = 1, 2, half, all
    .venv/bin/python bench/threads_bench.py --sizes 20 24 28 --repeat 2
    .venv/bin/python bench/threads_bench.py --sizes 16 --threads 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15

A peer that is not importable is skipped. 28 qubits in double precision is 4 GiB a state; each
engine's state is freed before the next one runs.
"""
import argparse
import gc
import math
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers_bench as pb  # noqa: E402

import zel  # noqa: E402
import zel.qiskit  # noqa: E402,F401

QRAND_SEED = 1234


def qiskit_random(n):
    from qiskit.circuit.random import random_circuit
    return random_circuit(n, depth=2000, seed=QRAND_SEED)


class Runs:
    """The engines' prepared runs of one circuit at one size and thread count."""

    def __init__(self, engines, names, circuit_name, n, threads):
        self.names = list(names)
        self.runs = {}
        if circuit_name == "qrand":
            qc = qiskit_random(n)
            circuit = zel.qiskit.from_qiskit(qc)
            self.gates = len(circuit)
            for mode in [m for m in pb.ZEL_MODES if m in names]:
                self.runs[mode] = (lambda c, kw: lambda: zel.run(c, **kw))(circuit, pb.ZEL_MODES[mode])
            if "aer" in names:
                from qiskit import transpile
                sim = pb.AerSimulator(method="statevector", max_parallel_threads=threads)
                aer = transpile(qc, sim)
                aer.save_statevector()
                self.runs["aer"] = lambda: sim.run(aer).result()
            self.names = [e for e in self.names if e in self.runs]
            return
        gates = dict(pb.CIRCUITS)[circuit_name](n, random.Random(n * 1000 + 7))
        self.gates = len(gates)
        for name in self.names:
            self.runs[name] = engines.prepare(name, n, gates, threads)
        if "qulacs" in self.runs:  # its OpenMP setter alone leaves it on its own default count
            go = self.runs["qulacs"]

            def qulacs_run():
                os.environ["QULACS_NUM_THREADS"] = str(threads)
                return go()
            self.runs["qulacs"] = qulacs_run

    def time(self, repeat):
        best = {name: math.inf for name in self.names}
        for _ in range(repeat):
            for name in self.names:
                if name in pb.ZEL_MODES:
                    zel.set_num_threads(self.threads)
                start = time.perf_counter()
                result = self.runs[name]()
                best[name] = min(best[name], time.perf_counter() - start)
                del result
                gc.collect()
        return best


def main():
    cores = os.cpu_count()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[14, 16, 18, 20])
    parser.add_argument("--threads", type=int, nargs="+", default=sorted({1, 2, cores // 2, cores}))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--circuits", nargs="+", default=["qrand", "qft", "rand10", "h5", "hea5"])
    parser.add_argument("--engines", nargs="+", help="only these engines (Zel's exact mode always runs)")
    args = parser.parse_args()
    threads = sorted(set(args.threads) | {1})
    engines = pb.Engines()
    names = engines.names()
    if args.engines:
        names = [e for e in names if e == "zel" or e in args.engines]
    with open("/proc/cpuinfo") as f:
        cpu = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "")
    print(f"machine: {cpu}, {cores} cpus; times in ms, best of {args.repeat}; load = 1-minute load average")
    print("T/1 = Zel's time at T threads over its time at 1 (exact mode; wide and single likewise),"
          " eff = time(1) / (T time(T)); zel/x = Zel's exact mode over peer x at the same T")
    peers = [e for e in names if e not in pb.ZEL_MODES]
    modes = [m for m in pb.ZEL_MODES if m in names]
    ratios = [(m, p) for m in ("zel", "wide") if m in modes for p in peers if p != "qsim"]
    ratios += [("single", "qsim")] if "qsim" in peers and "single" in modes else []
    header = f"{'circuit':8} {'n':>3} {'T':>3} {'gates':>6} {'load':>5} {'zel ms':>9}"
    header += "".join(f" {m + ' T/1':>10}" for m in modes) + f" {'eff':>5}"
    header += "".join(f" {a + '/' + b:>12}" for a, b in ratios)
    print(header, flush=True)
    for n in args.sizes:
        for circuit_name in args.circuits:
            if circuit_name == "qrand" and n != 16:
                continue  # the 26,000-gate circuit is measured where the issue saw the slowdown
            one = {}
            for t in threads:
                runs = Runs(engines, names, circuit_name, n, t)
                runs.threads = t
                best = runs.time(args.repeat)
                if t == 1:
                    one = best
                row = f"{circuit_name:8} {n:>3} {t:>3} {runs.gates:>6} {os.getloadavg()[0]:>5.1f} {best['zel'] * 1e3:>9.2f}"
                row += "".join(f" {best[m] / one[m]:>10.2f}" for m in modes)
                row += f" {one['zel'] / (t * best['zel']):>5.2f}"
                row += "".join(f" {best[a] / best[b]:>12.2f}" if a in best and b in best else f" {'-':>12}"
                               for a, b in ratios)
                print(row, flush=True)
                del runs
                gc.collect()
    zel.set_num_threads(1)


if __name__ == "__main__":
    main()
