/*
 * Turns Stim's circuit text into a tree of instructions without judging whether a name exists or
 * its targets suit it. parse cuts the text into lines, drops comments and gives each line to a
 * LineCursor, which tracks the column so that errors can name it; read_target then consumes one
 * target at a time. A stack of open REPEAT blocks decides whether an instruction joins the top
 * level or a block's body. Errors leave through fail, which throws, so a partial result is not
 * returned.
 */
#include "stim_text/syntax.h"

#include <charconv>
#include <stdexcept>

namespace zel::stim_text {
namespace {

// Stim's own cap on a target value; a larger one is surely a typing mistake, and reading it would
// make circuits of that many qubits.
constexpr std::uint64_t kMaxTargetValue = (std::uint64_t{1} << 24) - 1;
// parse compares the number of blocks already open before it adds one, so 100 nested blocks are
// accepted and the next is refused.
constexpr std::size_t kMaxNesting = 100;

// '\r' counts as a space, so lines ending in CR LF read like the others. '\n' is absent because
// parse has already split on it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
// The underscore belongs to names such as SQRT_YY. Plain comparisons keep the result independent
// of the locale and work for negative char values.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A character as it reads in a message: printable ASCII as itself, anything else as \xNN.
std::string shown(char c) {
    // char may be signed; without the cast, a byte such as 0xff would be negative and index
    // outside the hex digits below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
    static const char* hex = "0123456789abcdef";
    return std::string("'\\x") + hex[byte >> 4] + hex[byte & 15] + "'";
}

// One line of text, read left to right.
class LineCursor {
  public:
    // The cursor keeps a view and copies nothing, so the characters must outlive it.
    LineCursor(std::string_view line, std::uint32_t number) : line_(line), number_(number) {}

    Position here() const { return {number_, static_cast<std::uint32_t>(at_ + 1)}; }
    bool done() const { return at_ >= line_.size(); }
    // The '\0' at the end belongs to no character class, which stops the digit loops. A NUL byte
    // in the text looks the same, so done() is what tells the end.
    char peek() const { return done() ? '\0' : line_[at_]; }
    // Does not check for the end; callers peek or test done() first.
    char next() { return line_[at_++]; }
    void skip_space() {
        while (!done() && is_space(line_[at_])) ++at_;
    }
    bool accept(char c) {
        // Without done(), a request for '\0' would match at the end and move the cursor past the
        // line.
        if (peek() != c || done()) return false;
        ++at_;
        return true;
    }
    void expect(char c, std::string_view context) {
        if (!accept(c))
            fail(here(), "expected '" + std::string(1, c) + "' " + std::string(context) + ", got " + describe_next());
    }
    std::string describe_next() const { return done() ? "the end of the line" : shown(peek()); }

    // Digits are taken too, so DEPOLARIZE2 or X5 comes out as one word. The result is empty when
    // the cursor is not on a letter or digit.
    std::string word() {
        const std::size_t start = at_;
        while (!done() && (is_letter(line_[at_]) || is_digit(line_[at_]))) ++at_;
        return std::string(line_.substr(start, at_ - start));
    }

    std::uint64_t integer(std::string_view what, std::uint64_t limit) {
        const Position start = here();
        if (!is_digit(peek())) fail(start, "expected " + std::string(what) + ", got " + describe_next());
        std::uint64_t value = 0;
        while (is_digit(peek())) {
            const std::uint64_t digit = static_cast<std::uint64_t>(next() - '0');
            // Tested before multiplying, so value cannot wrap even with a limit of UINT64_MAX.
            // With limit 16777215 and value 1677721, digit 5 passes since 16777210 / 10 is
            // 1677721, while digit 6 gives 1677720 and fails. The limit must be at least 9, or
            // limit - digit could wrap.
            if (value > (limit - digit) / 10) fail(start, std::string(what) + " is too large (at most " + std::to_string(limit) + ")");
            value = value * 10 + digit;
        }
        return value;
    }

    double number() {
        const Position start = here();
        std::size_t end = at_;
        while (end < line_.size() && line_[end] != ',' && line_[end] != ')' && !is_space(line_[end])) ++end;
        std::string_view text = line_.substr(at_, end - at_);
        // std::from_chars takes no leading plus sign, so it is removed first.
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        double value = 0.0;
        const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole token must be used up, so 0.1x is refused rather than read as 0.1. The range
        // is not checked here: nan and inf are numbers to from_chars.
        if (text.empty() || error != std::errc() || stop != text.data() + text.size())
            fail(start, "expected a number, got '" + std::string(line_.substr(at_, end - at_)) + "'");
        at_ = end;
        return value;
    }

  private:
    std::string_view line_;
    std::uint32_t number_;
    std::size_t at_ = 0;
};

Target read_target(LineCursor& in) {
    Target target;
    target.pos = in.here();
    if (in.accept('*')) {
        target.kind = TargetKind::combiner;
        return target;
    }
    // The '!' is taken before the kind of target is known; the check after the Pauli case rejects
    // it on the remaining words.
    target.inverted = in.accept('!');
    if (is_digit(in.peek())) {
        target.value = in.integer("a qubit", kMaxTargetValue);
        return target;
    }
    if (!is_letter(in.peek())) fail(in.here(), "expected a target, got " + in.describe_next());
    const Position word_at = in.here();
    std::string word = in.word();
    for (char& c : word) c = upper(c);
    // A Pauli needs digits right after its letter, so a lone X falls through to the final error.
    // The word is already upper case, which makes x5 and X5 the same target.
    if (word.size() > 1 && (word[0] == 'X' || word[0] == 'Y' || word[0] == 'Z') &&
        word.find_first_not_of("0123456789", 1) == std::string::npos) {
        LineCursor digits(std::string_view(word).substr(1), word_at.line);
        target.kind = TargetKind::pauli;
        target.pauli = word[0];
        target.value = digits.integer("a qubit", kMaxTargetValue);
        return target;
    }
    if (target.inverted) fail(target.pos, "only qubit and Pauli targets can be inverted with '!'");
    if (word == "REC") {
        in.expect('[', "after rec");
        in.expect('-', "in rec[-k] (records are counted back from the latest)");
        target.kind = TargetKind::record;
        target.value = in.integer("a record offset", kMaxTargetValue);
        if (target.value == 0) fail(target.pos, "rec[-0] names no record; the latest is rec[-1]");
        in.expect(']', "after the record offset");
        return target;
    }
    if (word == "SWEEP") {
        in.expect('[', "after sweep");
        target.kind = TargetKind::sweep;
        target.value = in.integer("a sweep bit", kMaxTargetValue);
        in.expect(']', "after the sweep bit");
        return target;
    }
    fail(target.pos, "expected a target, got '" + word + "'");
}

}  // namespace

void fail(Position at, const std::string& detail) {
    throw std::invalid_argument("stim: " + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + detail);
}

// Reads line by line, and one instruction has to fit on its line. A REPEAT line opens a block,
// later lines go into its body, and a line holding '}' closes the innermost block.
std::vector<Instruction> parse(std::string_view text) {
    std::vector<Instruction> top;
    // The blocks being read, innermost last; each pointer stays valid because only the innermost grows.
    std::vector<Instruction*> open;
    std::uint32_t number = 0;
    std::size_t start = 0;
    // The last line leaves start at text.size() + 1, which ends the loop. Empty text still passes
    // once, as one blank line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        LineCursor in(line, number);
        in.skip_space();
        if (in.done()) continue;
        std::vector<Instruction>& into = open.empty() ? top : open.back()->body;
        if (in.accept('}')) {
            if (open.empty()) fail({number, 1}, "'}' closes no REPEAT block");
            open.pop_back();
            in.skip_space();
            if (!in.done()) fail(in.here(), "expected the end of the line after '}', got " + in.describe_next());
            continue;
        }
        Instruction instruction;
        instruction.pos = in.here();
        if (!is_letter(in.peek())) fail(in.here(), "expected an instruction name, got " + in.describe_next());
        instruction.name = in.word();
        for (char& c : instruction.name) c = upper(c);
        if (in.accept('[')) {  // a tag: kept by Stim for other tools, meaningless to a simulator
            while (!in.done() && in.peek() != ']') in.next();
            in.expect(']', "to close the tag");
        }
        if (instruction.name == "REPEAT") {
            in.skip_space();
            // Zero and counts up to UINT64_MAX pass here; a count's meaning is left to the code
            // that walks the tree.
            instruction.repeat_count = in.integer("a repeat count", UINT64_MAX);
            in.skip_space();
            in.expect('{', "after the repeat count");
            in.skip_space();
            if (!in.done()) fail(in.here(), "expected the end of the line after '{', got " + in.describe_next());
            // The walks over blocks recurse, and so does freeing them.
            if (open.size() >= kMaxNesting) fail(instruction.pos, "REPEAT blocks nest deeper than " + std::to_string(kMaxNesting));
            // The block is moved in while its body is still empty, and the pointer is taken
            // afterwards, so later lines fill the stored element and not the local one.
            into.push_back(std::move(instruction));
            open.push_back(&into.back());
            continue;
        }
        // No space is skipped before '(': an argument list must touch the name or tag, otherwise
        // the '(' is refused as a target.
        if (in.accept('(')) {
            in.skip_space();
            // Empty parentheses are accepted and mean no arguments. After a comma a number must
            // follow, so (0.1,) is refused.
            if (!in.accept(')')) {
                while (true) {
                    in.skip_space();
                    instruction.arguments.push_back(in.number());
                    in.skip_space();
                    if (in.accept(')')) break;
                    in.expect(',', "between arguments");
                }
            }
        }
        while (true) {
            // Remembered before the spaces are skipped, since afterwards the gap can no longer be
            // seen.
            const bool spaced = is_space(in.peek());
            in.skip_space();
            if (in.done()) break;
            // Factors may touch their '*', so X0*Z1 gives three targets: Pauli, combiner, Pauli.
            // Elsewhere a space is required, which refuses H!0. Whether a '*' has a factor on both
            // sides is not checked here.
            const bool joined = in.peek() == '*' ||
                                (!instruction.targets.empty() && instruction.targets.back().kind == TargetKind::combiner);
            if (!spaced && !joined) fail(in.here(), "expected a space before " + in.describe_next());
            instruction.targets.push_back(read_target(in));
        }
        into.push_back(std::move(instruction));
    }
    // With several blocks open, the innermost is the one named.
    if (!open.empty()) fail(open.back()->pos, "this REPEAT block is never closed with '}'");
    return top;
}

}  // namespace zel::stim_text
