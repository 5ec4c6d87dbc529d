#!/usr/bin/env bash
# Builds and installs the module, then runs the demo: build, draw, simulate, sample, export.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
install_module
"$PY" "$ROOT/examples/demo.py"
