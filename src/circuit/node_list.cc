#include "circuit/node_list.h"

#include <algorithm>
#include <utility>

#include "circuit/circuit.h"

namespace zel {
namespace {

// Owners waiting to be released by the outermost chunk destructor on this thread. Releasing one
// may queue more, so the depth of the C++ stack stays constant however deep the nesting.
thread_local std::vector<std::shared_ptr<const void>>* pending_release = nullptr;

constexpr std::size_t kFirstChunk = 1;
constexpr std::size_t kLargestChunk = 512;

// Skew-binary jump pointers: from any chunk, an earlier one is reached in O(log) jumps and steps.
void link_jump(NodeChunk& chunk) {
    const NodeChunk* prev = chunk.prev.get();
    if (!prev) return;
    chunk.depth = prev->depth + 1;
    chunk.jump = prev;
    if (prev->jump && prev->jump->jump && prev->depth - prev->jump->depth == prev->jump->depth - prev->jump->jump->depth)
        chunk.jump = prev->jump->jump;
}

}  // namespace

NodeChunk::~NodeChunk() {
    std::vector<std::shared_ptr<const void>> queue;
    const bool outermost = pending_release == nullptr;
    if (outermost) pending_release = &queue;
    if (prev) pending_release->push_back(std::move(prev));
    for (Node& node : nodes)
        if (node.gate.sub) pending_release->push_back(std::move(node.gate.sub));
    if (!outermost) return;
    while (!queue.empty()) {
        std::shared_ptr<const void> owner = std::move(queue.back());
        queue.pop_back();
        owner.reset();
    }
    pending_release = nullptr;
}

const Node& NodeList::operator[](std::uint64_t index) const {
    const NodeChunk* chunk = tail_.get();
    while (chunk->start > index) chunk = chunk->jump->start > index ? chunk->jump : chunk->prev.get();
    return chunk->nodes[index - chunk->start];
}

NodeList::iterator NodeList::begin() const {
    iterator it;
    for (const NodeChunk* chunk = tail_.get(); chunk; chunk = chunk->prev.get())
        if (!chunk->nodes.empty()) it.chunks_.push_back(chunk);
    std::reverse(it.chunks_.begin(), it.chunks_.end());
    return it;
}

NodeList::iterator NodeList::at(std::uint64_t index) const {
    iterator it = begin();
    if (index >= size()) {
        it.chunk_ = it.chunks_.size();
        return it;
    }
    auto later = std::upper_bound(it.chunks_.begin(), it.chunks_.end(), index,
                                  [](std::uint64_t i, const NodeChunk* chunk) { return i < chunk->start; });
    it.chunk_ = static_cast<std::size_t>(later - it.chunks_.begin()) - 1;
    it.offset_ = index - it.chunks_[it.chunk_]->start;
    return it;
}

std::shared_ptr<NodeChunk> make_chunk(std::shared_ptr<const NodeChunk> prev, std::vector<Node> nodes) {
    auto chunk = std::make_shared<NodeChunk>();
    chunk->nodes = std::move(nodes);
    if (prev) {
        chunk->start = prev->start + prev->nodes.size();
        chunk->prev = std::move(prev);
        link_jump(*chunk);
    }
    return chunk;
}

NodeList NodeList::ending_with(std::shared_ptr<const NodeChunk> chunk) {
    NodeList list;
    // A chunk is shared read-only by every list that holds it; this list writes into it only when it
    // is the last holder and the chunk has room, as for any chunk it made itself.
    list.tail_ = std::const_pointer_cast<NodeChunk>(std::move(chunk));
    return list;
}

void NodeList::reserve_one_more() {
    if (tail_ && tail_.use_count() == 1 && tail_->nodes.size() < tail_->nodes.capacity()) return;
    // A full chunk is never moved: the next one is twice as large, up to a size that the allocator
    // still serves from reused memory. A chunk shared with a copy or a snapshot stays as it is,
    // and the list continues in a small chunk of its own.
    std::size_t capacity = kFirstChunk;
    if (tail_ && tail_.use_count() == 1) capacity = std::min(2 * tail_->nodes.capacity(), kLargestChunk);
    auto next = std::make_shared<NodeChunk>();
    next->nodes.reserve(capacity);
    if (tail_) {
        next->start = size();
        next->prev = tail_->nodes.empty() ? tail_->prev : std::shared_ptr<const NodeChunk>(tail_);
        link_jump(*next);
    }
    tail_ = std::move(next);
}

}  // namespace zel
