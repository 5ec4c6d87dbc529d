"""zel.qec: collection on executors, sinter's Sampler interface, statistics files and threshold plots."""
import concurrent.futures
import multiprocessing
import subprocess
import sys

import numpy as np
import pytest

stim = pytest.importorskip("stim")
pymatching = pytest.importorskip("pymatching")

import zel.qec  # noqa: E402

SHOTS = 20_000
CASES = [(d, p) for d in (3, 5) for p in (1e-3, 5e-3)]


def memory(d, p):
    return stim.Circuit.generated("surface_code:rotated_memory_z", distance=d, rounds=d,
                                  after_clifford_depolarization=p, before_round_data_depolarization=p,
                                  before_measure_flip_probability=p, after_reset_flip_probability=p)


def tasks():
    return [zel.qec.Task(memory(d, p), {"d": d, "p": p}) for d, p in CASES]


@pytest.fixture(scope="module")
def stim_errors():
    """Logical errors of Stim's sampler and PyMatching on Stim's model, SHOTS shots per case."""
    result = {}
    for d, p in CASES:
        c = memory(d, p)
        matching = pymatching.Matching.from_detector_error_model(c.detector_error_model(decompose_errors=True))
        det, obs = c.compile_detector_sampler(seed=17).sample(SHOTS, separate_observables=True)
        result[(d, p)] = int(np.count_nonzero((matching.decode_batch(det) != obs).any(axis=1)))
    return result


def assert_agree(stats, stim_errors):
    assert sorted((s.json_metadata["d"], s.json_metadata["p"]) for s in stats) == sorted(CASES)
    for s in stats:
        assert s.shots == SHOTS and s.discards == 0
        theirs = stim_errors[(s.json_metadata["d"], s.json_metadata["p"])]
        rate = (s.errors + theirs) / (2 * SHOTS)
        # Two binomial counts of one rate differ by more than 5 standard errors with odds below 1e-6.
        assert abs(s.errors - theirs) <= 5 * np.sqrt(2 * SHOTS * rate * (1 - rate)) + 2, (s, theirs)
    by_case = {(s.json_metadata["d"], s.json_metadata["p"]): s.errors for s in stats}
    assert by_case[(5, 1e-3)] < by_case[(3, 1e-3)] < by_case[(3, 5e-3)]  # below threshold, distance helps


def test_collect_on_a_process_pool_agrees_with_stim_and_pymatching(stim_errors, tmp_path):
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("forkserver")) as pool:
        stats = zel.qec.collect(tasks(), ["pymatching"], max_shots=SHOTS, executor=pool, progress=False, seed=3,
                                save_resume_filepath=tmp_path / "stats.csv")
    assert_agree(stats, stim_errors)
    # The same seed gives the same statistics whatever the executor and the order batches come back in.
    with concurrent.futures.ThreadPoolExecutor(3) as threads:
        again = zel.qec.collect(tasks(), ["pymatching"], max_shots=SHOTS, executor=threads, progress=False, seed=3)
    assert [(s.strong_id, s.shots, s.errors) for s in again] == [(s.strong_id, s.shots, s.errors) for s in stats]
    # sinter reads the file as the same statistics.
    sinter = pytest.importorskip("sinter")
    read = {s.strong_id: (s.shots, s.errors) for s in sinter.read_stats_from_csv_files(tmp_path / "stats.csv")}
    assert read == {s.strong_id: (s.shots, s.errors) for s in stats}


def test_collect_on_a_local_dask_cluster_agrees_with_stim_and_pymatching(stim_errors):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        stats = zel.qec.collect(tasks(), ["pymatching"], max_shots=SHOTS, executor=client.get_executor(),
                                progress=False, seed=3)
    assert_agree(stats, stim_errors)


def test_sinter_collect_samples_with_zel(stim_errors, tmp_path):
    sinter = pytest.importorskip("sinter")
    sinter_tasks = [sinter.Task(circuit=memory(d, p), json_metadata={"d": d, "p": p}) for d, p in CASES]
    # One worker and a fixed batch, so that the seeded batches are the same in every run.
    sampler = zel.qec.ZelSampler(seed=5, per_process=False, batch_size=SHOTS // 4)
    stats = sinter.collect(num_workers=1, tasks=sinter_tasks, decoders=["zel"], custom_decoders={"zel": sampler},
                           max_shots=SHOTS, save_resume_filepath=tmp_path / "sinter.csv")
    assert all(s.decoder == "zel" for s in stats)
    assert_agree(stats, stim_errors)
    # And Zel reads sinter's file.
    ours = {s.strong_id: (s.shots, s.errors) for s in zel.qec.read_stats(tmp_path / "sinter.csv")}
    assert ours == {s.strong_id: (s.shots, s.errors) for s in stats}


def test_a_rerun_with_the_same_file_continues_where_it_stopped(tmp_path):
    path = tmp_path / "resume.csv"
    small = [zel.qec.Task(memory(3, 5e-3), {"d": 3})]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        first = zel.qec.collect(small, ["pymatching"], max_shots=3000, executor=pool, progress=False, seed=1,
                                save_resume_filepath=path, batch_size=1000)
        text = path.read_text()
        # A finished task submits nothing: the file stays as it was.
        same = zel.qec.collect(small, ["pymatching"], max_shots=3000, executor=pool, progress=False, seed=1,
                               save_resume_filepath=path, batch_size=1000)
        assert path.read_text() == text and [(s.shots, s.errors) for s in same] == [(s.shots, s.errors) for s in first]
        more = zel.qec.collect(small, ["pymatching"], max_shots=8000, executor=pool, progress=False, seed=1,
                               save_resume_filepath=path, batch_size=1000)
        fresh = zel.qec.collect(small, ["pymatching"], max_shots=8000, executor=pool, progress=False, seed=1,
                                batch_size=1000)
    assert path.read_text().startswith(text)
    assert first[0].shots == 3000 and more[0].shots == 8000
    # The continued run drew new shots, the same ones a single run draws.
    assert more[0].errors == fresh[0].errors
    assert sum(s.shots for s in zel.qec.read_stats(path)) == 8000


def test_the_error_budget_stops_sampling():
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        [stats] = zel.qec.collect([zel.qec.Task(memory(3, 2e-2))], ["pymatching"], max_shots=10**7, max_errors=50,
                                  executor=pool, progress=False, seed=2, batch_size=500)
    # One worker has at most two batches in flight when the budget is reached.
    assert 50 <= stats.errors and stats.shots <= 10**7 and stats.errors < 50 + 2 * 500


def test_tasks_take_programs_and_text_and_refuse_the_rest():
    program = zel.from_stim_text(str(memory(3, 1e-3)))
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        a, b = zel.qec.collect([zel.qec.Task(program), zel.qec.Task(str(memory(3, 1e-3)))], ["pymatching"],
                               max_shots=500, executor=pool, progress=False, seed=4)
        assert a.shots == b.shots == 500
        with pytest.raises(TypeError, match="a task's circuit must be"):
            zel.qec.collect([zel.qec.Task(42)], ["pymatching"], max_shots=10, executor=pool, progress=False)
        with pytest.raises(ValueError, match="unknown decoder 'nope'"):
            zel.qec.collect([zel.qec.Task(program)], ["nope"], max_shots=10, executor=pool, progress=False)


def test_plot_error_rates_draws_one_curve_per_distance(tmp_path):
    pytest.importorskip("matplotlib")
    import matplotlib
    matplotlib.use("Agg")
    stats = [zel.qec.TaskStats("a", "pymatching", {"d": d, "p": p}, shots=1000, errors=e)
             for d, p, e in [(3, 1e-3, 2), (3, 5e-3, 40), (5, 1e-3, 1), (5, 5e-3, 30), (7, 1e-3, 0)]]
    ax = zel.qec.plot_error_rates(stats)
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    assert labels == ["d=3", "d=5", "d=7"]
    assert ax.get_xscale() == ax.get_yscale() == "log"
    ax.figure.savefig(tmp_path / "threshold.png")


REPETITION = """
R 0 1 2 3 4
X_ERROR(0.05) 0 2 4
CX 0 1 2 3
CX 2 1 4 3
MR 1 3
DETECTOR rec[-2]
DETECTOR rec[-1]
REPEAT 2 {
    X_ERROR(0.05) 0 2 4
    CX 0 1 2 3
    CX 2 1 4 3
    MR 1 3
    DETECTOR rec[-2] rec[-4]
    DETECTOR rec[-1] rec[-3]
}
M 0 2 4
DETECTOR rec[-3] rec[-2] rec[-5]
DETECTOR rec[-2] rec[-1] rec[-4]
OBSERVABLE_INCLUDE(0) rec[-1]
"""

def test_zel_qec_imports_and_decodes_without_sinter_or_stim():
    code = ("import sys, concurrent.futures\n"
            "sys.modules['sinter'] = None\nsys.modules['stim'] = None\n"
            "import zel, zel.qec\n"
            f"text = {REPETITION!r}\n"
            "with concurrent.futures.ThreadPoolExecutor(1) as pool:\n"
            "    [s] = zel.qec.collect([zel.qec.Task(text)], ['pymatching'], max_shots=2000, executor=pool,\n"
            "                          progress=False, seed=1)\n"
            "print(s.shots, 0 < s.errors < 200)\n"
            "try:\n    zel.qec.ZelSampler\nexcept ImportError:\n    print('no sinter')\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:2] == ["2000 True", "no sinter"]


def test_the_default_executor_is_a_process_pool_and_progress_is_reported():
    seen = []
    [stats] = zel.qec.collect([zel.qec.Task(memory(3, 1e-3))], ["pymatching"], max_shots=512, seed=6,
                              progress=lambda done, total: seen.append((done, total)))
    assert stats.shots == 512
    assert seen and seen[-1] == (512, 512)
