#pragma once

#include <atomic>
#include <stdexcept>

namespace zel {

/// Thrown out of a long operation when the host reports that the user asked it to stop.
class Interrupted : public std::runtime_error {
  public:
    Interrupted() : std::runtime_error("zel: interrupted") {}
};

/// Answers whether the user has asked to stop. The host installs one (Python checks its signals);
/// it is called only on the thread that started the operation, never on a worker.
using InterruptPoll = bool (*)();

/// Installs the poll for the whole process; nullptr removes it.
void set_interrupt_poll(InterruptPoll poll);

/// Cheap enough to call between units of work (fused groups, batches of shots, measurements):
/// it asks the poll at most once every few milliseconds and throws Interrupted when it says yes, or
/// when a flag this thread watches is raised.
void check_interrupt();

/// While alive, check_interrupt on the constructing thread also throws Interrupted once `raised` is
/// set: the workers of a job learn at their next check that the thread they work for was interrupted.
/// Watches nest; each one stays on the thread that made it.
class InterruptWatch {
  public:
    explicit InterruptWatch(const std::atomic<bool>& raised);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    /// True when this thread watches a raised flag.
    static bool any_raised();

  private:
    const std::atomic<bool>& raised_;
    const InterruptWatch* outer_;
};

}  // namespace zel
