"""Times the trajectory, frame, fusion and gradient paths under two builds of the module, alternating
runs so that a loaded machine weighs on both alike, and prints the best of each side by side.

    python bench/paired_bench.py BEFORE_PYTHONPATH [rounds]

BEFORE_PYTHONPATH holds the earlier build's `zel` package and `_zelpy` module (a build directory
and its python/ folder, joined by ':'); the after side is the module installed in this interpreter.
"""
import json
import os
import subprocess
import sys

CASES = r'''
import json, math, random, time
import numpy as np
import zel

def best(f, repeat=3):
    times = []
    for _ in range(repeat):
        t = time.perf_counter(); f(); times.append(time.perf_counter() - t)
    return min(times)

def layers(c, n, rng, depth):
    for _ in range(depth):
        for q in range(n):
            c.ry(q, rng.uniform(0, math.pi))
        for q in range(n - 1):
            c.cx(q, q + 1)

out = {}
rng = random.Random(1)
d = zel.Circuit(16, dynamic=True)
for r in range(10):
    layers(d, 16, rng, 1)
    d.measure(r % 16, r)
    d.reset(r % 16)
out["dynamic 16q, 10 measure+reset, 100 shots"] = best(lambda: zel.sample_many(d, 100, seed=1))

small = zel.Circuit(4, dynamic=True)
for r in range(30):
    layers(small, 4, rng, 1)
    small.measure(r % 4, r)
out["dynamic 4q, 30 measurements, 20000 shots (cache)"] = best(lambda: zel.sample_many(small, 20000, seed=1))

noisy = zel.Circuit(10)
layers(noisy, 10, rng, 20)
noisy.measure_all()
noisy = zel.NoiseModel(after_1q=0.001, after_2q=0.01).apply(noisy)
amp = zel.Circuit(10, dynamic=True)
amp.append(noisy, list(range(10)), list(range(10)), "")
amp.amplitude_damp(0, 0.1)
out["noisy 10q trajectories with amplitude damping, 300 shots"] = best(lambda: zel.sample_many(amp, 300, seed=1))

cliff = zel.Circuit(50)
for _ in range(20):
    for q in range(50):
        cliff.h(q)
    for q in range(49):
        cliff.cx(q, q + 1)
cliff.measure_all()
ncliff = zel.NoiseModel(after_1q=0.001, after_2q=0.01).apply(cliff)
out["noisy Clifford 50q on frames, 20000 shots"] = best(lambda: zel.sample_many(ncliff, 20000, seed=1))
# sx, sxdg, iswap and ecr are Clifford: with Pauli noise such a circuit runs on frames, not on trajectories.
kinds = zel.Circuit(16)
for _ in range(10):
    for q in range(16):
        kinds.sx(q) if q % 2 else kinds.sxdg(q)
    for q in range(0, 15, 2):
        kinds.iswap(q, q + 1)
    for q in range(1, 15, 2):
        kinds.ecr(q, q + 1)
kinds.measure_all()
nkinds = zel.NoiseModel(after_1q=0.001, after_2q=0.01).apply(kinds)
out["noisy Clifford 16q of sx/iswap/ecr, auto (" + zel.chosen_method(nkinds) + "), 2000 shots"] = best(
    lambda: zel.sample_many(nkinds, 2000, seed=1))
out["the same on state-vector trajectories, 2000 shots"] = best(
    lambda: zel.sample_many(nkinds, 2000, seed=1, method="statevector"), repeat=1)
dcliff = zel.Circuit(20, dynamic=True)
for r in range(20):
    for q in range(20):
        dcliff.h(q)
    for q in range(19):
        dcliff.cx(q, q + 1)
    dcliff.measure(r, r)
out["dynamic Clifford 20q on frames, 2000 shots"] = best(lambda: zel.sample_many(dcliff, 2000, seed=1))

static = zel.Circuit(20)
layers(static, 20, rng, 40)
out["static 20q run (fusion walk)"] = best(lambda: zel.run(static))
blocks = zel.Circuit(12)
inner = zel.Circuit(3)
layers(inner, 3, rng, 2)
for k in range(3000):
    blocks.append(inner, [k % 10, k % 10 + 1, k % 10 + 2], "")
out["static 12q, 3000 small blocks run"] = best(lambda: zel.run(blocks))

a = [zel.Parameter(f"a{i}") for i in range(40)]
var = zel.Circuit(12)
for i in range(40):
    var.ry(i % 12, a[i])
    var.cx(i % 12, (i + 1) % 12)
h = zel.Hamiltonian([(1.0, "Z" * 12)])
values = [0.1 * i for i in range(40)]
out["gradient 12q, 40 parameters"] = best(lambda: zel.gradient(var, h, values))

rho = zel.Circuit(6, dynamic=True)
layers(rho, 6, rng, 10)
for q in range(6):
    rho.depolarize1(q, 0.01)
    rho.measure(q, q)
out["density matrix 6q dynamic"] = best(lambda: zel.run(rho, method="density_matrix"))
print(json.dumps(out))
'''


def run(pythonpath):
    env = dict(os.environ)
    if pythonpath:
        env["PYTHONPATH"] = pythonpath
    else:
        env.pop("PYTHONPATH", None)
    text = subprocess.run([sys.executable, "-c", CASES], env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(text.strip().splitlines()[-1])


def main():
    before_path = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    before, after = {}, {}
    for _ in range(rounds):
        for side, path in ((before, before_path), (after, None)):
            for k, v in run(path).items():
                side[k] = min(side.get(k, v), v)
    print(f"{'case':60s} {'before':>10s} {'after':>10s} {'after/before':>13s}")
    for k in before:
        print(f"{k:60s} {before[k]:10.4f} {after[k]:10.4f} {after[k] / before[k]:13.3f}")


if __name__ == "__main__":
    main()
