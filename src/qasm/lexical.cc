/*
 * Cuts program text into tokens with their positions, walks over them, and builds the error
 * messages. tokenize makes one pass from left to right and copies the text of each token, so
 * tokens do not depend on the input afterwards, and it closes the list with an end token.
 * TokenCursor relies on that last token: peek and next stop on it, so a parser can look ahead or
 * keep reading without checking bounds. Syntax failures go through qasm_fail, which throws and
 * makes the message printable.
 */
#include "qasm/lexical.h"

#include <stdexcept>

#include "circuit/interrupt.h"
#include "circuit/utf8.h"

namespace zel::qasm {
namespace {

const char kHex[] = "0123456789abcdef";

std::string escape_byte(unsigned char c) { return std::string("\\x") + kHex[c >> 4] + kHex[c & 15]; }

// The length of the well-formed UTF-8 character at text[i], or 0.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    // The top bits of the lead byte give the length: 110 means 2, 1110 means 3 and 11110 means 4,
    // so 0xCF starts a 2-byte character. A continuation byte matches none of them and gives 0.
    // Without the cast, a signed char would be shifted as a negative number.
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    return is_valid_utf8(text.substr(i, n)) ? n : 0;
}

}  // namespace

void qasm_fail(const std::string& detail) {
    std::string message = "qasm: ";
    for (std::size_t i = 0; i < detail.size();) {
        if (detail[i] == '\0') {
            message += "\\0";
            ++i;
        } else if (std::size_t n = utf8_length(detail, i); n != 0) {
            message.append(detail, i, n);
            i += n;
        } else {
            // Skips a single byte, so a valid character right after a bad one is still copied
            // whole.
            message += escape_byte(static_cast<unsigned char>(detail[i++]));
        }
    }
    throw std::runtime_error(message);
}

void qasm_fail(Position at, const std::string& detail) {
    // This call does not return, so the line below runs just for a known place.
    if (at.line == 0) qasm_fail(detail);
    qasm_fail(std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + detail);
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

std::vector<Token> tokenize(std::string_view text, std::size_t max_tokens) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    Position pos{1, 1};
    // Moves over n bytes; columns count characters, so continuation bytes do not advance them.
    auto advance = [&](std::size_t n) {
        // The end is fixed before the loop because i itself moves.
        for (std::size_t end = i + n; i < end; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '\n') {
                ++pos.line;
                pos.column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++pos.column;
            }
        }
    };
    while (i < text.size() && tokens.size() < max_tokens) {
        // The token count stands still across whitespace and comments, so this can run several
        // times for one multiple of 4096.
        if ((tokens.size() & 4095) == 0) check_interrupt();
        const char c = text[i];
        if (is_space(c)) {
            advance(1);
            continue;
        }
        // Copied before advance moves pos, so that a token or an error reports its first
        // character.
        const Position start = pos;
        if (text.compare(i, 2, "//") == 0) {
            const std::size_t newline = text.find('\n', i);
            advance((newline == std::string_view::npos ? text.size() : newline) - i);
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t close = text.find("*/", i + 2);
            if (close == std::string_view::npos) qasm_fail(start, "unterminated comment");
            advance(close + 2 - i);
        } else if (is_letter(c) || c == '_') {
            std::size_t end = i;
            while (end < text.size() && is_identifier_char(text[end])) ++end;
            tokens.push_back({TokenKind::identifier, std::string(text.substr(i, end - i)), start});
            advance(end - i);
        } else if (is_digit(c) || (c == '.' && i + 1 < text.size() && is_digit(text[i + 1]))) {
            std::size_t end = i;
            while (end < text.size() && is_digit(text[end])) ++end;
            bool real = false;
            if (end < text.size() && text[end] == '.') {
                real = true;
                ++end;
                while (end < text.size() && is_digit(text[end])) ++end;
            }
            if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
                // The exponent is taken when a digit follows the e and its optional sign: 2.5E+1
                // is one real, while 1e leaves the e for the next token.
                std::size_t digits = end + 1;
                if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
                if (digits < text.size() && is_digit(text[digits])) {
                    real = true;
                    end = digits;
                    while (end < text.size() && is_digit(text[end])) ++end;
                }
            }
            tokens.push_back({real ? TokenKind::real : TokenKind::integer, std::string(text.substr(i, end - i)), start});
            advance(end - i);
        } else if (c == '"') {
            // Whichever comes first decides: a newline before the closing quote makes the string
            // unterminated.
            const std::size_t close = text.find_first_of("\"\n", i + 1);
            if (close == std::string_view::npos || text[close] != '"') qasm_fail(start, "unterminated string");
            tokens.push_back({TokenKind::string, std::string(text.substr(i + 1, close - i - 1)), start});
            advance(close + 1 - i);
        } else if (text.compare(i, 2, "->") == 0 || text.compare(i, 2, "==") == 0) {
            // Tested before the single characters, or -> would be read as a minus. A lone = or >
            // is no symbol and ends in the error branch.
            tokens.push_back({TokenKind::symbol, std::string(text.substr(i, 2)), start});
            advance(2);
        } else if (std::string_view(";,()[]{}+-*/^").find(c) != std::string_view::npos) {
            tokens.push_back({TokenKind::symbol, std::string(1, c), start});
            advance(1);
        } else {
            const std::size_t n = utf8_length(text, i);
            if (n == 0) qasm_fail(start, "invalid UTF-8 byte " + escape_byte(static_cast<unsigned char>(c)));
            qasm_fail(start, "unexpected character '" + std::string(text.substr(i, n)) + "'");
        }
    }
    // Added even when max_tokens ended the loop, so the result can hold max_tokens + 1 tokens.
    tokens.push_back({TokenKind::end, "", pos});
    return tokens;
}

const Token& TokenCursor::peek(std::size_t ahead) const {
    // Needs a non-empty list, which tokenize guarantees: with no tokens, size() - 1 would wrap
    // around.
    return tokens_[std::min(index_ + ahead, tokens_.size() - 1)];
}

const Token& TokenCursor::next() {
    // The reference points into the token list and stays valid while the cursor moves on. On the
    // end token the index stays put, so repeated calls return it again.
    const Token& token = tokens_[index_];
    if (index_ + 1 < tokens_.size()) ++index_;
    return token;
}

bool TokenCursor::accept(std::string_view symbol) {
    // The kind is tested too, because a string token may hold the same text as a symbol.
    if (peek().kind != TokenKind::symbol || peek().text != symbol) return false;
    next();
    return true;
}

const Token& TokenCursor::expect(std::string_view symbol, std::string_view context) {
    if (peek().kind != TokenKind::symbol || peek().text != symbol)
        qasm_fail(peek().pos, "expected '" + std::string(symbol) + "' " + std::string(context) + ", found " +
                                  describe(peek()));
    return next();
}

const Token& TokenCursor::expect_identifier(std::string_view what) {
    if (peek().kind != TokenKind::identifier)
        qasm_fail(peek().pos, "expected " + std::string(what) + ", found " + describe(peek()));
    return next();
}

std::string describe(const Token& token) {
    switch (token.kind) {
        case TokenKind::end: return "end of input";
        case TokenKind::string: return "\"" + token.text + "\"";
        default: return "'" + token.text + "'";
    }
}

}  // namespace zel::qasm
