from types import ModuleType


def require_stim() -> ModuleType:
    try:
        import stim  # type: ignore[import-untyped,unused-ignore]
    except ImportError as error:
        raise ImportError("zel.stim needs Stim: pip install zel[stim]") from error
    module: ModuleType = stim
    return module
