#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "circuit/gate.h"

namespace zel {

/// A gate record with the nodes it directly follows in the circuit's DAG.
struct Node {
    Gate gate;
    std::vector<std::uint64_t> preds;  ///< last earlier node on each operand, each once, first-met order
};

/// A run of consecutive nodes; `prev` holds the nodes before it. Once a second list shares a chunk,
/// nobody changes it again, so snapshots share it instead of copying it.
struct NodeChunk {
    std::shared_ptr<const NodeChunk> prev;
    std::uint64_t start = 0;          ///< index of nodes[0] in the list
    std::uint64_t depth = 0;          ///< number of chunks before this one
    const NodeChunk* jump = nullptr;  ///< an earlier chunk, chosen so that any chunk is O(log) jumps away
    std::vector<Node> nodes;

    NodeChunk() = default;
    NodeChunk(const NodeChunk&) = delete;
    NodeChunk& operator=(const NodeChunk&) = delete;
    /// Releases what the chunk owns without recursing, however deep blocks and chains go.
    ~NodeChunk();
};

/// A chunk holding `nodes` after `prev` (null for the first), with its position and jump set. For
/// readers that rebuild shared lists: nobody may change the chunk once a list holds it.
std::shared_ptr<NodeChunk> make_chunk(std::shared_ptr<const NodeChunk> prev, std::vector<Node> nodes);

/// The gate list of a circuit, in insertion order. Copies share their nodes and the copy that
/// grows first starts a chunk of its own, so a copy costs O(1) and never sees later nodes.
class NodeList {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Node;
        using difference_type = std::ptrdiff_t;
        using pointer = const Node*;
        using reference = const Node&;

        iterator() = default;
        reference operator*() const { return chunks_[chunk_]->nodes[offset_]; }
        pointer operator->() const { return &**this; }
        iterator& operator++() {
            if (++offset_ == chunks_[chunk_]->nodes.size()) {
                ++chunk_;
                offset_ = 0;
            }
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const {
            const bool end = chunk_ == chunks_.size();
            const bool other_end = other.chunk_ == other.chunks_.size();
            if (end || other_end) return end == other_end;
            return chunks_[chunk_] == other.chunks_[other.chunk_] && offset_ == other.offset_;
        }

      private:
        friend class NodeList;
        std::vector<const NodeChunk*> chunks_;  // the non-empty chunks, first to last
        std::size_t chunk_ = 0;
        std::size_t offset_ = 0;
    };

    std::uint64_t size() const { return tail_ ? tail_->start + tail_->nodes.size() : 0; }
    bool empty() const { return size() == 0; }
    /// The node at `index`, found in O(log) steps over the chunks.
    const Node& operator[](std::uint64_t index) const;
    const Node& back() const { return (*this)[size() - 1]; }
    iterator begin() const;
    iterator end() const { return {}; }
    /// An iterator at `index`, or end() when index >= size().
    iterator at(std::uint64_t index) const;

    /// The chunk that holds the last node (it may be empty, with the nodes in its `prev`), or null.
    /// Walks that meet the same chunk twice can take what lies before it as already seen.
    const NodeChunk* last_chunk() const { return tail_.get(); }

    /// The list whose last chunk is `chunk` (null for an empty list); it shares the chunk and its
    /// predecessors, and its next node starts a chunk of its own.
    static NodeList ending_with(std::shared_ptr<const NodeChunk> chunk);

    /// Makes room for one more node, so that the push_back that follows cannot fail.
    void reserve_one_more();
    /// Appends a node; call reserve_one_more first.
    void push_back(Node node) { tail_->nodes.push_back(std::move(node)); }

  private:
    std::shared_ptr<NodeChunk> tail_;
};

}  // namespace zel
