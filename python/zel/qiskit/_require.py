"""The one place that imports Qiskit, so a missing install gives one clear message."""


def qiskit():
    try:
        import qiskit as module
    except ImportError as exc:
        raise ImportError(
            "zel.qiskit needs Qiskit: pip install qiskit (or pip install '.[qiskit]' in a Zel checkout)"
        ) from exc
    return module
