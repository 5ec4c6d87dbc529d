#include "qasm/angle.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "qasm/lexical.h"

namespace zel::qasm {
namespace {

// strtod in the classic locale, whatever LC_NUMERIC the host interpreter has chosen.
double classic_strtod(const char* text, char** end) {
    static locale_t classic = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text, end, classic);
}

class AngleParser {
  public:
    AngleParser(const std::string& text, const ParamBindings* bindings) : text_(text), bindings_(bindings) {}

    double parse() {
        const double value = parse_expression();
        skip_space();
        if (pos_ != text_.size()) qasm_fail("bad angle expression: " + text_);
        return value;
    }

  private:
    void skip_space() {
        while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    }

    bool accept(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    double parse_expression() {
        double value = parse_term();
        for (;;) {
            skip_space();
            if (accept('+')) {
                value += parse_term();
            } else if (accept('-')) {
                value -= parse_term();
            } else {
                return value;
            }
        }
    }

    double parse_term() {
        double value = parse_factor();
        for (;;) {
            skip_space();
            if (accept('*')) {
                value *= parse_factor();
            } else if (accept('/')) {
                value /= parse_factor();
            } else {
                return value;
            }
        }
    }

    double parse_factor() {
        // Hostile text must not exhaust the stack: parentheses and minus signs recurse.
        struct Depth {
            int& depth;
            explicit Depth(int& d) : depth(d) {
                if (++depth > kMaxAngleNesting) qasm_fail("angle expression nested too deeply");
            }
            ~Depth() { --depth; }
        } guard(depth_);
        skip_space();
        while (accept('+')) {
        }
        if (accept('-')) return -parse_factor();
        if (accept('(')) {
            const double value = parse_expression();
            if (accept(')')) return value;
            qasm_fail("missing ')' in angle: " + text_);
        }
        if (pos_ < text_.size() && (is_letter(text_[pos_]) || text_[pos_] == '_')) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
            const std::string name = text_.substr(start, pos_ - start);
            if (name == "pi") return std::acos(-1.0);
            if (bindings_) {
                auto it = bindings_->find(name);
                if (it != bindings_->end()) return it->second;
            }
            qasm_fail("unknown identifier in angle: " + name);
        }
        const char* begin = text_.c_str() + pos_;
        char* end = nullptr;
        errno = 0;
        const double value = classic_strtod(begin, &end);
        if (end == begin || errno == ERANGE) qasm_fail("bad angle: " + text_);
        pos_ += static_cast<std::size_t>(end - begin);
        return value;
    }

    const std::string& text_;
    const ParamBindings* bindings_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

double parse_angle(const std::string& text, const ParamBindings* bindings) {
    if (trim(text).empty()) qasm_fail("missing angle parameter");
    return AngleParser(text, bindings).parse();
}

std::vector<double> parse_angle_list(const std::string& text, const ParamBindings* bindings) {
    std::vector<double> values;
    for (const std::string& piece : split_list(text, ',')) values.push_back(parse_angle(piece, bindings));
    return values;
}

}  // namespace zel::qasm
