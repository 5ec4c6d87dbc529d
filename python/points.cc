/*
 * Turns Python parameter values into one flat vector in the order of `circuit.parameters()` and
 * binds it to a circuit. A dict is matched by name, through key_name and an index from name to
 * position, so its own order is irrelevant; other input is converted by NumPy and matched by
 * position. Shape and key checks throw before a Points is returned, so its vector holds exactly m
 * times the parameter count. bound_or_same passes that whole vector to bind, so it is meant for a
 * single point, not a batch.
 */
#include "points.h"

#include <pybind11/numpy.h>

#include <string>
#include <unordered_map>

#include "circuit/parameter.h"
#include "convert.h"

namespace py = pybind11;

namespace zel::python {
namespace {

std::string key_name(const py::handle& key) {
    if (py::isinstance<py::str>(key)) {
        std::string name = key.cast<std::string>();
        // Messages quote the name, and a NUL would end them early; no parameter has one.
        if (name.find('\0') != std::string::npos)
            throw py::value_error("params: no parameter is named " + py::repr(key).cast<std::string>());
        return name;
    }
    if (py::isinstance<AngleExpr>(key)) {
        const auto& e = key.cast<const AngleExpr&>();
        // An expression stands for a parameter only when it has exactly one step and one name; a
        // compound one falls through to the TypeError.
        if (e.steps.size() == 1 && e.names.size() == 1) return e.names.front();
    }
    throw py::type_error("params keys must be Parameter objects or parameter names, not " +
                         py::repr(key).cast<std::string>());
}

}  // namespace

std::optional<Points> read_points(const py::object& params, const Circuit& circuit) {
    if (params.is_none()) return std::nullopt;
    const std::vector<std::string>& names = circuit.parameters();
    Points points;
    if (py::isinstance<py::dict>(params)) {
        std::unordered_map<std::string, std::size_t> index;
        for (std::size_t k = 0; k < names.size(); ++k) index.emplace(names[k], k);
        // Tracks which positions were filled, because the 0.0 placeholder in `values` is also a
        // legitimate value.
        std::vector<bool> given(names.size(), false);
        points.values.assign(names.size(), 0.0);
        for (const auto& [key, value] : params.cast<py::dict>()) {
            const std::string name = key_name(key);
            auto it = index.find(name);
            if (it == index.end()) throw py::value_error("params: the circuit has no parameter '" + name + "'");
            // Distinct dict keys can still collide here: a Parameter object and its name as a
            // string both resolve to the same position.
            if (given[it->second]) throw py::value_error("params: parameter '" + name + "' is given twice");
            given[it->second] = true;
            points.values[it->second] = float_argument(value, "params: the value of '" + name + "'");
        }
        for (std::size_t k = 0; k < names.size(); ++k)
            if (!given[k]) throw py::value_error("params: no value for parameter '" + names[k] + "'");
        return points;
    }
    // The c_style flag makes the data contiguous and row-major, which the flat copy at the end
    // relies on; forcecast also admits integers and other convertible types.
    const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(params);
    if (!array) throw py::type_error("params must be a dict, a sequence of floats or a 2-D array of floats");
    const std::uint64_t p = names.size();
    if (array.ndim() == 1) {
        if (static_cast<std::uint64_t>(array.shape(0)) != p)
            throw py::value_error("params: expected " + std::to_string(p) + " values (one per parameter), got " +
                                  std::to_string(array.shape(0)));
    } else if (array.ndim() == 2) {
        if (static_cast<std::uint64_t>(array.shape(1)) != p)
            throw py::value_error("params: expected rows of " + std::to_string(p) + " values (one per parameter), got " +
                                  std::to_string(array.shape(1)));
        // An array of shape (3, 2) for two parameters gives m = 3 and six values; shape (0, 2)
        // passes too, with m = 0 and no values.
        points.m = static_cast<std::uint64_t>(array.shape(0));
        points.batch = true;
    } else {
        throw py::value_error("params must be one point (1-D) or a 2-D array of points, not " +
                              std::to_string(array.ndim()) + "-D");
    }
    points.values.assign(array.data(), array.data() + array.size());
    return points;
}

Circuit bound_or_same(const Circuit& circuit, const std::optional<Points>& points) {
    if (!points) return circuit;
    return circuit.bind(points->values);
}

}  // namespace zel::python
