"""Forked children of a process whose worker pool is running.

Each case runs in its own interpreter, and every wait is bounded, so a hang fails the test instead of
stalling the run.
"""
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent(
    """
    import os, struct, sys, time
    import _zelpy as zel

    def amplitudes(_=None):
        c = zel.Circuit(16)
        for q in range(16):
            c.u(q, 0.3 + 0.1 * q, 0.2, -0.1 * q)
        for q in range(15):
            c.cx(q, q + 1)
        c.crz(15, 0, 0.9)
        return b"".join(struct.pack("2d", a.real, a.imag) for a in zel.run(c))

    def wait_child(pid, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.05)
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        return "hung"

    zel.set_num_threads(2)
    reference = amplitudes()  # starts the pool with one worker
    """
)


def run_script(body):
    out = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(body)],
                         capture_output=True, text=True, timeout=240)
    assert out.returncode == 0, out.stderr
    return out.stdout.split()


def test_multiprocessing_fork_pool_runs_in_parallel_and_matches_the_parent():
    result = run_script(
        """
        import multiprocessing
        with multiprocessing.get_context("fork").Pool(2) as pool:
            try:
                children = pool.map_async(amplitudes, range(4)).get(timeout=60)
                print(all(child == reference for child in children))
            except multiprocessing.TimeoutError:
                print("hung")
        print(amplitudes() == reference)  # the parent's pool still serves it
        """
    )
    assert result == ["True", "True"]


@pytest.mark.parametrize(
    "child",
    [
        "sys.exit(0)",  # never touches the module; interpreter exit runs the library's destructors
        "sys.exit(0 if amplitudes() == reference and zel.num_threads() == 2 else 3)",
        "zel.set_num_threads(3); sys.exit(0 if amplitudes() == reference else 3)",
    ],
)
def test_forked_child_exits_cleanly(child):
    result = run_script(
        f"""
        pid = os.fork()
        if pid == 0:
            {child}
        print(wait_child(pid), amplitudes() == reference)
        """
    )
    assert result == ["0", "True"]
