#pragma once

#include <map>
#include <string>
#include <string_view>

#include "qasm/statements.h"

// The gates of the standard include file that the reader does not build in, kept as ordinary gate
// definitions with their textbook bodies. Programs transpiled for hardware use them everywhere.
namespace zel::qasm {

/// The library definitions, parsed once. A program's own definition of a name replaces the library's.
const std::map<std::string, GateDef>& standard_library();

/// True for the gates of the library.
bool is_library_gate(std::string_view name);

/// True for the library gates that the reader builds as native gate kinds (sx, sxdg, rxx, ryy, rzz,
/// rzx) unless a program defines them.
bool is_native_library_gate(std::string_view name);

/// True for the library gates that the usual include file of other readers defines too, so that a
/// written call needs no definition of its own.
bool is_standard_include_gate(std::string_view name);

/// The definition text of one library gate, as written into a program: "gate ryy(theta) a,b {\n...}\n".
std::string library_source(const std::string& name);

/// True for names the writer never gives a generated definition: built-in and library gates,
/// and the keywords and reserved words of the language.
bool is_reserved_name(std::string_view name);

}  // namespace zel::qasm
