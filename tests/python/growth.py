"""How an operation's cost grows with its input, in this thread's CPU time.

Tests bound the growth between two sizes instead of the time itself, so a loaded machine or a slow
build does not fail them. Other processes' load does not count towards a thread's CPU time.
"""
import time


def cpu_seconds(action, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        start = time.thread_time()
        action()
        best = min(best, time.thread_time() - start)
    return best


def growth(action, small, large):
    """How many times more CPU time action(large) takes than action(small)."""
    return cpu_seconds(lambda: action(large)) / max(cpu_seconds(lambda: action(small)), 1e-6)
