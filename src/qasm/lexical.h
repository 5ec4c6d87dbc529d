#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small text utilities shared by the reader and the angle evaluator. Bytes of 128 and above are
// never whitespace, letters or digits, whatever locale the host process has set.
namespace zel::qasm {

/// Throws std::runtime_error("qasm: " + detail).
[[noreturn]] void qasm_fail(const std::string& detail);

bool is_space(char c);
bool is_letter(char c);
bool is_digit(char c);
/// A letter, a digit or '_'.
bool is_identifier_char(char c);

/// The text without leading and trailing whitespace.
std::string trim(std::string_view text);

/// Pieces between delimiters, each trimmed; empty pieces are dropped. No quoting, no nesting.
std::vector<std::string> split_list(std::string_view text, char delimiter);

/// The longest prefix of identifier characters (it may start with a digit).
std::string leading_identifier(std::string_view text);

}  // namespace zel::qasm
