#include "distributed/group_walk.h"

#include <cstdint>
#include <numeric>
#include <vector>

#include "statevector/fusion.h"

namespace zel {
namespace {

class GroupSink final : public FusionSink {
  public:
    explicit GroupSink(const std::function<void(const FusionGroup&)>& apply) : apply_(apply) {}
    void group(FusionGroup& group) override { apply_(group); }
    void probe(const std::string&) override {}

  private:
    const std::function<void(const FusionGroup&)>& apply_;
};

}  // namespace

void for_each_fused_group(const Circuit& circuit, const std::function<void(const FusionGroup&)>& apply) {
    std::vector<std::uint64_t> identity(circuit.n_qubits);
    std::iota(identity.begin(), identity.end(), std::uint64_t{0});
    GroupSink sink(apply);
    walk_fusion_groups(circuit, identity, sink);
}

}  // namespace zel
