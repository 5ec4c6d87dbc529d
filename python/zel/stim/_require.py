from types import ModuleType


def require_stim() -> ModuleType:
    try:
        import stim  # type: ignore[import-untyped,unused-ignore]
    except ImportError as error:
        raise ImportError("zel.stim needs Stim: pip install stim (or pip install '.[stim]' in a Zel checkout)") from error
    module: ModuleType = stim
    return module
