/*
 * Wraps the MPI calls a distributed state needs in a small object that can be copied freely. The
 * constructor makes sure MPI is running before it asks for rank and size. Each transfer then goes
 * through check, which turns a failing return code into an exception; raised inside guarded, that
 * exception ends the whole job when there are several ranks.
 */
#include "distributed/communicator.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace zel {
namespace {

// MPI_Finalize may run only once per process, so nothing happens here when the program has already
// called it.
void finalize_at_exit() {
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (!finalized) MPI_Finalize();
}

void initialize_once() {
    int initialized = 0;
    MPI_Initialized(&initialized);
    // MPI that is already running gets no exit handler here, so finalising it stays with whoever
    // started it.
    if (initialized) return;
    int provided = 0;
    if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS)
        throw std::runtime_error("distributed: MPI could not be initialised");
    std::atexit(finalize_at_exit);
}

void check(int code, const char* what) {
    if (code != MPI_SUCCESS) throw std::runtime_error(std::string("distributed: MPI ") + what + " failed");
}

// MPI counts are ints; messages here stay far below 2^31 elements.
int as_count(std::uint64_t n) { return static_cast<int>(n); }

}  // namespace

// Copies of a communicator share this counter, so bytes sent through one copy show in the total of
// the others.
Communicator::Communicator() : bytes_sent_(std::make_shared<std::uint64_t>(0)) {
    initialize_once();
    MPI_Comm_rank(comm_, &rank_);
    MPI_Comm_size(comm_, &size_);
}

void Communicator::exchange(const std::complex<double>* send, std::complex<double>* receive, std::uint64_t count,
                            int partner) const {
    // Each amplitude travels as two doubles, hence 2 * count. The combined send and receive lets
    // both partners call this at once without blocking on each other.
    check(MPI_Sendrecv(send, as_count(2 * count), MPI_DOUBLE, partner, 0, receive, as_count(2 * count), MPI_DOUBLE,
                       partner, 0, comm_, MPI_STATUS_IGNORE),
          "exchange");
    *bytes_sent_ += count * sizeof(std::complex<double>);
}

void Communicator::send(const void* data, std::uint64_t bytes, int to) const {
    check(MPI_Send(data, as_count(bytes), MPI_BYTE, to, 1, comm_), "send");
    *bytes_sent_ += bytes;
}

void Communicator::receive(void* data, std::uint64_t bytes, int from) const {
    check(MPI_Recv(data, as_count(bytes), MPI_BYTE, from, 1, comm_, MPI_STATUS_IGNORE), "receive");
}

void Communicator::broadcast(void* data, std::uint64_t bytes, int root) const {
    check(MPI_Bcast(data, as_count(bytes), MPI_BYTE, root, comm_), "broadcast");
    // Only the root counts the bytes, and once, however many ranks receive them.
    if (rank_ == root) *bytes_sent_ += bytes;
}

void Communicator::max_over_ranks(std::uint64_t* values, std::uint64_t count) const {
    check(MPI_Allreduce(MPI_IN_PLACE, values, as_count(count), MPI_UINT64_T, MPI_MAX, comm_), "reduction");
}

void Communicator::gather_all(const std::complex<double>* mine, std::complex<double>* all,
                              std::uint64_t count) const {
    check(MPI_Allgather(mine, as_count(2 * count), MPI_DOUBLE, all, as_count(2 * count), MPI_DOUBLE, comm_),
          "gather");
}

void Communicator::guarded(const std::function<void()>& body) const {
    try {
        body();
    } catch (const std::exception& e) {
        if (size_ == 1) throw;  // nobody waits for a lone rank
        std::fprintf(stderr, "zel: rank %d of %d failed in a distributed operation: %s; aborting all ranks\n",
                     rank_, size_, e.what());
        std::fflush(stderr);
        MPI_Abort(comm_, 1);
    }
}

}  // namespace zel
