"""PennyLane's own device test suite (shipped in the wheel, pennylane/devices/tests) on zel.qubit,
analytic and at 10^4 shots: no failures, and no test skipped that lightning.qubit runs. Each run is a
child pytest with two workers; skipped without PennyLane (and the comparison without lightning)."""
import importlib.util
import pathlib
import re
import subprocess
import sys

import pytest

qml = pytest.importorskip("pennylane")
pytest.importorskip("pytest_mock")
pytest.importorskip("flaky")

pytestmark = pytest.mark.serial  # the child runs take two workers of their own

SUITE = pathlib.Path(qml.__file__).parent / "devices" / "tests"


def run_suite(device, shots):
    args = [sys.executable, "-m", "pytest", str(SUITE), f"--device={device}", "--no-flaky-report", "-q",
            "-p", "no:cacheprovider", "-p", "no:warnings", "-rfEs", "-n", "2"]
    if shots:
        args.append(f"--shots={shots}")
    out = subprocess.run(args, capture_output=True, text=True, timeout=900).stdout
    skipped = {re.sub(r"\[\d+\] ", "", line) for line in out.splitlines() if line.startswith("SKIPPED")}
    failed = [line for line in out.splitlines() if line.startswith(("FAILED", "ERROR"))]
    return out.splitlines()[-1], failed, skipped


@pytest.mark.parametrize("shots", [None, 10_000], ids=["analytic", "shots"])
def test_the_device_suite_passes_and_skips_no_more_than_lightning(shots):
    summary, failed, skipped = run_suite("zel.qubit", shots)
    assert not failed and " passed" in summary, summary
    if importlib.util.find_spec("pennylane_lightning") is None:
        pytest.skip("lightning.qubit is not installed: no skips to compare with")
    _, _, lightning = run_suite("lightning.qubit", shots)
    assert skipped <= lightning, sorted(skipped - lightning)
