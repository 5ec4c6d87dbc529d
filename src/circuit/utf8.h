#pragma once

#include <string_view>

namespace zel {

/// True when `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
/// forms, no surrogates and nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace zel
