/*
 * Lets long operations stop early: check_interrupt throws when a flag watched by the calling
 * thread is raised or when the installed poll says yes. Watches form a linked list per thread,
 * newest first, while the poll is shared by the whole process.
 */
#include "circuit/interrupt.h"

#include <atomic>
#include <chrono>

namespace zel {
namespace {

std::atomic<InterruptPoll> installed_poll{nullptr};

// Asking the host can mean taking the interpreter lock, so it is rationed per calling thread.
constexpr auto kPollInterval = std::chrono::milliseconds(5);
thread_local std::chrono::steady_clock::time_point last_poll{};
thread_local const InterruptWatch* innermost_watch = nullptr;

}  // namespace

void set_interrupt_poll(InterruptPoll poll) { installed_poll.store(poll); }

InterruptWatch::InterruptWatch(const std::atomic<bool>& raised) : raised_(raised), outer_(innermost_watch) {
    innermost_watch = this;
}

// Restores the previous head, so watches must end in the reverse order of their creation, as
// scoped locals do.
InterruptWatch::~InterruptWatch() { innermost_watch = outer_; }

bool InterruptWatch::any_raised() {
    for (const InterruptWatch* w = innermost_watch; w; w = w->outer_)
        if (w->raised_.load(std::memory_order_relaxed)) return true;
    return false;
}

void check_interrupt() {
    // Tested ahead of the interval, so a raised flag is not held back by the rationing.
    if (innermost_watch && InterruptWatch::any_raised()) throw Interrupted();
    const InterruptPoll poll = installed_poll.load(std::memory_order_relaxed);
    if (!poll) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_poll < kPollInterval) return;
    last_poll = now;
    if (poll()) throw Interrupted();
}

}  // namespace zel
