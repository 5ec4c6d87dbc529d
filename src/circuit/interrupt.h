#pragma once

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
/// it asks the poll at most once every few milliseconds and throws Interrupted when it says yes.
void check_interrupt();

}  // namespace zel
