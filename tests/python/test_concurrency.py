"""Long calls let other Python threads run, and Ctrl-C stops them."""
import os
import random
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import _zelpy as zel
from circuits import random_circuit


def chain(n, gates):
    # Consecutive gates on different qubits never fuse, so each one is a pass over the state.
    c = zel.Circuit(n)
    for i in range(gates):
        c.h(i % n)
    return c


def count_while(action):
    """How far a Python thread counts while `action` runs on this thread, and how long it ran."""
    count = [0]
    running = threading.Event()
    stop = threading.Event()

    def counter():
        running.set()
        while not stop.is_set():
            count[0] += 1

    thread = threading.Thread(target=counter)
    thread.start()
    running.wait()
    start = time.perf_counter()
    action()
    elapsed = time.perf_counter() - start
    stop.set()
    thread.join()
    return count[0], elapsed


@pytest.mark.serial  # compares two threads' progress: alone on the machine
def test_run_lets_python_threads_progress():
    zel.set_num_threads(1)
    circuit = chain(22, 20)
    ratios = []
    # Two busy threads on a shared machine each get little more than half of a processor even when
    # neither waits for the other (GIL-free numpy work measures the same), and the load of other
    # processes varies: a fair comparison needs both counts from one quiet spell, so a few attempts
    # are allowed.
    for _ in range(5):
        during_run, elapsed = count_while(lambda: zel.run(circuit))
        during_sleep, _ = count_while(lambda: time.sleep(elapsed))
        ratios.append(during_run / during_sleep)
        if ratios[-1] >= 0.5:
            break
    assert max(ratios) >= 0.5, ratios


@pytest.mark.parametrize("threads", [1, 2])
def test_concurrent_runs_equal_serial_runs(threads):
    zel.set_num_threads(threads)
    circuits = [random_circuit(random.Random(seed), 20, 40) for seed in range(2)]
    serial = [np.asarray(zel.run(c)).tobytes() for c in circuits]
    results = [None, None]
    start = threading.Barrier(2)

    def work(i):
        start.wait()
        results[i] = np.asarray(zel.run(circuits[i])).tobytes()

    workers = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    zel.set_num_threads(1)
    assert results == serial


INTERRUPTED_RUN = textwrap.dedent(
    """
    import os, signal, threading, time
    import numpy as np
    import _zelpy as zel

    # A process started with SIGINT ignored (a background job, nohup) passes that on to its children.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    def chain(n, gates):
        c = zel.Circuit(n)
        for i in range(gates):
            c.h(i % n)
        return c

    zel.set_num_threads(2)

    def timed(action):
        start = time.perf_counter()
        action()
        return time.perf_counter() - start

    # The time of one pass over a 25-qubit state: a run of one gate (runs of gates on low qubits
    # share passes, so differences between longer runs no longer measure a pass).
    per_gate = min(timed(lambda: zel.run(chain(25, 1))) for _ in range(2))

    sent = []
    def interrupt():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(0.5, interrupt).start()
    try:
        zel.run(chain(25, 300))
        print("completed")
    except KeyboardInterrupt:
        latency = time.perf_counter() - sent[0]
        print("interrupted", latency, per_gate)

    small = zel.Circuit(2)
    small.h(0)
    small.cx(0, 1)
    print(list(zel.run(small)) == [0.7071067811865475, 0, 0, 0.7071067811865475])
    # The worker pool still serves a parallel run after the interruption.
    c = chain(17, 40)
    print(np.asarray(zel.run(c)).tobytes() == (zel.set_num_threads(1), np.asarray(zel.run(c)).tobytes())[1])
    """
)


def ignore_sigint():
    signal.signal(signal.SIGINT, signal.SIG_IGN)


@pytest.mark.serial  # measures how soon it reacts: alone on the machine
@pytest.mark.parametrize("inherited", [None, ignore_sigint], ids=["sigint-default", "sigint-ignored"])
def test_sigint_stops_a_long_run(inherited):
    result = subprocess.run([sys.executable, "-c", INTERRUPTED_RUN], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}, preexec_fn=inherited)
    assert result.returncode == 0, result.stderr
    outcome, small_ok, pool_ok = result.stdout.split("\n")[:3]
    word, latency, per_gate = outcome.split()
    assert word == "interrupted"
    # Counted in passes over the state rather than seconds: the run stops within a few gates of the
    # signal, while the whole run would have taken 300.
    assert float(latency) / float(per_gate) < 20, outcome
    assert small_ok == "True" and pool_ok == "True"


@pytest.mark.serial  # measures how soon it reacts: alone on the machine
def test_signal_handlers_that_raise_their_own_exception():
    script = textwrap.dedent(
        """
        import os, signal, threading
        import _zelpy as zel

        class Stop(Exception):
            pass

        def handler(signum, frame):
            raise Stop("by handler")

        signal.signal(signal.SIGINT, handler)
        c = zel.Circuit(22)
        for i in range(2000):
            c.h(i % 22)
        threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        try:
            zel.run(c)
            print("completed")
        except Stop as e:
            print("stopped", e)
        """
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert result.stdout.strip() == "stopped by handler", result.stderr


INTERRUPTED_SWEEP = textwrap.dedent(
    """
    import os, signal, sys, threading, time
    import numpy as np
    import _zelpy as zel

    threads, kind = int(sys.argv[1]), sys.argv[2]
    zel.set_num_threads(threads)
    t = zel.Parameter("t")
    c = zel.Circuit(8)
    for i in range(400):
        c.rx(i % 8, t)
        c.cx(i % 8, (i + 1) % 8)
    # Each of these takes tens of seconds on one thread.
    points = np.linspace(0, 1, 40_000).reshape(-1, 1)
    sweep = {"expval": lambda: zel.expval(c, "Z" * 8, params=points),
             "run": lambda: zel.run(c, params=points),
             "gradient": lambda: zel.gradient(c, "Z" * 8, points)}[kind]
    sent = []
    def interrupt():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(0.5, interrupt).start()
    try:
        sweep()
        print("completed")
    except KeyboardInterrupt:
        latency = time.perf_counter() - sent[0]
        # A worker still on the sweep would spend about a second of processor time in this second.
        cpu = time.process_time()
        time.sleep(1.0)
        print("interrupted", latency, time.process_time() - cpu)
    few = points[:50]
    zel.set_num_threads(threads)
    again = zel.expval(c, "Z" * 8, params=few)
    zel.set_num_threads(1)
    print(again.tobytes() == zel.expval(c, "Z" * 8, params=few).tobytes())
    """
)


@pytest.mark.parametrize("kind", ["expval", "run", "gradient"])
@pytest.mark.parametrize("threads", [1, 2, 4])
def test_sigint_stops_a_threaded_sweep_and_its_workers(kind, threads):
    result = subprocess.run([sys.executable, "-c", INTERRUPTED_SWEEP, str(threads), kind], capture_output=True,
                            text=True, timeout=300, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert result.returncode == 0, result.stderr
    outcome, same = result.stdout.split("\n")[:2]
    word, latency, cpu = outcome.split()
    assert word == "interrupted"
    # Generous bounds: the whole sweep would take far longer, and a busy worker uses the whole second.
    assert float(latency) < 5, outcome
    assert float(cpu) < 0.5, outcome
    assert same == "True"
