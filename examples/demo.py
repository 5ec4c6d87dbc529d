"""Zel in one page: build a circuit, draw it, simulate it, sample it and export it."""
import math

import _zelpy as zel

# A three-qubit GHZ state, prepared through a reusable composite block, plus a phase rotation.
bell = zel.Circuit(2, "bell")
bell.h(0)
bell.cx(0, 1)

circuit = zel.Circuit(3, "ghz")
circuit.append(bell, [0, 1])
circuit.cx(1, 2)
circuit.probe("ghz")
circuit.rz(2, math.pi / 4)
circuit.barrier("measure")
circuit.measure_all()

print("The circuit:")
print(circuit)

print("Final state (Dirac notation):")
print(zel.run(circuit))

probed = zel.run_with_probes(circuit)
label, state = probed.probes[0]
print(f"State captured at probe {label!r}: |000> amplitude {state[0]:.6f}, |111> amplitude {state[7]:.6f}")

print()
print("Backend chosen automatically:", zel.chosen_method(circuit))
print("Ten seeded shots:", [zel.sample(circuit, seed=s) for s in range(10)])
print("Counts of 1000 shots from one simulation (classical bit 0 rightmost):")
for bits, count in zel.counts(circuit, 1000, seed=7).items():
    print(f"  {bits}  {count:4d}  {'#' * (count // 10)}")
rows = zel.sample_many(circuit, 1000, seed=7)
print(f"The same shots as a {rows.dtype} array of shape {rows.shape}; row 0 = {rows[0].tolist()}")
print("<ZZI> =", zel.expval(circuit, "ZZI"), " <XXX> =", zel.expval(circuit, "XXX"))
print("<H> for H = 0.5 ZZI + 0.3 XXX:", zel.expval(circuit, [(0.5, "ZZI"), (0.3, "XXX")]))

clifford_only = zel.Circuit(3)
clifford_only.append(bell, [0, 1])
clifford_only.cx(1, 2)
print("Clifford part on the stabilizer backend: <XXX> =", zel.expval(clifford_only, "XXX"),
      "(method:", zel.chosen_method(clifford_only) + ")")

print()
text = zel.to_qasm(circuit)
print("Exported as OpenQASM 2.0:")
print(text)
again = zel.from_qasm(text)
same = max(abs(a - b) for a, b in zip(zel.run(again), zel.run(circuit)))
print(f"Read back: {again!r}, largest amplitude difference {same:.1e}")

# Charts need the optional extra (pip install '.[plot]'); the package `zel` adds them to the module.
try:
    import matplotlib
except ImportError:
    print("Charts skipped: pip install matplotlib to draw them.")
else:
    import os
    import tempfile

    import zel as package

    matplotlib.use("Agg")
    counts = {}
    for seed in range(200):
        bits = "".join(str(b) for b in reversed(package.sample(circuit, seed=seed)))
        counts[bits] = counts.get(bits, 0) + 1
    path = os.path.join(tempfile.gettempdir(), "zel_demo_counts.png")
    package.plot_counts(counts).figure.savefig(path)
    print(f"Counts of 200 seeded shots {dict(sorted(counts.items()))} drawn to {path}")
