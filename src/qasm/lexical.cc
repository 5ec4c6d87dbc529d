#include "qasm/lexical.h"

#include <stdexcept>

namespace zel::qasm {

void qasm_fail(const std::string& detail) {
    // Messages travel as C strings, which end at the first NUL; show it so the rest survives.
    std::string message = "qasm: ";
    for (char c : detail) {
        if (c == '\0') message += "\\0";
        else message += c;
    }
    throw std::runtime_error(message);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_list(std::string_view text, char delimiter) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t cut = text.find(delimiter, start);
        std::string piece = trim(text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        if (cut == std::string_view::npos) return pieces;
        start = cut + 1;
    }
}

std::string leading_identifier(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && is_identifier_char(text[end])) ++end;
    return std::string(text.substr(0, end));
}

}  // namespace zel::qasm
