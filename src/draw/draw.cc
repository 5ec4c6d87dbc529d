#include "draw/draw.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <span>
#include <stdexcept>
#include <utility>

#include "circuit/channel.h"
#include "circuit/pi_fraction.h"
#include "draw/columns.h"
#include "draw/format.h"

namespace zel {
namespace {

// Writes code points into a line of cells, padding with blanks; later writes overwrite earlier ones.
void write_cells(std::vector<std::string>& cells, std::uint64_t start, const std::vector<std::string>& points) {
    if (cells.size() < start + points.size()) cells.resize(start + points.size(), " ");
    for (std::size_t k = 0; k < points.size(); ++k) cells[start + k] = points[k];
}

std::string join_line(const std::vector<std::string>& cells) {
    std::string line;
    for (const std::string& cell : cells) line += cell;
    return line + "\n";
}

class Drawing {
  public:
    Drawing(const Circuit& circuit, const DrawOptions& options)
        : n_(circuit.n_qubits), has_classical_(circuit.n_clbits > 0), rows_(has_classical_ ? 2 * n_ + 3 : 2 * n_ + 1),
          poll_(options.poll) {
        const std::uint64_t lq = ("q_" + std::to_string(n_ - 1) + ":").size();
        const std::string classical = "c: " + std::to_string(circuit.n_clbits) + "/";
        label_width_ = lq + 1;
        if (has_classical_ && classical.size() > lq + 1) label_width_ = classical.size();
        row_labels_.assign(rows_, std::string(label_width_, ' '));
        for (std::uint64_t q = 0; q < n_; ++q) {
            std::string label = "q_" + std::to_string(q) + ":";
            label.resize(label_width_, ' ');
            row_labels_[2 * q + 1] = label;
        }
        if (has_classical_) row_labels_[2 * n_ + 1] = std::string(label_width_ - classical.size(), ' ') + classical;
        starts_.push_back(label_width_);

        // Growing the cells by doubling would move them all at once, unpolled; the pages of one
        // reservation are touched a column at a time instead.
        const std::uint64_t columns = std::max<std::uint64_t>(circuit.nodes.size(), 1);
        if (columns <= cells_.max_size() / rows_) cells_.reserve(columns * rows_);
        if (circuit.nodes.empty()) add_column(wire_column(n_), 5);
        for (const Node& node : circuit.nodes) {
            tick();
            add_gate(node.gate);
        }
    }

    std::string text(std::uint64_t fold) const {
        const std::vector<std::size_t> breaks = section_breaks(fold);
        if (breaks.size() == 2) return section(0, breaks[1], false, false);  // no copy of a long drawing
        std::string out;
        for (std::size_t k = 0; k + 1 < breaks.size(); ++k) {
            if (k != 0) out += '\n';
            out += section(breaks[k], breaks[k + 1], k != 0, k + 2 < breaks.size());
        }
        return out;
    }

  private:
    // A drawing of a million gates takes seconds; the host's interrupt check runs this often.
    static constexpr std::uint64_t kColumnsPerPoll = 1024;

    // Counts units of work (a column added, or a column written into a row) between polls.
    void tick() const {
        if (++work_ % kColumnsPerPoll == 0 && poll_) poll_();
    }

    // A wire row, where the continuation marks go.
    bool is_wire_row(std::uint64_t i) const { return (i % 2 == 1 && i < 2 * n_) || (has_classical_ && i == 2 * n_ + 1); }

    // Column indices where sections begin, then the column count. Every section holds at least one
    // column, and as many as fit in `fold` cells with the row labels and the marks; 0 never folds.
    std::vector<std::size_t> section_breaks(std::uint64_t fold) const {
        std::vector<std::size_t> breaks{0};
        if (fold != 0) {
            std::uint64_t used = label_width_;
            for (std::size_t c = 0; c < widths_.size(); ++c) {
                // One cell for the closing mark unless this is the last column.
                const std::uint64_t mark = c + 1 < widths_.size() ? 1 : 0;
                if (c != breaks.back() && used + widths_[c] + mark > fold) {
                    breaks.push_back(c);
                    used = label_width_ + 1;
                }
                used += widths_[c];
            }
        }
        breaks.push_back(widths_.size());
        return breaks;
    }

    using Marks = std::vector<std::pair<std::uint64_t, std::string>>;

    // The marks at cells [from, to): marks are added in column order, so a section finds its own
    // without looking at the others'.
    static std::span<const Marks::value_type> marks_between(const Marks& marks, std::uint64_t from, std::uint64_t to) {
        auto below = [](const Marks::value_type& mark, std::uint64_t cell) { return mark.first < cell; };
        const auto first = std::lower_bound(marks.begin(), marks.end(), from, below);
        const auto last = std::lower_bound(first, marks.end(), to, below);
        return {first, last};
    }

    // Columns [begin, end) under the row labels, with the barrier labels and probe marks that fall there.
    std::string section(std::size_t begin, std::size_t end, bool continued, bool continues) const {
        std::string out;
        // Marks were placed at absolute cells; here they move to the section's own.
        const std::uint64_t from = starts_[begin];
        const std::uint64_t to = starts_[end];
        const std::uint64_t shift = label_width_ + (continued ? 1 : 0);
        auto local = [&](std::uint64_t position) { return position - from + shift; };
        std::vector<std::string> cells;
        for (const auto& [position, label] : marks_between(barrier_labels_, from, to)) {
            if (cells.size() < local(position)) cells.resize(local(position), " ");
            write_cells(cells, local(position), split_code_points(label));
        }
        if (!cells.empty()) out += join_line(cells);
        for (std::uint64_t i = 0; i < rows_; ++i) {
            out += row_labels_[i];
            if (continued) out += is_wire_row(i) ? "«" : " ";
            for (std::size_t c = begin; c < end; ++c) {
                tick();
                out += cells_[c * rows_ + i];
            }
            if (continues) out += is_wire_row(i) ? "»" : " ";
            out += '\n';
        }
        std::vector<std::string> markers;
        std::vector<std::string> labels;
        bool any_probe = false;
        for (const auto& [position, label] : marks_between(probe_marks_, from, to)) {
            any_probe = true;
            const std::uint64_t at = local(position);
            if (markers.size() < at + 1) markers.resize(at + 1, " ");
            markers[at] = "↑";
            const std::vector<std::string> points = split_code_points(label);
            if (points.empty()) continue;
            const std::uint64_t left = (points.size() - 1) / 2;
            write_cells(labels, at >= left ? at - left : 0, points);
        }
        if (any_probe) {
            out += join_line(markers);
            out += join_line(labels);
        }
        return out;
    }

    void store(Column&& column) {
        for (std::string& cell : column) cells_.push_back(std::move(cell));
    }

    void add_column(Column column, std::uint64_t width) {
        if (has_classical_) {
            std::string wire;
            for (std::uint64_t i = 0; i < width; ++i) wire += "═";
            column.push_back(std::move(wire));
            column.push_back(std::string(width, ' '));
        }
        store(std::move(column));
        widths_.push_back(width);
        starts_.push_back(starts_.back() + width);
    }

    std::uint64_t next_position() const { return starts_.back(); }

    // A column as wide as the name under its mark, so that annotations side by side stay apart.
    void add_annotation(const std::string& name) {
        probe_marks_.emplace_back(next_position() + (name.size() - 1) / 2, name);
        add_column(probe_column(n_, name.size() + 1), name.size() + 1);
    }

    void add_label_box(std::uint64_t q, const std::string& label) {
        add_column(label_box_column(n_, q, label), display_width(label) + 4);
    }
    // A box over the operands' span with each operand's position at its left, for gates whose
    // operands play different parts or that have no standard symbol.
    void add_operand_box(const Gate& g, const std::string& label) {
        const std::uint64_t digits = std::to_string(g.qubits.size() - 1).size();
        const std::uint64_t inner = display_width(label) + digits + 1;
        add_column(block_column(n_, g.qubits, label, inner), inner + 2);
    }
    void add_controlled_box(const Gate& g, const std::string& label) {
        add_column(controlled_box_column(n_, g.qubits[0], g.qubits[1], label), display_width(label) + 4);
    }

    // A parameter's angle is drawn as its expression, with the names.
    static std::string drawn_angle(const Gate& g, std::size_t slot) {
        if (slot < g.exprs.size() && g.exprs[slot].symbolic()) return g.exprs[slot].text();
        return format_drawing_angle(g.params[slot]);
    }
    static std::string rotation_label(GateKind kind, const Gate& g) {
        const char* axis = kind == GateKind::rx || kind == GateKind::crx   ? "x"
                           : kind == GateKind::ry || kind == GateKind::cry ? "y"
                                                                             : "z";
        return std::string("R") + axis + "(" + drawn_angle(g, 0) + ")";
    }
    // "c[0,2]=5": the bits in the order the value reads them, bit 0 of the value first.
    static std::string condition_text(const Gate& g) {
        std::string text = "c[";
        for (std::size_t i = 0; i < g.clbits.size(); ++i) text += (i ? "," : "") + std::to_string(g.clbits[i]);
        return text + "]=" + std::to_string(g.value);
    }
    static std::string u_label(const Gate& g) {
        return "U(" + drawn_angle(g, 0) + "," + drawn_angle(g, 1) + "," +
               drawn_angle(g, 2) + ")";
    }

    void add_gate(const Gate& g) {
        const auto& q = g.qubits;
        switch (g.kind) {
            case GateKind::h: return add_column(letter_box_column(n_, q[0], 'H'), 5);
            case GateKind::x: return add_column(letter_box_column(n_, q[0], 'X'), 5);
            case GateKind::y: return add_column(letter_box_column(n_, q[0], 'Y'), 5);
            case GateKind::z: return add_column(letter_box_column(n_, q[0], 'Z'), 5);
            case GateKind::s: return add_column(letter_box_column(n_, q[0], 'S'), 5);
            case GateKind::t: return add_column(letter_box_column(n_, q[0], 'T'), 5);
            case GateKind::sdg: return add_label_box(q[0], "S†");
            case GateKind::tdg: return add_label_box(q[0], "T†");
            case GateKind::rx: case GateKind::ry: case GateKind::rz: return add_label_box(q[0], rotation_label(g.kind, g));
            case GateKind::u: return add_label_box(q[0], u_label(g));
            case GateKind::ch: return add_controlled_box(g, "H");
            case GateKind::cx: return add_column(cx_column(n_, q[0], q[1]), 5);
            case GateKind::cy: return add_controlled_box(g, "Y");
            case GateKind::cz: return add_column(cz_column(n_, q[0], q[1]), 5);
            case GateKind::crx: case GateKind::cry: case GateKind::crz:
                return add_controlled_box(g, rotation_label(g.kind, g));
            case GateKind::cu: return add_controlled_box(g, u_label(g));
            case GateKind::cp: return add_controlled_box(g, "P(" + drawn_angle(g, 0) + ")");
            case GateKind::swap: return add_column(swap_column(n_, q[0], q[1]), 5);
            case GateKind::ccx: return add_column(ccx_column(n_, q[0], q[1], q[2]), 5);
            case GateKind::cswap: return add_column(cswap_column(n_, q[0], q[1], q[2]), 5);
            case GateKind::measure:
                // measure_column draws the classical rows itself.
                store(measure_column(n_, q[0], g.clbit));
                widths_.push_back(5);
                starts_.push_back(starts_.back() + 5);
                return;
            case GateKind::barrier:
                if (!g.label.empty()) barrier_labels_.emplace_back(next_position(), g.label);
                return add_column(barrier_column(n_, q), 1);
            case GateKind::reset: return add_label_box(q[0], "|0⟩");
            case GateKind::composite:
            case GateKind::if_test: {
                std::string label = g.label.empty() ? "circ" : g.label;
                if (g.kind == GateKind::if_test) label += " if " + condition_text(g);
                if (repeat_body(g).first) label += " " + std::to_string(g.value);
                const std::uint64_t k = q.size();
                const std::uint64_t digits = std::to_string(k == 0 ? 0 : k - 1).size();
                // Sized in cells, so labels beyond ASCII still fit the box exactly.
                const std::uint64_t inner = display_width(label) + digits + 1;
                return add_column(block_column(n_, q, label, inner), inner + 2);
            }
            case GateKind::probe:
                probe_marks_.emplace_back(next_position(), g.label);
                return add_column(probe_column(n_), 1);
            // Marked as probes are, named as the detector error model names them: D for the k-th detector
            // of this level, L and the index for an observable.
            case GateKind::detector:
                return add_annotation("D" + std::to_string(n_detectors_++));
            case GateKind::observable_include: return add_annotation("L" + std::to_string(g.value));
            case GateKind::sx: return add_label_box(q[0], "√X");
            case GateKind::sxdg: return add_label_box(q[0], "√X†");
            case GateKind::p: return add_label_box(q[0], "P(" + format_drawing_angle(g.params[0]) + ")");
            case GateKind::rxx: return add_operand_box(g, "Rxx(" + format_drawing_angle(g.params[0]) + ")");
            case GateKind::ryy: return add_operand_box(g, "Ryy(" + format_drawing_angle(g.params[0]) + ")");
            case GateKind::rzz: return add_operand_box(g, "Rzz(" + format_drawing_angle(g.params[0]) + ")");
            case GateKind::rzx: return add_operand_box(g, "Rzx(" + format_drawing_angle(g.params[0]) + ")");
            case GateKind::iswap: return add_operand_box(g, "iSwap");
            case GateKind::ecr: return add_operand_box(g, "ECR");
            case GateKind::csx: return add_controlled_box(g, "√X");
            case GateKind::unitary: return add_operand_box(g, "Unitary");
            case GateKind::ccz: return add_column(dots_column(n_, q), 5);
            case GateKind::mcx:
                return add_column(mcx_column(n_, std::vector<std::uint64_t>(q.begin(), q.end() - 1), q.back()), 5);
            default: break;
        }
        if (is_channel(g.kind)) add_channel(g);
    }

    // "depolarize1(0.01)"; the long parameter lists of pauli_channel_2 and kraus are left out.
    void add_channel(const Gate& g) {
        std::string label(gate_info(g.kind).name);
        if (g.kind != GateKind::pauli_channel_2 && g.kind != GateKind::kraus) {
            for (std::size_t i = 0; i < g.params.size(); ++i) {
                char text[32];
                std::snprintf(text, sizeof text, "%g", g.params[i]);
                label += (i ? "," : "(") + std::string(text);
            }
            label += ")";
        }
        if (g.qubits.size() == 1) return add_label_box(g.qubits[0], label);
        add_operand_box(g, label);
    }

    std::uint64_t n_;
    std::uint64_t n_detectors_ = 0;
    bool has_classical_;
    std::uint64_t rows_;
    std::uint64_t label_width_ = 0;
    std::vector<std::string> row_labels_;
    // Column c is cells_[c·rows_, (c+1)·rows_): one allocation instead of one per column, so that a
    // drawing of a million gates is also freed at once when Ctrl-C unwinds it.
    std::vector<std::string> cells_;
    std::vector<std::uint64_t> widths_;
    std::vector<std::uint64_t> starts_;  // the cell where each column starts, then where the drawing ends
    std::function<void()> poll_;
    mutable std::uint64_t work_ = 0;
    Marks barrier_labels_;
    Marks probe_marks_;
};

}  // namespace

std::string format_drawing_angle(double x) { return format_pi_angle(x, "π", "", 6); }

std::string draw_circuit(const Circuit& circuit) { return draw_circuit(circuit, DrawOptions{}); }

std::string draw_circuit(const Circuit& circuit, const DrawOptions& options) {
    if (circuit.n_qubits == 0) return {};
    // Two rows per qubit plus three, each row a list of cells.
    if (circuit.n_qubits > (std::vector<std::string>().max_size() - 3) / 2)
        throw std::length_error("zel: a drawing of " + std::to_string(circuit.n_qubits) +
                                " qubits is too large to be represented");
    return Drawing(circuit, options).text(options.fold);
}

}  // namespace zel
