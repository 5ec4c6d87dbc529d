/*
 * Builds the text columns of a circuit drawing, one string per row. Most builders start from a
 * filler of plain wires and blanks and overwrite the rows their symbol touches, so vertical lines
 * go in before the dots and boxes that must cover them. The parity of a row index decides whether
 * it is a wire or a spacer. Widths are counted in cells, not bytes, because the line-drawing
 * glyphs take several bytes each in UTF-8.
 */
#include "draw/columns.h"

#include <algorithm>

namespace zel {
namespace {

std::string repeat(std::string_view piece, std::uint64_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::uint64_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Wires "─────" on odd rows, blanks on even rows.
Column filler(std::uint64_t n, std::uint64_t cells) {
    Column column(2 * n + 1);
    for (std::uint64_t i = 0; i < column.size(); ++i) column[i] = i % 2 ? repeat("─", cells) : std::string(cells, ' ');
    return column;
}

// Both ends are inclusive, and first > last draws nothing, which is what callers pass when two
// adjacent qubits leave no row between their symbols.
void crossing(Column& column, std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t i = first; i <= last; ++i) column[i] = i % 2 ? "──┼──" : "  │  ";
}

}  // namespace

std::uint64_t display_width(std::string_view text) {
    return static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Continuation bytes have the form 10xxxxxx, so counting the others counts code points:
        // "√X" is four bytes but two cells.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::vector<std::string> split_code_points(std::string_view text) {
    std::vector<std::string> points;
    for (char c : text) {
        // The emptiness check keeps back() from being called on an empty vector when the text
        // begins with a continuation byte.
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80 && !points.empty())
            points.back() += c;
        else
            points.emplace_back(1, c);
    }
    return points;
}

std::string make_row(std::uint64_t cells, std::string_view centre, std::string_view fill) {
    std::string row;
    // With an even count the centre falls right of the middle: cell 3 of 6. border_row uses the
    // same cells / 2, so connectors line up with the vertical line.
    for (std::uint64_t i = 0; i < cells; ++i) row += i == cells / 2 ? centre : fill;
    return row;
}

std::string border_row(std::uint64_t cells, std::string_view left, std::string_view right, std::string_view connector,
                       bool flag) {
    std::string row(left);
    // Writing i + 1 < cells instead of i < cells - 1 avoids unsigned wrap-around when cells is 0.
    for (std::uint64_t i = 1; i + 1 < cells; ++i) row += (flag && i == cells / 2) ? connector : "─";
    row += right;
    return row;
}

Column wire_column(std::uint64_t n) { return filler(n, 5); }

Column letter_box_column(std::uint64_t n, std::uint64_t q, char letter) {
    Column column = filler(n, 5);
    // A box on qubit q borrows the spacer rows above and below its wire, rows 2q to 2q + 2.
    column[2 * q] = "┌───┐";
    column[2 * q + 1] = std::string("┤ ") + letter + " ├";
    column[2 * q + 2] = "└───┘";
    return column;
}

Column label_box_column(std::uint64_t n, std::uint64_t q, std::string_view label) {
    const std::uint64_t d = display_width(label);
    // The four extra cells are the two borders and a blank on each side of the label, so "S†"
    // gives rows of six cells.
    Column column = filler(n, d + 4);
    column[2 * q] = "┌" + repeat("─", d + 2) + "┐";
    column[2 * q + 1] = "┤ " + std::string(label) + " ├";
    column[2 * q + 2] = "└" + repeat("─", d + 2) + "┘";
    return column;
}

Column controlled_box_column(std::uint64_t n, std::uint64_t c, std::uint64_t t, std::string_view label) {
    const std::uint64_t cells = display_width(label) + 4;
    Column column = filler(n, cells);
    column[2 * c + 1] = make_row(cells, "■", "─");
    // The border facing the control carries the connector; the other one stays plain.
    column[2 * t] = border_row(cells, "┌", "┐", "┴", c < t);
    column[2 * t + 1] = "┤ " + std::string(label) + " ├";
    column[2 * t + 2] = border_row(cells, "└", "┘", "┬", c > t);
    // The line fills only the rows strictly between the dot and the box. Control 0 and target 2
    // give rows 2 to 3, above the box at 4 to 6; control 2 and target 0 give rows 3 to 4, below
    // the box at 0 to 2.
    const std::uint64_t first = c < t ? 2 * c + 2 : 2 * t + 3;
    const std::uint64_t last = c < t ? 2 * t - 1 : 2 * c;
    for (std::uint64_t i = first; i <= last; ++i) column[i] = i % 2 ? make_row(cells, "┼", "─") : make_row(cells, "│", " ");
    return column;
}

Column cx_column(std::uint64_t n, std::uint64_t c, std::uint64_t t) {
    Column column = filler(n, 5);
    if (c < t) {
        column[2 * c + 1] = "──■──";
        // For adjacent qubits this range is empty, as the single spacer between them is already
        // the top border of the box.
        crossing(column, 2 * c + 2, 2 * t - 1);
        column[2 * t] = "┌─┴─┐";
        column[2 * t + 1] = "┤ X ├";
        column[2 * t + 2] = "└───┘";
    } else {
        column[2 * t] = "┌───┐";
        column[2 * t + 1] = "┤ X ├";
        column[2 * t + 2] = "└─┬─┘";
        crossing(column, 2 * t + 3, 2 * c);
        column[2 * c + 1] = "──■──";
    }
    return column;
}

namespace {

Column symmetric_pair(std::uint64_t n, std::uint64_t a, std::uint64_t b, const char* end) {
    Column column = filler(n, 5);
    const std::uint64_t lo = std::min(a, b);
    const std::uint64_t hi = std::max(a, b);
    column[2 * lo + 1] = end;
    column[2 * hi + 1] = end;
    // The range stops short of both end rows, so the symbols written above survive.
    crossing(column, 2 * lo + 2, 2 * hi);
    return column;
}

}  // namespace

Column cz_column(std::uint64_t n, std::uint64_t a, std::uint64_t b) { return symmetric_pair(n, a, b, "──■──"); }
Column swap_column(std::uint64_t n, std::uint64_t a, std::uint64_t b) { return symmetric_pair(n, a, b, "──╳──"); }

Column ccx_column(std::uint64_t n, std::uint64_t c1, std::uint64_t c2, std::uint64_t t) {
    Column column = filler(n, 5);
    const std::uint64_t lo = std::min({c1, c2, t});
    const std::uint64_t hi = std::max({c1, c2, t});
    // This covers the operands' own rows too, so it has to come before the dots and the box. Wires
    // in between that are not operands keep their crossing.
    crossing(column, 2 * lo + 1, 2 * hi + 1);
    column[2 * c1 + 1] = "──■──";
    column[2 * c2 + 1] = "──■──";
    // Each border gets a connector only if a control lies on that side: with controls 0 and 2 and
    // target 1, both do.
    column[2 * t] = lo < t ? "┌─┴─┐" : "┌───┐";
    column[2 * t + 1] = "┤ X ├";
    column[2 * t + 2] = t < hi ? "└─┬─┘" : "└───┘";
    return column;
}

Column mcx_column(std::uint64_t n, const std::vector<std::uint64_t>& controls, std::uint64_t t) {
    Column column = filler(n, 5);
    // Starting both bounds at the target means an empty control list still draws a plain X box.
    std::uint64_t lo = t;
    std::uint64_t hi = t;
    for (std::uint64_t c : controls) {
        lo = std::min(lo, c);
        hi = std::max(hi, c);
    }
    crossing(column, 2 * lo + 1, 2 * hi + 1);
    for (std::uint64_t c : controls) column[2 * c + 1] = "──■──";
    column[2 * t] = lo < t ? "┌─┴─┐" : "┌───┐";
    column[2 * t + 1] = "┤ X ├";
    column[2 * t + 2] = t < hi ? "└─┬─┘" : "└───┘";
    return column;
}

Column dots_column(std::uint64_t n, const std::vector<std::uint64_t>& qubits) {
    Column column = filler(n, 5);
    // The operand list must not be empty, since the iterator is dereferenced without a check.
    const std::uint64_t lo = *std::min_element(qubits.begin(), qubits.end());
    const std::uint64_t hi = *std::max_element(qubits.begin(), qubits.end());
    crossing(column, 2 * lo + 1, 2 * hi + 1);
    for (std::uint64_t q : qubits) column[2 * q + 1] = "──■──";
    return column;
}

Column cswap_column(std::uint64_t n, std::uint64_t c, std::uint64_t a, std::uint64_t b) {
    Column column = filler(n, 5);
    crossing(column, 2 * std::min({c, a, b}) + 1, 2 * std::max({c, a, b}) + 1);
    column[2 * c + 1] = "──■──";
    column[2 * a + 1] = "──╳──";
    column[2 * b + 1] = "──╳──";
    return column;
}

Column measure_column(std::uint64_t n, std::uint64_t q, std::uint64_t clbit) {
    Column column(2 * n + 3);
    for (std::uint64_t i = 0; i < column.size(); ++i) {
        if (i == 2 * q) {
            column[i] = "┌───┐";
        } else if (i == 2 * q + 1) {
            column[i] = "┤ M ├";
        } else if (i == 2 * q + 2) {
            column[i] = "└─╥─┘";
        } else if (i > 2 * q + 2 && i < 2 * n + 1) {
            column[i] = i % 2 ? "──╫──" : "  ║  ";
        } else if (i == 2 * n + 1) {
            column[i] = "══╩══";
        } else if (i == 2 * n + 2) {
            const std::string digits = std::to_string(clbit);
            // Centres the index in five cells, leaning left when the spare cells are odd in
            // number: "12" gets offset 1 and becomes " 12  ".
            const std::size_t offset = digits.size() >= 5 ? 0 : (5 - digits.size()) / 2;
            std::string row(5, ' ');
            for (std::size_t j = 0; j < digits.size() && offset + j < 5; ++j) row[offset + j] = digits[j];
            column[i] = row;
        } else {
            column[i] = i % 2 ? "─────" : "     ";
        }
    }
    return column;
}

Column barrier_column(std::uint64_t n, const std::vector<std::uint64_t>& qubits) {
    std::uint64_t lo = n - 1;
    std::uint64_t hi = 0;
    std::vector<bool> member(n, false);
    for (std::uint64_t q : qubits) {
        lo = std::min(lo, q);
        hi = std::max(hi, q);
        member[q] = true;
    }
    Column column(2 * n + 1);
    for (std::uint64_t i = 0; i < column.size(); ++i) {
        if (i % 2)
            column[i] = member[(i - 1) / 2] ? "░" : "─";
        else
            column[i] = (2 * lo <= i && i <= 2 * hi + 2) ? "░" : " ";
    }
    return column;
}

Column block_column(std::uint64_t n, const std::vector<std::uint64_t>& qubits, std::string_view label,
                    std::uint64_t inner_width) {
    const std::uint64_t w = inner_width;
    // Position of each qubit in the operand list, or -1 if it is not an operand. Order matters:
    // {3, 1} marks qubit 3 with 0 and qubit 1 with 1.
    std::vector<std::int64_t> pos(n, -1);
    std::uint64_t lo = n - 1;
    std::uint64_t hi = 0;
    for (std::size_t k = 0; k < qubits.size(); ++k) {
        pos[qubits[k]] = static_cast<std::int64_t>(k);
        lo = std::min(lo, qubits[k]);
        hi = std::max(hi, qubits[k]);
    }
    const std::vector<std::string> label_cells = split_code_points(label);
    Column column(2 * n + 1);
    for (std::uint64_t i = 0; i < column.size(); ++i) {
        if (i < 2 * lo || i > 2 * hi + 2) {
            column[i] = i % 2 ? repeat("─", w + 2) : std::string(w + 2, ' ');
        } else if (i == 2 * lo) {
            column[i] = "┌" + repeat("─", w) + "┐";
        } else if (i == 2 * hi + 2) {
            column[i] = "└" + repeat("─", w) + "┘";
        } else {
            // The inner text is laid out in cells, so labels beyond ASCII keep the box square.
            std::vector<std::string> cells(w, " ");
            // The box spans rows 2·lo to 2·hi + 2, so this is its middle. It may be a spacer (row
            // 2 for qubits 0 and 1) or a wire (row 3 for 0 to 2).
            if (i == lo + hi + 1) {
                // Right-aligns the label: six code points in eight cells start at cell 2. Taking
                // the minimum keeps the subtraction from wrapping when the label is longer than
                // the box.
                const std::uint64_t start = w - std::min<std::uint64_t>(w, label_cells.size());
                for (std::uint64_t k = 0; start + k < w; ++k) cells[start + k] = label_cells[k];
            }
            // Digits are written after the label and would overwrite it where they meet, so the
            // caller must make inner_width large enough for both.
            if (i % 2 && pos[(i - 1) / 2] >= 0) {
                const std::string digits = std::to_string(pos[(i - 1) / 2]);
                for (std::size_t k = 0; k < digits.size() && k < w; ++k) cells[k] = std::string(1, digits[k]);
            }
            std::string inner;
            for (const std::string& cell : cells) inner += cell;
            column[i] = i % 2 ? "┤" + inner + "├" : "│" + inner + "│";
        }
    }
    return column;
}

Column probe_column(std::uint64_t n, std::uint64_t cells) { return filler(n, cells); }

}  // namespace zel
