#include "draw/draw.h"

#include <cstdio>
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
    explicit Drawing(const Circuit& circuit)
        : n_(circuit.n_qubits), has_classical_(circuit.n_clbits > 0), rows_(has_classical_ ? 2 * n_ + 3 : 2 * n_ + 1) {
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

        if (circuit.nodes.empty()) add_column(wire_column(n_), 5);
        for (const Node& node : circuit.nodes) add_gate(node.gate);
    }

    std::string text() const {
        std::string out;
        if (!barrier_labels_.empty()) {
            std::vector<std::string> cells;
            for (const auto& [position, label] : barrier_labels_) {
                if (cells.size() < position) cells.resize(position, " ");
                write_cells(cells, position, split_code_points(label));
            }
            out += join_line(cells);
        }
        for (std::uint64_t i = 0; i < rows_; ++i) {
            out += row_labels_[i];
            for (const Column& column : columns_) out += column[i];
            out += '\n';
        }
        if (!probe_marks_.empty()) {
            std::vector<std::string> markers;
            std::vector<std::string> labels;
            for (const auto& [position, label] : probe_marks_) {
                if (markers.size() < position + 1) markers.resize(position + 1, " ");
                markers[position] = "↑";
                const std::vector<std::string> points = split_code_points(label);
                if (points.empty()) continue;
                const std::uint64_t left = (points.size() - 1) / 2;
                write_cells(labels, position >= left ? position - left : 0, points);
            }
            out += join_line(markers);
            out += join_line(labels);
        }
        return out;
    }

  private:
    void add_column(Column column, std::uint64_t width) {
        if (has_classical_) {
            std::string wire;
            for (std::uint64_t i = 0; i < width; ++i) wire += "═";
            column.push_back(std::move(wire));
            column.push_back(std::string(width, ' '));
        }
        columns_.push_back(std::move(column));
        widths_.push_back(width);
    }

    std::uint64_t next_position() const {
        std::uint64_t position = label_width_;
        for (std::uint64_t w : widths_) position += w;
        return position;
    }

    void add_label_box(std::uint64_t q, const std::string& label) {
        add_column(label_box_column(n_, q, label), display_width(label) + 4);
    }
    void add_controlled_box(const Gate& g, const std::string& label) {
        add_column(controlled_box_column(n_, g.qubits[0], g.qubits[1], label), display_width(label) + 4);
    }

    static std::string rotation_label(GateKind kind, const Gate& g) {
        const char* axis = kind == GateKind::rx || kind == GateKind::crx   ? "x"
                           : kind == GateKind::ry || kind == GateKind::cry ? "y"
                                                                             : "z";
        return std::string("R") + axis + "(" + format_drawing_angle(g.params[0]) + ")";
    }
    // "c[0,2]=5": the bits in the order the value reads them, bit 0 of the value first.
    static std::string condition_text(const Gate& g) {
        std::string text = "c[";
        for (std::size_t i = 0; i < g.clbits.size(); ++i) text += (i ? "," : "") + std::to_string(g.clbits[i]);
        return text + "]=" + std::to_string(g.value);
    }
    static std::string u_label(const Gate& g) {
        return "U(" + format_drawing_angle(g.params[0]) + "," + format_drawing_angle(g.params[1]) + "," +
               format_drawing_angle(g.params[2]) + ")";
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
            case GateKind::cp: return add_controlled_box(g, "P(" + format_drawing_angle(g.params[0]) + ")");
            case GateKind::swap: return add_column(swap_column(n_, q[0], q[1]), 5);
            case GateKind::ccx: return add_column(ccx_column(n_, q[0], q[1], q[2]), 5);
            case GateKind::cswap: return add_column(cswap_column(n_, q[0], q[1], q[2]), 5);
            case GateKind::measure:
                // measure_column draws the classical rows itself.
                columns_.push_back(measure_column(n_, q[0], g.clbit));
                widths_.push_back(5);
                return;
            case GateKind::barrier:
                if (!g.label.empty()) barrier_labels_.emplace_back(next_position(), g.label);
                return add_column(barrier_column(n_, q), 1);
            case GateKind::reset: return add_label_box(q[0], "|0⟩");
            case GateKind::composite:
            case GateKind::if_test: {
                std::string label = g.label.empty() ? "circ" : g.label;
                if (g.kind == GateKind::if_test) label += " if " + condition_text(g);
                const std::uint64_t k = q.size();
                const std::uint64_t digits = std::to_string(k == 0 ? 0 : k - 1).size();
                // Sized in cells, so labels beyond ASCII still fit the box exactly.
                const std::uint64_t inner = display_width(label) + digits + 1;
                return add_column(block_column(n_, q, label, inner), inner + 2);
            }
            case GateKind::probe:
                probe_marks_.emplace_back(next_position(), g.label);
                return add_column(probe_column(n_), 1);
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
        const std::uint64_t inner = display_width(label) + 2;
        add_column(block_column(n_, g.qubits, label, inner), inner + 2);
    }

    std::uint64_t n_;
    bool has_classical_;
    std::uint64_t rows_;
    std::uint64_t label_width_ = 0;
    std::vector<std::string> row_labels_;
    std::vector<Column> columns_;
    std::vector<std::uint64_t> widths_;
    std::vector<std::pair<std::uint64_t, std::string>> barrier_labels_;
    std::vector<std::pair<std::uint64_t, std::string>> probe_marks_;
};

}  // namespace

std::string format_drawing_angle(double x) { return format_pi_angle(x, "π", "", 6); }

std::string draw_circuit(const Circuit& circuit) {
    if (circuit.n_qubits == 0) return {};
    // Two rows per qubit plus three, each row a list of cells.
    if (circuit.n_qubits > (std::vector<std::string>().max_size() - 3) / 2)
        throw std::length_error("zel: a drawing of " + std::to_string(circuit.n_qubits) +
                                " qubits is too large to be represented");
    return Drawing(circuit).text();
}

}  // namespace zel
