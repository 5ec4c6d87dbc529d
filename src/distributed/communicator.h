#pragma once

#include <mpi.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>

namespace zel {

/// Amplitudes per message of an exchange: the fixed buffer a rank needs, whatever its slice size.
inline constexpr std::uint64_t kExchangeChunk = std::uint64_t{1} << 15;

/// The ranks that share one distributed state: MPI's world communicator. Constructing one
/// initialises MPI when nobody has (threads funneled through the caller) and finalises it at exit.
/// Every call here is collective or pairwise; only the calling thread talks to MPI.
class Communicator {
  public:
    Communicator();

    int rank() const { return rank_; }
    int size() const { return size_; }

    /// Sends `count` amplitudes to `partner` and receives as many from it, in one message each way.
    void exchange(const std::complex<double>* send, std::complex<double>* receive, std::uint64_t count,
                  int partner) const;
    void send(const void* data, std::uint64_t bytes, int to) const;
    void receive(void* data, std::uint64_t bytes, int from) const;
    void broadcast(void* data, std::uint64_t bytes, int root) const;
    /// Element-wise maximum over all ranks, in place.
    void max_over_ranks(std::uint64_t* values, std::uint64_t count) const;
    /// Every rank's `count` amplitudes, concatenated in rank order, on every rank.
    void gather_all(const std::complex<double>* mine, std::complex<double>* all, std::uint64_t count) const;

    /// Bytes this rank has sent through exchanges, sends and broadcasts since it was made.
    std::uint64_t bytes_sent() const { return *bytes_sent_; }

    /// Runs body. An exception leaving it on one rank would leave the others waiting for that rank
    /// forever, so it ends the whole job instead: the message goes to standard error and every rank
    /// is aborted.
    void guarded(const std::function<void()>& body) const;

  private:
    MPI_Comm comm_ = MPI_COMM_WORLD;
    int rank_ = 0;
    int size_ = 1;
    std::shared_ptr<std::uint64_t> bytes_sent_;
};

}  // namespace zel
