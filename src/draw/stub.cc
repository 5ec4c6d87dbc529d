/*
 * Defines the drawing and QASM entry points to ignore input and return empty results.
 */
#include "draw/draw.h"
#include "qasm/reader.h"
#include "qasm/writer.h"
namespace zel {
std::string draw_circuit(const Circuit&) { return {}; }
Circuit from_qasm(const std::string&) { return Circuit(0); }
std::string to_qasm(const Circuit&) { return {}; }
}
