#include "circuit/interrupt.h"

#include <atomic>
#include <chrono>

namespace zel {
namespace {

std::atomic<InterruptPoll> installed_poll{nullptr};

// Asking the host can mean taking the interpreter lock, so it is rationed per calling thread.
constexpr auto kPollInterval = std::chrono::milliseconds(5);
thread_local std::chrono::steady_clock::time_point last_poll{};

}  // namespace

void set_interrupt_poll(InterruptPoll poll) { installed_poll.store(poll); }

void check_interrupt() {
    const InterruptPoll poll = installed_poll.load(std::memory_order_relaxed);
    if (!poll) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_poll < kPollInterval) return;
    last_poll = now;
    if (poll()) throw Interrupted();
}

}  // namespace zel
