"""Sphinx configuration of Zel's manual (build: sphinx-build -W -b html docs build/docs)."""
import importlib.util
import os

project = "Zel"
author = "the Zel developers"
copyright = "the Zel developers"

extensions = [
    "myst_nb",
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "sphinx.ext.mathjax",
]

source_suffix = {".md": "myst-nb", ".ipynb": "myst-nb", ".rst": "restructuredtext"}
exclude_patterns = ["_build", "**.ipynb_checkpoints"]
myst_enable_extensions = ["colon_fence", "dollarmath"]
myst_heading_anchors = 3

# The tutorials run at every build, so a notebook that stops working fails the build.
nb_execution_mode = os.environ.get("ZEL_DOCS_EXECUTE", "force")
nb_execution_raise_on_error = True
nb_execution_timeout = 300
nb_execution_show_tb = True

autodoc_default_options = {"members": True, "undoc-members": True, "member-order": "bysource"}
autodoc_typehints = "signature"
autosummary_generate = False

# An adapter's page documents its classes only where the framework is installed; elsewhere its names
# are mocked so that the rest of the site still builds.
autodoc_mock_imports = [m for m in ("qiskit", "qiskit_aer", "cirq", "pennylane", "stim", "sinter")
                        if importlib.util.find_spec(m) is None]

html_theme = "furo" if importlib.util.find_spec("furo") else "alabaster"
html_title = "Zel"
html_static_path = []

# Methods that override a framework's (PennyLane's Device, Qiskit's primitives) keep Zel's own text;
# the framework's docstrings refer to labels of its own documentation.
autodoc_inherit_docstrings = False

import re  # noqa: E402

_CODE = re.compile(r"`([^`]+)`")
_SPECIAL = re.compile(r"([*|\\])")


def _plain_text(app, what, name, obj, options, lines):
    # The extension's docstrings are plain text (they are what help() prints): `name` marks code, and
    # *, | and backslashes are literal. Turn them into reStructuredText that says the same.
    module = getattr(obj, "__module__", None) or getattr(getattr(obj, "__objclass__", None), "__module__", "")
    if not (name.startswith("_zelpy") or module == "_zelpy"):
        return
    out = []
    for line in lines:
        parts = _CODE.split(line)
        for i, part in enumerate(parts):
            parts[i] = f"``{part}``" if i % 2 else _SPECIAL.sub(r"\\\1", part)
        out.append("".join(parts).strip())
    lines[:] = out


def setup(app):
    app.connect("autodoc-process-docstring", _plain_text)
