"""Cost of building circuits from Python, gate call by gate call.

Prints, for 10^5 builder calls (h, cx and rz in turn on 8 qubits), the wall and CPU time of the
calls, of the same loop with no call (the interpreter's share), and of as many calls of a binding
that does nothing but return (the binding layer's share). The best of several repeats is shown,
since a loaded machine only ever adds time.

    python bench/build_circuits.py [calls]
"""
import sys
import time

import _zelpy as zel


def build(calls):
    c = zel.Circuit(8)
    h, cx, rz = c.h, c.cx, c.rz
    for i in range(calls // 3):
        h(i % 8)
        cx(i % 8, (i + 1) % 8)
        rz(i % 8, 0.5)
    return c


def bare_loop(calls):
    for i in range(calls // 3):
        (i % 8)
        (i % 8, (i + 1) % 8)
        (i % 8, 0.5)


def trivial_calls(calls):
    n = zel.num_threads
    for i in range(calls // 3):
        n()
        n()
        n()


def best(work, calls, repeats=7):
    wall, cpu = [], []
    for _ in range(repeats):
        w, c = time.perf_counter(), time.process_time()
        work(calls)  # the circuit is freed inside the timing, as a script would free it
        wall.append(time.perf_counter() - w)
        cpu.append(time.process_time() - c)
    return min(wall) * 1e3, min(cpu) * 1e3


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    print(f"{calls} calls, best of 7 (ms)        wall     cpu")
    for name, work in [("builders h/cx/rz", build), ("loop without calls", bare_loop),
                       ("trivial binding calls", trivial_calls)]:
        wall, cpu = best(work, calls)
        print(f"  {name:<28} {wall:8.1f} {cpu:7.1f}")


if __name__ == "__main__":
    main()
