"""Noisy counts stream their shots into the histogram: peak memory does not grow with the shot count."""
import subprocess
import sys
import textwrap

import pytest

# Wide registers with few distinct values: holding every row at once would take shots × width bytes
# (100 MB at the larger count), while the histogram stays at two entries.
CHILD = textwrap.dedent(
    """
    import resource, sys
    import _zelpy as zel

    WIDTH = 1000
    def circuit(clifford):
        c = zel.Circuit(2, dynamic=clifford)
        c.h(0) if clifford else c.ry(0, 0.3)
        c.cx(0, 1)
        c.x_error(1, 0.01)
        for k in range(WIDTH):
            c.measure(k % 2, k)
        return c

    c = circuit(sys.argv[1] == "frames")
    method = "stabilizer" if sys.argv[1] == "frames" else "statevector"
    def peak():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    small = zel.counts(c, 10_000, seed=1, method=method)
    before = peak()
    large = zel.counts(c, 100_000, seed=2, method=method)
    after = peak()
    assert sum(large.values()) == 100_000 and len(large) <= 4, len(large)
    print(before, after)
    """
)


@pytest.mark.parametrize("engine", ["frames", "trajectories"])
def test_noisy_counts_peak_memory_stays_flat_as_the_shots_grow(engine):
    out = subprocess.run([sys.executable, "-c", CHILD, engine], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    before, after = (int(v) for v in out.stdout.split())
    # Ten times the shots: 90 MB more rows than the first call if they were held at once.
    assert after - before < 32 * 2**20, (before, after)
