#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The column builders of the drawing grid. Row 2q+1 is the wire of qubit q and the even rows are
// spacers, so a column of an n-qubit circuit has 2n+1 rows (measure_column adds the two classical rows).
namespace zel {

/// Row texts of one column, all of the same display width.
using Column = std::vector<std::string>;

/// Number of code points of UTF-8 text: every glyph of the drawing takes one cell.
std::uint64_t display_width(std::string_view text);

/// The code points of UTF-8 text, each with its continuation bytes.
std::vector<std::string> split_code_points(std::string_view text);

/// L cells: `centre` at cell L/2, `fill` elsewhere.
std::string make_row(std::uint64_t cells, std::string_view centre, std::string_view fill);
/// left, L-2 cells of "─" (cell L/2 is `connector` when `flag`), right.
std::string border_row(std::uint64_t cells, std::string_view left, std::string_view right, std::string_view connector,
                       bool flag);

Column wire_column(std::uint64_t n);
Column letter_box_column(std::uint64_t n, std::uint64_t q, char letter);
Column label_box_column(std::uint64_t n, std::uint64_t q, std::string_view label);
Column controlled_box_column(std::uint64_t n, std::uint64_t control, std::uint64_t target, std::string_view label);
Column cx_column(std::uint64_t n, std::uint64_t control, std::uint64_t target);
Column cz_column(std::uint64_t n, std::uint64_t a, std::uint64_t b);
Column swap_column(std::uint64_t n, std::uint64_t a, std::uint64_t b);
Column ccx_column(std::uint64_t n, std::uint64_t control1, std::uint64_t control2, std::uint64_t target);
/// Dots on every control and an X box on the target, joined by a vertical line.
Column mcx_column(std::uint64_t n, const std::vector<std::uint64_t>& controls, std::uint64_t target);
/// Dots on every operand, joined by a vertical line (a symmetric controlled phase such as ccz).
Column dots_column(std::uint64_t n, const std::vector<std::uint64_t>& qubits);
Column cswap_column(std::uint64_t n, std::uint64_t control, std::uint64_t a, std::uint64_t b);
/// 2n+3 rows: the classical wire and the clbit index row included.
Column measure_column(std::uint64_t n, std::uint64_t q, std::uint64_t clbit);
Column barrier_column(std::uint64_t n, const std::vector<std::uint64_t>& qubits);
/// A box over the operands' span, `inner_width` cells inside: operand indices at the left,
/// the label right-aligned on the middle row.
Column block_column(std::uint64_t n, const std::vector<std::uint64_t>& qubits, std::string_view label,
                    std::uint64_t inner_width);
/// `cells` of plain wire, where a probe or an annotation stands; its mark is drawn below the circuit.
Column probe_column(std::uint64_t n, std::uint64_t cells = 1);

}  // namespace zel
