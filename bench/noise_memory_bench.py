"""Noisy counts at large shot counts in bounded memory: the rotated surface-code memory experiment.

The circuit: Stim's generator's rotated_memory_z at distance 5, 5 rounds, p = 1e-3 after every Clifford, reset
and before every measurement and round (converted by `zel_from_stim` below; Stim is used only to write the
circuit). The register holds the last round's Z checks: each Z-check ancilla's measurements write its own
classical bit (1 to 12), and every other measurement (X checks, whose outcomes are random in every round, and
the data readout, random within the code's X-stabilizer cosets) writes a scratch bit 0. So the histogram has at
most 2^13 entries and the memory that remains is the engine's. With one bit per measurement (145 bits) nearly
every shot with two or more faults is a register of its own: the histogram, not the shots, would then grow with
the shot count.
Each shot count runs `zel.counts` in its own child process and reports time, peak RSS and the number of
distinct registers.

    python bench/noise_memory_bench.py [shots ...]   (default 1e6 1e7 1e8)
"""
import json
import resource
import subprocess
import sys
import time

P = 1e-3
SKIPPED = {"QUBIT_COORDS", "SHIFT_COORDS", "DETECTOR", "OBSERVABLE_INCLUDE", "TICK"}


def zel_from_stim(circuit):
    """The gates, noise, measurements and resets of a Stim circuit, with the register described above."""
    import _zelpy as zel

    flat = circuit.flattened()
    x_checks = {t.value for op in flat if op.name == "H" for t in op.targets_copy()}
    data = {t.value for op in flat if op.name == "M" for t in op.targets_copy()}
    z_checks = sorted({t.value for op in flat if op.name == "MR" for t in op.targets_copy()} - x_checks - data)
    c = zel.Circuit(flat.num_qubits, dynamic=True)
    for op in flat:
        name = op.name
        qubits = [t.value for t in op.targets_copy()]
        args = op.gate_args_copy()
        p = args[0] if args else 0.0
        if name in SKIPPED:
            continue
        if name == "CX":
            for a, b in zip(qubits[::2], qubits[1::2]):
                c.cx(a, b)
        elif name == "DEPOLARIZE2":
            for a, b in zip(qubits[::2], qubits[1::2]):
                c.depolarize2(a, b, p)
        elif name in ("H", "X_ERROR", "DEPOLARIZE1"):
            builder = getattr(c, name.lower())
            for q in qubits:
                builder(q, p) if args else builder(q)
        elif name in ("M", "MR", "R"):
            for q in qubits:
                if name != "R":
                    bit = 1 + z_checks.index(q) if q in z_checks else 0
                    c.measure(q, bit, flip=p if args else None)
                if name != "M":
                    c.reset(q)
        else:
            raise ValueError(f"zel_from_stim: {name} is not converted")
    return c


def surface_code():
    import stim

    return zel_from_stim(stim.Circuit.generated(
        "surface_code:rotated_memory_z", distance=5, rounds=5, after_clifford_depolarization=P,
        after_reset_flip_probability=P, before_measure_flip_probability=P, before_round_data_depolarization=P))


def child(shots):
    import _zelpy as zel

    c = surface_code()
    start = time.perf_counter()
    result = zel.counts(c, shots, seed=1)
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps({"seconds": seconds, "peak_mib": peak, "distinct": len(result), "clbits": c.n_clbits,
                      "method": zel.chosen_method(c)}))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--child":
        child(int(float(sys.argv[2])))
        return
    try:
        import stim  # noqa: F401
    except ImportError:
        print("stim is not installed: it writes the circuit of this bench")
        return
    counts = [int(float(s)) for s in sys.argv[1:]] or [10**6, 10**7, 10**8]
    for shots in counts:
        out = subprocess.run([sys.executable, __file__, "--child", str(shots)], capture_output=True, text=True,
                             check=True)
        r = json.loads(out.stdout.strip().splitlines()[-1])
        print(f"shots={shots:>11}  {r['seconds']:8.1f} s  {r['seconds'] / shots * 1e6:6.2f} us/shot  "
              f"peak {r['peak_mib']:6.0f} MiB  distinct registers {r['distinct']:>8}  "
              f"({r['clbits']} bits, {r['method']})", flush=True)


if __name__ == "__main__":
    main()
