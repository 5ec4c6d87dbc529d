#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Tokens and small text utilities shared by the reader, the angle evaluator and the writer. Bytes of
// 128 and above are never whitespace, letters or digits, whatever locale the host process has set.
namespace zel::qasm {

/// A place in the program text: 1-based line, and 1-based column counted in characters.
/// Line 0 means "no place" (library definitions, texts built by the writer).
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

enum class TokenKind { identifier, integer, real, string, symbol, end };

struct Token {
    TokenKind kind = TokenKind::end;
    std::string text;  ///< strings without their quotes; symbols are "->", "==" or one character
    Position pos;
};

/// Throws std::runtime_error("qasm: " + detail), with NUL shown as \0 and bytes that are not
/// UTF-8 shown as \xNN, so that the message survives as a C string and as a Python str.
[[noreturn]] void qasm_fail(const std::string& detail);
/// The same with "line:column: " before the detail when the place is known.
[[noreturn]] void qasm_fail(Position at, const std::string& detail);

/// Splits a program into tokens, skipping whitespace and comments; the last token has kind `end`.
/// An unterminated comment or string and a character outside the language are errors. With
/// `max_tokens`, stops after that many tokens, before the rest of the text is looked at.
std::vector<Token> tokenize(std::string_view text, std::size_t max_tokens = SIZE_MAX);

/// Walks a token list; the `end` token is never passed.
class TokenCursor {
  public:
    explicit TokenCursor(const std::vector<Token>& tokens) : tokens_(tokens) {}
    const Token& peek(std::size_t ahead = 0) const;
    const Token& next();
    bool at_end() const { return peek().kind == TokenKind::end; }
    /// True, consuming it, when the next token is the symbol.
    bool accept(std::string_view symbol);
    /// Consumes the symbol or fails with "expected 'symbol' <context>".
    const Token& expect(std::string_view symbol, std::string_view context);
    /// Consumes an identifier or fails with "expected <what>".
    const Token& expect_identifier(std::string_view what);

  private:
    const std::vector<Token>& tokens_;
    std::size_t index_ = 0;
};

/// How a token reads in a message: 'h', end of input, ...
std::string describe(const Token& token);

bool is_space(char c);
bool is_letter(char c);
bool is_digit(char c);
/// A letter, a digit or '_'.
bool is_identifier_char(char c);

/// The text without leading and trailing whitespace.
std::string trim(std::string_view text);

}  // namespace zel::qasm
