"""The shipped stub names every parameter and default the module has, overload by overload."""
import ast
import importlib.util
import pathlib
import re

import _zelpy as zel

STUB = pathlib.Path(importlib.util.find_spec("_zelpy").origin).with_name("_zelpy.pyi")


def split_parameters(text):
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    return parts + ([current.strip()] if current.strip() else [])


def runtime_overloads(name, function):
    """(names, defaults) of each signature line the binding library writes into the docstring."""
    result = []
    for line in (function.__doc__ or "").splitlines():
        match = re.match(rf"^(?:\d+\. )?{re.escape(name)}\((.*)\) -> ", line)
        if match:
            params = [p for p in split_parameters(match.group(1)) if not p.startswith("self") and p != "/"]
            # An unnamed argument (arg0, arg1, ...) can only be passed by position.
            names = [None if re.fullmatch(r"arg\d+", p.split(":")[0]) else p.split(":")[0] for p in params]
            defaults = [ast.literal_eval(p.split(" = ")[1]) if " = " in p else ... for p in params]
            result.append((names, defaults))
    return result


def stub_overloads(definitions):
    result = []
    for node in definitions:
        positional_only = [None for a in node.args.posonlyargs if a.arg != "self"]
        named = [a.arg for a in node.args.args if a.arg != "self"]
        names = positional_only + named
        defaults = [...] * (len(names) - len(node.args.defaults)) + [ast.literal_eval(d) for d in node.args.defaults]
        if node.args.kwonlyargs:  # the binding library writes the bare `*` as a parameter of its own
            names += ["*"] + [a.arg for a in node.args.kwonlyargs]
            defaults += [...] + [... if d is None else ast.literal_eval(d) for d in node.args.kw_defaults]
        result.append((names, defaults))
    return result


def stub_functions():
    """Qualified name -> list of its definitions (several for overloads), properties left out."""
    found = {}

    def collect(body, prefix):
        for node in body:
            if isinstance(node, ast.ClassDef):
                collect(node.body, prefix + node.name + ".")
            elif isinstance(node, ast.FunctionDef):
                if not any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list):
                    found.setdefault(prefix + node.name, []).append(node)

    collect(ast.parse(STUB.read_text()).body, "")
    return found


def test_stub_ships_beside_the_module():
    assert STUB.is_file()


def test_every_binding_matches_its_stub():
    stubs = stub_functions()
    checked = set()
    owners = [("", zel), ("State.", zel.State), ("Circuit.", zel.Circuit), ("Operation.", zel.Operation),
              ("ProbeRun.", zel.ProbeRun), ("SingleState.", zel.SingleState), ("SingleProbeRun.", zel.SingleProbeRun)]
    if hasattr(zel, "DistributedState"):  # builds with MPI only
        owners.append(("DistributedState.", zel.DistributedState))
    for owner_name, owner in owners:
        for name, member in vars(owner).items():
            overloads = runtime_overloads(name, member) if callable(member) else []
            if not overloads:
                continue
            assert owner_name + name in stubs, owner_name + name
            assert stub_overloads(stubs[owner_name + name]) == overloads, owner_name + name
            checked.add(owner_name + name)
    # The docstring signatures were found at all: the binding library's format has not changed.
    assert {"expval", "sample", "Circuit.__init__", "Circuit.barrier", "State.probabilities"} <= checked
