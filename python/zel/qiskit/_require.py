"""The one place that imports Qiskit, so a missing install gives one clear message."""


def qiskit():
    try:
        import qiskit as module
    except ImportError as exc:
        raise ImportError(
            "zel.qiskit needs Qiskit: install it with `pip install zel[qiskit]`"
        ) from exc
    return module
