"""Folded drawings, notebook displays, and Ctrl-C during a long drawing."""
import os
import subprocess
import sys
import textwrap

import pytest

import _zelpy as zel


def wide_circuit():
    c = zel.Circuit(3)
    c.measure(0, 0)  # a classical wire too
    for k in range(12):
        c.h(k % 3)
        c.rz(k % 3, 0.5 + k)
        c.cx(k % 3, (k + 1) % 3)
    c.barrier("here")
    c.crx(0, 2, 1.25)
    c.probe("mid")
    c.cswap(2, 0, 1)
    return c


def sections(text):
    return [s.splitlines() for s in text.rstrip("\n").split("\n\n")]


ROWS = 2 * 3 + 3  # wide_circuit: three qubits and a classical wire
LABEL = len("q_2: ")


def grid(lines):
    """The wire rows of a drawing or section, without the barrier-label line above and probe lines below."""
    start = 1 if "here" in lines[0] else 0
    return lines[start:start + ROWS]


@pytest.mark.parametrize("fold", [40, 57, 80, 123, 1])
def test_folded_sections_fit_and_put_the_drawing_back_together(fold):
    c = wide_circuit()
    parts = sections(c.draw(fold=fold))
    assert len(parts) > 1
    joined = [""] * ROWS
    for k, part in enumerate(parts):
        rows = grid(part)
        assert len(rows) == ROWS and rows[1].startswith("q_0: ")
        for i, line in enumerate(rows):
            if fold >= 40:
                assert len(line) <= fold, (k, line)
            cells = line[LABEL:]
            wire = i % 2 == 1
            if k > 0:
                assert cells[0] == ("«" if wire else " ")
                cells = cells[1:]
            if k < len(parts) - 1:
                assert cells[-1] == ("»" if wire else " ")
                cells = cells[:-1]
            joined[i] += cells
    assert joined == [line[LABEL:] for line in grid(str(c).splitlines())]
    # The barrier label and the probe mark each appear once, in the section of their column.
    text = c.draw(fold=fold)
    assert text.count("here") == 1 and text.count("↑") == 1 and text.count("mid") == 1


def test_fold_defaults_and_limits():
    c = wide_circuit()
    assert c.draw(fold=0) == str(c) == c.print()  # str never folds
    assert c.draw(fold=10**6) == str(c)
    assert c.draw() == c.draw(fold=80)  # standard output is not a terminal under pytest
    small = zel.Circuit(1)
    small.h(0)
    assert small.draw(fold=5) == str(small)  # one column is never split
    with pytest.raises(ValueError, match="fold"):
        c.draw(fold=-1)
    assert zel.Circuit(0).draw(fold=10) == ""


class Printer:
    def __init__(self):
        self.texts = []

    def text(self, value):
        self.texts.append(value)


def test_notebook_displays_of_a_circuit():
    c = zel.Circuit(2)
    c.h(0)
    block = zel.Circuit(1)
    block.x(0)
    c.append(block, [1], "a<b&c>")
    html = c._repr_html_()
    assert html.startswith("<pre") and "monospace" in html and html.endswith("</pre>")
    assert "a&lt;b&amp;c&gt;" in html and "a<b" not in html
    printer = Printer()
    c._repr_pretty_(printer, False)
    assert printer.texts == [c.draw()]


def test_notebook_displays_of_a_state_list_nonzero_amplitudes_up_to_a_limit():
    small = zel.Circuit(2)
    small.x(1)
    printer = Printer()
    zel.run(small)._repr_pretty_(printer, False)
    assert printer.texts == ["State of 2 qubits, 1 nonzero amplitude of 4\n|10⟩: 1\n"]
    uniform = zel.Circuit(5)
    for q in range(5):
        uniform.h(q)
    uniform.z(0)
    state = zel.run(uniform)
    html = state._repr_html_()
    lines = html.removeprefix(html[: html.index(">") + 1]).removesuffix("</pre>").splitlines()
    assert lines[0] == "State of 5 qubits, 32 nonzero amplitudes of 32"
    assert lines[1:3] == ["|00000⟩: 0.176777", "|00001⟩: -0.176777"]
    assert len(lines) == 1 + 16 + 1 and lines[-1] == "… 16 more nonzero amplitudes not shown"



def html_lines(html):
    assert html.startswith("<pre") and html.endswith("</pre>")
    return html[html.index(">") + 1 : -len("</pre>")].splitlines()


def test_reprs_show_the_width_and_the_leading_amplitudes():
    bell = zel.Circuit(2)
    bell.h(0)
    bell.cx(0, 1)
    uniform = zel.Circuit(3)
    for q in range(3):
        uniform.h(q)
    uniform.z(0)
    cases = [
        (zel.run(bell), "<zel.State of 2 qubits: |00⟩: 0.707107, |11⟩: 0.707107>"),
        (zel.run(zel.Circuit(0)), "<zel.State of 0 qubits: |⟩: 1>"),
        # Five nonzero amplitudes or more: four, then an ellipsis without reading the rest.
        (zel.run(uniform), "<zel.State of 3 qubits: |000⟩: 0.353553, |001⟩: -0.353553, |010⟩: 0.353553, "
                           "|011⟩: -0.353553, …>"),
        (zel.run(bell, precision="single"), "<zel.SingleState of 2 qubits: |00⟩: 0.707107, |11⟩: 0.707107>"),
    ]
    for value, text in cases:
        assert repr(value) == text


def test_result_types_show_themselves_in_notebooks():
    c = zel.Circuit(2)
    c.h(0)
    c.probe("superposed")
    c.cx(0, 1)
    c.probe("entangled")
    for run in (zel.run_with_probes(c), zel.run_with_probes(c, precision="single")):
        name = type(run).__name__
        assert repr(run) == f"<zel.{name} of 2 qubits, 2 probes: 'superposed', 'entangled'>"
        printer = Printer()
        run._repr_pretty_(printer, False)
        assert printer.texts == ["2 probes: 'superposed', 'entangled'\nfinal State of 2 qubits, 2 nonzero amplitudes "
                                 "of 4\n|00⟩: 0.707107\n|11⟩: 0.707107\n"]
        assert html_lines(run._repr_html_())[0] == "2 probes: 'superposed', 'entangled'"
    single = zel.run(c, precision="single")
    assert html_lines(single._repr_html_()) == ["State of 2 qubits, 2 nonzero amplitudes of 4", "|00⟩: 0.707107",
                                                 "|11⟩: 0.707107"]


def test_a_density_matrix_shows_its_purity_and_diagonal():
    # Depolarizing a Bell pair leaves it with weight 1 - p + p/5 and the other Bell states p·4/15 each.
    p = 0.1
    c = zel.Circuit(2)
    c.h(0)
    c.cx(0, 1)
    c.depolarize2(0, 1, p)
    rho = zel.run(c, method="density_matrix")
    purity = (1 - p + p / 5) ** 2 + 3 * (4 * p / 15) ** 2
    lines = html_lines(rho._repr_html_())
    assert lines[0] == f"DensityMatrix of 2 qubits, trace 1, purity {purity:.6g}"
    assert lines[1:] == ["diagonal, 4 nonzero of 4:", "|00⟩: 0.473333", "|01⟩: 0.0266667", "|10⟩: 0.0266667",
                         "|11⟩: 0.473333"]
    printer = Printer()
    rho._repr_pretty_(printer, False)
    assert printer.texts[0].splitlines() == lines
    # A larger matrix lists 16 diagonal entries and says how many it left out.
    wide = zel.Circuit(5)
    for q in range(5):
        wide.h(q)
    lines = html_lines(zel.run(wide, method="density_matrix")._repr_html_())
    assert lines[0] == "DensityMatrix of 5 qubits, trace 1, purity 1"
    assert len(lines) == 2 + 16 + 1 and lines[-1] == "… 16 more nonzero entries not shown"

DRAW_INTERRUPTED = textwrap.dedent(
    """
    import os, signal, threading, time
    import _zelpy as zel
    signal.signal(signal.SIGINT, signal.default_int_handler)  # whatever the parent left
    c = zel.Circuit(2)
    for i in range(500_000):
        c.h(0)
        c.cx(0, 1)
    start = time.perf_counter()
    str(c)
    whole = time.perf_counter() - start
    sent = []
    def interrupt():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(whole / 3, interrupt).start()
    try:
        c.draw(fold=100)
        print("completed", whole)
    except KeyboardInterrupt:
        print("interrupted", time.perf_counter() - sent[0], whole)
    """
)


@pytest.mark.serial  # measures how soon it reacts: alone on the machine
def test_ctrl_c_stops_a_million_gate_drawing():
    result = subprocess.run([sys.executable, "-c", DRAW_INTERRUPTED], capture_output=True, text=True, timeout=300,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert result.returncode == 0, result.stderr
    word, latency, whole = result.stdout.split()
    assert word == "interrupted", result.stdout
    # A ratio to the drawing's own length, not seconds: a drawing that ignored the signal would run on
    # for two thirds of it; the poll answers within a small part (about 0.05 to 0.1 s, whatever the length).
    assert float(latency) / float(whole) < 0.25, result.stdout
