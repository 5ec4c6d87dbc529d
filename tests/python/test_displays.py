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
