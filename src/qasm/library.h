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

/// The definition text the writer gives a native kind (sx, sxdg, rxx, ryy, rzz, rzx, iswap, ecr,
/// ccz), each an exact product, global phase included, of gates that every include file has; empty for
/// other names. The reader
/// reads a program definition equal to one of these as the native kind.
std::string native_definition_source(std::string_view name);

/// True when `definition` is exactly what native_definition_source gives for `name`.
bool is_native_definition(std::string_view name, const GateDef& definition);

/// True for the library gates that the usual include file of other readers defines too, so that a
/// written call needs no definition of its own.
bool is_standard_include_gate(std::string_view name);

/// The definition text of one library gate, as written into a program: "gate ryy(theta) a,b {\n...}\n".
std::string library_source(const std::string& name);

/// True for names the writer never gives a generated definition: built-in and library gates,
/// and the keywords and reserved words of the language.
bool is_reserved_name(std::string_view name);

}  // namespace zel::qasm
