"""The library's documented refusals, in one place.

A harness counts an exception as a refusal only when its type and its whole message match an entry of
the operation that raised it; any other exception is a fault to look at, whatever its text begins with.
When the library gains a refusal, or words one differently, its entry changes here with it.
"""
import re

ANY = r".*"

# operation -> [(exception types, pattern of the whole message)]
REFUSALS = {
    # The reader words every refusal through one formatter: "qasm: [line:column: ]detail". The rest are the
    # circuit builders' own refusals of what the program asks for, and the worker's memory cap.
    "from_qasm": [
        (RuntimeError, r"qasm: (\d+:\d+: )?.+"),
        (ValueError, r"zel: .+"),
        (IndexError, r"zel: .+"),
        (MemoryError, ANY),
    ],
    "to_qasm": [
        (ValueError, r'to_qasm: OpenQASM 2 has no noise, but the circuit holds .+; '
                     r'use to_qasm\(circuit, noise="drop"\) to write the ideal circuit'),
        (ValueError, r"to_qasm: parameter '.*' is unbound; .+"),
        (ValueError, r"to_qasm: OpenQASM 2\.0 allows no measurement inside a gate definition, but the circuit has "
                     r"one \(.+\); decompose\(\) the circuit until its measurements are at the top level"),
        (ValueError, r"to_qasm: OpenQASM 2\.0 allows no reset inside a gate definition"),
        (ValueError, r"to_qasm: OpenQASM 2\.0 allows no condition inside a gate definition"),
        (ValueError, r"to_qasm: OpenQASM 2\.0 can only test a whole classical register; "
                     r"the condition of block '.*' reads other bits"),
        (ValueError, r"to_qasm: OpenQASM 2\.0 has no nested conditions \(block '.*'\)"),
        (ValueError, r"to_qasm: block '.*' changes the register its condition reads before its last operation"),
        (ValueError, r"to_qasm: a NaN angle cannot be written so that it reads back"),
    ],
    # __setstate__ of the byte forms (Circuit, State, DensityMatrix).
    "setstate": [
        (ValueError, r"zel: cannot decode .+"),
        (ValueError, r"zel: not a pickled DensityMatrix( \(zel: cannot decode .+\))?"),
        (MemoryError, ANY),
    ],
    # __setstate__ of the tuple states (Hamiltonian, Parameter, ParameterExpression): the library's checks,
    # and pybind11's refusal of a state of the wrong shape or element type in its own words.
    "setstate tuple": [
        (ValueError, r"zel: a parameter expression is malformed"),
        (ValueError, r"zel: a parameter name must (be valid UTF-8|not be empty|not contain a NUL character)"),
        (ValueError, r"zel: a pickled Parameter holds one name"),
        (ValueError, r"[\w' ]+ must be valid text, not str .+"),
        (TypeError, r"a Hamiltonian term must be a \(coefficient, Pauli\) pair, not .+"),
        (TypeError, r"a Hamiltonian term's Pauli text must be a str, not .+"),
        (TypeError, r"a Hamiltonian coefficient must be a float, not .+"),
        (ValueError, r"zel: a Hamiltonian coefficient must be real, got .+"),
        (ValueError, r"expval: .+"),  # the Pauli text of a term, checked as expval checks it
        (TypeError, r"a Hamiltonian term must be a \(coefficient, Pauli\) pair"),
        (TypeError, r"Hamiltonian terms must be a list of \(coefficient, Pauli\) pairs or a dict"),
        (TypeError, r"__setstate__\(\): incompatible (constructor|function) arguments\. .+"),
        (TypeError, r"object of type '\w+' has no len\(\)|'\w+' object is not iterable|\w+ is not a sequence"),
        (MemoryError, ANY),
    ],
    # An object pickle made with __new__ whose state step never ran.
    "unbuilt": [
        (TypeError, r"zel: this [\w.]+ holds no value: it was made by __new__ and never given one by __setstate__"),
    ],
    # Running what a byte form or a program describes.
    "run": [
        (ValueError, r"(run|sample|simulate|zel): parameter '.*' is unbound; .+"),
        # A static circuit keeps its blocks' measurements out of its register; a noisy run refuses a
        # block bit past the register, where the ideal run has nothing to record.
        (IndexError, r"simulate: a block uses classical bit \d+, beyond the circuit's \d+ classical bits"),
        (ValueError, r"\w+: an angle of \w+ is (NaN|infinite), so the state has no probabilities to sample"),
        (ValueError, r"sample: the state holds NaN amplitudes, which have no probabilities to sample"),
        (MemoryError, ANY),
    ],
}

# Faults found by fuzzing and awaiting their fix elsewhere: the harness counts them apart ("known") and
# prints them, and does not fail on them. An entry leaves this list with its fix.
KNOWN = {}


def _compile(table):
    return {op: [(types, re.compile(pattern, re.S)) for types, pattern in entries] for op, entries in table.items()}


_REFUSALS, _KNOWN = _compile(REFUSALS), _compile(KNOWN)


def _match(table, operation, error):
    message = str(error)
    return any(isinstance(error, types) and pattern.fullmatch(message) for types, pattern in table.get(operation, []))


def is_refusal(error, *operations):
    """True when `error` is a documented refusal of one of `operations`."""
    return any(_match(_REFUSALS, op, error) for op in operations)


def is_known_fault(error, *operations):
    return any(_match(_KNOWN, op, error) for op in operations)
