// A persistent map from a 32-bit index to a value: a 32-way bitmap trie on
// the bits of the index, consumed five bits at a time from the top. An
// insertion never changes the trie it is given; it copies the nodes on the
// path to the entry and shares every other node, so older tries stay valid.
//
// Every index below size() has an entry: the trie grows only by appending at
// size() or by replacing below it. Values are opaque; store a shared pointer
// when they are large, since a copied branch copies its own value.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Failure.h"

namespace streams {

template <class V>
class IntTrie {
public:
    struct Node;
    using NodePtr = std::shared_ptr<const Node>;

    // The children of a branch: bit b of bitmap is set exactly when slot b
    // has a child, and nodes holds those children in increasing slot order.
    struct Children {
        uint32_t bitmap = 0;
        std::vector<NodePtr> nodes;
    };
    using ChildrenPtr = std::shared_ptr<const Children>;

    enum class Kind { Leaf, Value, Branch };

    // A leaf holds one entry above its full depth under its remaining key
    // (never 0); a value node holds an entry whose remaining key is 0; a
    // branch holds an optional entry of its own and its children.
    struct Node {
        Kind kind;
        uint32_t key = 0;
        std::optional<V> value;
        ChildrenPtr children;
    };

    IntTrie() = default;

    uint32_t size() const { return size_; }
    const NodePtr &root() const { return root_; }

    static constexpr uint32_t maxSize = 0xffffffffu;

    // The value at index i. Raises the subscript failure for a negative
    // index, one at or beyond size(), or a missing entry.
    const V &sub(int64_t i) const {
        if (i < 0 || i >= int64_t(size_) || !root_) throw foundation::SubscriptFailure();
        uint32_t k = uint32_t(i);
        const Node *node = root_.get();
        for (;;) {
            if (k == 0) {
                if (node->kind == Kind::Leaf || !node->value) throw foundation::SubscriptFailure();
                return *node->value;
            }
            if (node->kind == Kind::Leaf) {
                if (node->key != k) throw foundation::SubscriptFailure();
                return *node->value;
            }
            if (node->kind == Kind::Value) throw foundation::SubscriptFailure();
            uint32_t b = k >> 27;
            const Children &ch = *node->children;
            if (!(ch.bitmap & (1u << b))) throw foundation::SubscriptFailure();
            size_t r = rank(ch.bitmap, b);
            if (r >= ch.nodes.size()) throw foundation::SubscriptFailure();
            node = ch.nodes[r].get();
            k <<= 5;
        }
    }

    // The trie with the entry at key set to value: a replacement below
    // size(), an append at size() (the size failure when the trie already
    // holds maxSize entries). A key beyond size() would leave indices
    // without an entry and raises the subscript failure.
    IntTrie insert(uint32_t key, V value) const {
        uint32_t newSize = size_;
        if (key == size_) {
            if (size_ == maxSize) throw foundation::SizeFailure();
            newSize = size_ + 1;
        } else if (key > size_) {
            throw foundation::SubscriptFailure();
        }
        NodePtr start = root_ ? root_ : emptyBranch();
        NodePtr r = ins(start, key, std::move(value));
        if (isEmptyBranch(*r)) r = nullptr;
        return IntTrie(newSize, std::move(r));
    }

    IntTrie append(V value) const { return insert(size_, std::move(value)); }

    // Lets go of a trie a few nodes at a time. Dropping a large trie frees
    // every node it alone holds in one go (the million columns of a
    // three-hour pitch track take 0.2-0.4 s); this frees them in steps of a
    // bounded number of nodes, depth first, without recursion. A node that
    // another trie shares only loses this reference (its own nodes are that
    // trie's to free).
    class Dismantling {
    public:
        explicit Dismantling(const IntTrie &trie) {
            if (trie.root_) left_.push_back(trie.root_);
        }
        // Lets go of up to n nodes (each with its entry and its list of
        // children); whether none is left.
        bool step(int64_t n) {
            for (; n > 0 && !left_.empty(); --n) {
                const NodePtr node = std::move(left_.back());
                left_.pop_back();
                // Its children wait here, so that the node goes alone.
                if (node.use_count() == 1 && node->children && node->children.use_count() == 1)
                    left_.insert(left_.end(), node->children->nodes.begin(), node->children->nodes.end());
            }
            return left_.empty();
        }

    private:
        std::vector<NodePtr> left_;
    };

private:
    IntTrie(uint32_t size, NodePtr root) : size_(size), root_(std::move(root)) {}

    static size_t rank(uint32_t bitmap, uint32_t b) {
        return size_t(std::popcount(bitmap & ((1u << b) - 1u)));
    }

    static const ChildrenPtr &emptyChildren() {
        static const ChildrenPtr empty = std::make_shared<const Children>();
        return empty;
    }
    static NodePtr emptyBranch() { return branch(std::nullopt, emptyChildren()); }
    static NodePtr branch(std::optional<V> v, ChildrenPtr children) {
        return std::make_shared<const Node>(Node{Kind::Branch, 0, std::move(v), std::move(children)});
    }
    static NodePtr leaf(uint32_t k, V v) {
        return std::make_shared<const Node>(Node{Kind::Leaf, k, std::move(v), nullptr});
    }
    static NodePtr valueNode(V v) {
        return std::make_shared<const Node>(Node{Kind::Value, 0, std::move(v), nullptr});
    }
    static bool isEmptyBranch(const Node &n) {
        return n.kind == Kind::Branch && !n.value && n.children->bitmap == 0;
    }

    // The node with the entry at remaining key k set to v; node is unchanged.
    static NodePtr ins(const NodePtr &node, uint32_t k, V v) {
        switch (node->kind) {
        case Kind::Leaf:
            if (node->key == k) return leaf(k, std::move(v));
            return ins(ins(emptyBranch(), node->key, *node->value), k, std::move(v));
        case Kind::Value:
            if (k == 0) return valueNode(std::move(v));
            return ins(branch(node->value, emptyChildren()), k, std::move(v));
        case Kind::Branch:
            break;
        }
        if (k == 0) return branch(std::move(v), node->children);
        const Children &ch = *node->children;
        uint32_t b = k >> 27;
        size_t r = rank(ch.bitmap, b);
        auto fresh = std::make_shared<Children>();
        if (ch.bitmap & (1u << b)) {
            NodePtr c = ins(ch.nodes[r], k << 5, std::move(v));
            if (isEmptyBranch(*c)) {
                fresh->bitmap = ch.bitmap & ~(1u << b);
                fresh->nodes.reserve(ch.nodes.size() - 1);
                for (size_t i = 0; i < ch.nodes.size(); ++i)
                    if (i != r) fresh->nodes.push_back(ch.nodes[i]);
            } else {
                fresh->bitmap = ch.bitmap;
                fresh->nodes = ch.nodes;
                fresh->nodes[r] = std::move(c);
            }
        } else {
            uint32_t rest = k << 5;
            NodePtr c = rest == 0 ? valueNode(std::move(v)) : leaf(rest, std::move(v));
            fresh->bitmap = ch.bitmap | (1u << b);
            fresh->nodes.reserve(ch.nodes.size() + 1);
            fresh->nodes.insert(fresh->nodes.end(), ch.nodes.begin(), ch.nodes.begin() + ptrdiff_t(r));
            fresh->nodes.push_back(std::move(c));
            fresh->nodes.insert(fresh->nodes.end(), ch.nodes.begin() + ptrdiff_t(r), ch.nodes.end());
        }
        return branch(node->value, std::move(fresh));
    }

    uint32_t size_ = 0;
    NodePtr root_;
};

}  // namespace streams
