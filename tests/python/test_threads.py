"""Several Python threads running circuits at once while the thread setting changes under them."""
import random
import struct
import threading

import _zelpy as zel
from circuits import random_circuit


def bits(state):
    flat = [part for a in state for part in (a.real, a.imag)]
    return struct.pack(f"{len(flat)}d", *flat)


def test_concurrent_runs_with_changing_thread_counts_match_a_serial_run():
    circuit = random_circuit(random.Random(11), 15, 60, blocks=1)
    zel.set_num_threads(1)
    reference = bits(zel.run(circuit))
    mismatches, failures = [], []

    def caller(k):
        try:
            for i in range(4):
                zel.set_num_threads(1 + (k + i) % 3)
                if bits(zel.run(circuit)) != reference:
                    mismatches.append((k, i))
        except Exception as error:  # an exception in a thread would otherwise go unnoticed
            failures.append(error)

    callers = [threading.Thread(target=caller, args=(k,)) for k in range(4)]
    try:
        for t in callers:
            t.start()
        for t in callers:
            t.join()
    finally:
        zel.set_num_threads(1)
    assert (mismatches, failures) == ([], [])
