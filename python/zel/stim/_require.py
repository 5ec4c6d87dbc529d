def require_stim():  # type: ignore[no-untyped-def]
    try:
        import stim
    except ImportError as error:
        raise ImportError("zel.stim needs Stim: pip install zel[stim]") from error
    return stim
