"""Text-art drawings of circuits."""
import math

import pytest

import _zelpy as zel

PI = math.pi
Q3 = ["     ", "q_0: ", "     ", "q_1: ", "     ", "q_2: ", "     "]


def grid(labels, *columns):
    """Expected drawing: each row label followed by that row of every column."""
    return "".join(label + "".join(column[i] for column in columns) + "\n" for i, label in enumerate(labels))


def filler(n, width):
    return ["─" * width if i % 2 else " " * width for i in range(2 * n + 1)]


def drawn(n, *ops, n_clbits_from=None):
    c = zel.Circuit(n)
    for name, *args in ops:
        getattr(c, name)(*args)
    text = c.print()
    assert str(c) == text
    return text


def test_print_returns_the_text_and_writes_nothing(capsys):
    c = zel.Circuit(1)
    c.h(0)
    text = c.print()
    assert capsys.readouterr().out == ""
    assert text == str(c)
    assert zel.Circuit.print.__doc__.strip().endswith("Render the circuit as ASCII art.")


def test_zero_qubits_draw_nothing():
    c = zel.Circuit(0)
    c.barrier("b")
    c.probe("p")
    assert str(c) == ""


def test_empty_circuit_draws_plain_wires():
    assert str(zel.Circuit(2)) == grid(["     ", "q_0: ", "     ", "q_1: ", "     "], filler(2, 5))


def test_hadamard_then_cnot():
    assert drawn(2, ("h", 0), ("cx", 0, 1)) == grid(
        ["     ", "q_0: ", "     ", "q_1: ", "     "],
        ["┌───┐", "┤ H ├", "└───┘", "─────", "     "],
        ["     ", "──■──", "┌─┴─┐", "┤ X ├", "└───┘"],
    )


def test_measurement_rows():
    assert drawn(1, ("measure", 0, 0)) == grid(
        ["     ", "q_0: ", "     ", "c: 1/", "     "], ["┌───┐", "┤ M ├", "└─╥─┘", "══╩══", "  0  "])
    assert drawn(1, ("h", 0), ("measure", 0, 0)) == grid(
        ["     ", "q_0: ", "     ", "c: 1/", "     "],
        ["┌───┐", "┤ H ├", "└───┘", "═════", "     "],
        ["┌───┐", "┤ M ├", "└─╥─┘", "══╩══", "  0  "])
    # A classical label wider than the qubit labels sets the label width.
    assert drawn(1, ("measure", 0, 9)) == grid(
        ["      ", "q_0:  ", "      ", "c: 10/", "      "], ["┌───┐", "┤ M ├", "└─╥─┘", "══╩══", "  9  "])
    assert drawn(2, ("measure", 0, 12), ("measure", 1, 123456)) == grid(
        ["          ", "q_0:      ", "          ", "q_1:      ", "          ", "c: 123457/", "          "],
        ["┌───┐", "┤ M ├", "└─╥─┘", "──╫──", "  ║  ", "══╩══", " 12  "],
        ["     ", "─────", "┌───┐", "┤ M ├", "└─╥─┘", "══╩══", "12345"])


def test_eleven_qubits_widen_the_labels():
    lines = str(zel.Circuit(11)).splitlines()
    assert lines[0] == " " * 6 + " " * 5
    assert lines[7] == "q_3:  " + "─────"
    assert lines[21] == "q_10: " + "─────"


KINDS = [
    (("h", 1), ["     ", "─────", "┌───┐", "┤ H ├", "└───┘", "─────", "     "]),
    (("x", 0), ["┌───┐", "┤ X ├", "└───┘", "─────", "     ", "─────", "     "]),
    (("y", 2), ["     ", "─────", "     ", "─────", "┌───┐", "┤ Y ├", "└───┘"]),
    (("z", 1), ["     ", "─────", "┌───┐", "┤ Z ├", "└───┘", "─────", "     "]),
    (("s", 1), ["     ", "─────", "┌───┐", "┤ S ├", "└───┘", "─────", "     "]),
    (("t", 1), ["     ", "─────", "┌───┐", "┤ T ├", "└───┘", "─────", "     "]),
    (("sdg", 1), ["      ", "──────", "┌────┐", "┤ S† ├", "└────┘", "──────", "      "]),
    (("tdg", 0), ["┌────┐", "┤ T† ├", "└────┘", "──────", "      ", "──────", "      "]),
    (("rx", 1, PI / 2), [" " * 11, "─" * 11, "┌─────────┐", "┤ Rx(π/2) ├", "└─────────┘", "─" * 11, " " * 11]),
    (("ry", 0, 0.5), ["┌─────────┐", "┤ Ry(0.5) ├", "└─────────┘", "─" * 11, " " * 11, "─" * 11, " " * 11]),
    (("rz", 2, 0.0), [" " * 9, "─" * 9, " " * 9, "─" * 9, "┌───────┐", "┤ Rz(0) ├", "└───────┘"]),
    (("u", 0, PI, 0.0, PI / 2), ["┌" + "─" * 12 + "┐", "┤ U(π,0,π/2) ├", "└" + "─" * 12 + "┘", "─" * 14, " " * 14, "─" * 14, " " * 14]),
    (("ch", 0, 2), ["     ", "──■──", "  │  ", "──┼──", "┌─┴─┐", "┤ H ├", "└───┘"]),
    (("cx", 2, 0), ["┌───┐", "┤ X ├", "└─┬─┘", "──┼──", "  │  ", "──■──", "     "]),
    (("cy", 1, 0), ["┌───┐", "┤ Y ├", "└─┬─┘", "──■──", "     ", "─────", "     "]),
    (("cz", 2, 1), ["     ", "─────", "     ", "──■──", "  │  ", "──■──", "     "]),
    (("crx", 2, 0, PI), ["┌───────┐", "┤ Rx(π) ├", "└───┬───┘", "────┼────", "    │    ", "────■────", " " * 9]),
    (("cry", 0, 1, -PI / 4), [" " * 12, "──────■─────", "┌─────┴────┐", "┤ Ry(-π/4) ├", "└──────────┘", "─" * 12, " " * 12]),
    (("crz", 1, 2, 3 * PI / 4), [" " * 12, "─" * 12, " " * 12, "──────■─────", "┌─────┴────┐", "┤ Rz(3π/4) ├", "└──────────┘"]),
    (("cu", 0, 1, 1.0, 2.0, 3.0), [" " * 12, "──────■─────", "┌─────┴────┐", "┤ U(1,2,3) ├", "└──────────┘", "─" * 12, " " * 12]),
    (("cp", 0, 1, PI), ["        ", "────■───", "┌───┴──┐", "┤ P(π) ├", "└──────┘", "────────", "        "]),
    (("swap", 0, 2), ["     ", "──╳──", "  │  ", "──┼──", "  │  ", "──╳──", "     "]),
    (("ccx", 0, 2, 1), ["     ", "──■──", "┌─┴─┐", "┤ X ├", "└─┬─┘", "──■──", "     "]),
    (("ccx", 1, 2, 0), ["┌───┐", "┤ X ├", "└─┬─┘", "──■──", "  │  ", "──■──", "     "]),
    (("cswap", 1, 0, 2), ["     ", "──╳──", "  │  ", "──■──", "  │  ", "──╳──", "     "]),
    (("barrier", [0, 2]), ["░", "░", "░", "─", "░", "░", "░"]),
    (("barrier", [1]), [" ", "─", "░", "░", "░", "─", " "]),
]


@pytest.mark.parametrize("op, column", KINDS, ids=[f"{op[0]}{op[1:]}" for op, _ in KINDS])
def test_one_drawing_per_gate_kind(op, column):
    assert drawn(3, op) == grid(Q3, column)


def test_label_boxes_with_wide_labels_line_up():
    # Labels of even length put the centre one cell right of the middle; every row stays as wide.
    for op in [("cry", 0, 1, -PI / 4), ("cu", 0, 1, 1.0, 2.0, 3.0)]:
        rows = drawn(3, op).splitlines()
        assert len({len(r) for r in rows}) == 1


def test_composite_blocks():
    sub = zel.Circuit(2)
    sub.h(0)
    c = zel.Circuit(3)
    c.append(sub, [2, 0], "ab")
    assert str(c) == grid(Q3, ["┌────┐", "┤1   ├", "│    │", "┤  ab├", "│    │", "┤0   ├", "└────┘"])
    d = zel.Circuit(2)
    d.append(sub, [0, 1])
    assert str(d).splitlines()[2] == "     │  circ│"  # W = 4 + 1 + 1, 8 cells wide
    e = zel.Circuit(2)
    e.append(zel.Circuit(1), [1], "g")
    assert str(e) == grid(["     ", "q_0: ", "     ", "q_1: ", "     "], ["     ", "─────", "┌───┐", "┤0 g├", "└───┘"])


@pytest.mark.parametrize("label", ["ψ", "αβγ", "ab→c"])
def test_block_labels_beyond_ascii_keep_the_box_square(label):
    c = zel.Circuit(2)
    c.append(zel.Circuit(2), [0, 1], label)
    c.h(1)
    rows = str(c).splitlines()
    assert len({len(r) for r in rows}) == 1  # len counts code points: every row has the same width
    assert rows[2].startswith("     ┤ ") or label in rows[2]
    assert label in str(c)


def test_barrier_labels():
    text = drawn(1, ("h", 0), ("barrier", "b"))
    assert text == " " * 10 + "b\n" + grid(["     ", "q_0: ", "     "], ["┌───┐", "┤ H ├", "└───┘"], ["░", "░", "░"])
    assert "b" not in drawn(1, ("barrier", ""))
    overlapping = drawn(1, ("barrier", "long"), ("barrier", "xy"))
    assert overlapping.splitlines()[0] == " " * 5 + "lxyg"


@pytest.mark.parametrize("first, second", [("ψψψ", "αβ"), ("αβγδ", "x")])
def test_barrier_labels_are_placed_by_cells(first, second):
    c = zel.Circuit(1)
    c.barrier(first)
    c.x(0)
    c.barrier(second)
    lines = str(c).splitlines()  # decodes as UTF-8: no character is ever cut
    assert lines[0] == " " * 5 + first + " " * (5 + 1 - len(first)) + second
    grid_rows = lines[1:]
    assert lines[0].index(second) == len(grid_rows[1]) - 1  # right above the second barrier


def test_probe_marks():
    assert drawn(1, ("probe", "p")) == grid(["     ", "q_0: ", "     "], [" ", "─", " "]) + " " * 5 + "↑\n" + " " * 5 + "p\n"
    c = zel.Circuit(1)
    c.x(0)
    c.probe("abc")  # position 10
    c.x(0)
    c.probe("abcd")  # position 16
    lines = str(c).splitlines()
    assert lines[-2] == " " * 10 + "↑" + " " * 5 + "↑"
    assert lines[-1] == " " * 9 + "abc" + " " * 3 + "abcd"


def test_overlapping_and_default_probe_labels():
    c = zel.Circuit(1)
    c.probe("left")
    c.probe("xy")
    c.probe()
    lines = str(c).splitlines()
    assert lines[-2] == " " * 5 + "↑↑↑"
    assert lines[-1] == " " * 4 + "lexψ2"
    empty_label = zel.Circuit(1)
    empty_label.probe("  ")
    assert str(empty_label).splitlines()[-1] == " " * 7


def test_every_drawing_has_rows_of_one_width():
    c = zel.Circuit(4)
    c.h(0)
    c.cu(3, 1, PI / 3, PI / 5, 0.1)
    c.append(zel.Circuit(3), [3, 1, 0], "αβγ")
    c.measure(2, 7)
    c.barrier([1, 3], "β")
    c.crz(0, 3, 1e-7)
    rows = str(c).splitlines()[1:]
    assert len({len(r) for r in rows}) == 1
