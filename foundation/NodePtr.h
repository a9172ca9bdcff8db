// Shared ownership of immutable tree nodes for the persistent maps.
//
// The count is not atomic: maps belong to the one thread of the process.
// Releasing the last reference to a node never recurses down the tree: freed
// nodes are queued and their children released one by one, so dropping a
// degenerate tree of a million nodes uses no stack.
//
// A node type provides `mutable uint32_t refs` (starting at 0) and two
// NodePtr members named `left` and `right`.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace foundation {

template <class Node> class NodePtr {
public:
    NodePtr() = default;
    NodePtr(std::nullptr_t) {}
    explicit NodePtr(const Node *p) : p_(p) {
        if (p_) ++p_->refs;
    }
    NodePtr(const NodePtr &o) : p_(o.p_) {
        if (p_) ++p_->refs;
    }
    NodePtr(NodePtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    NodePtr &operator=(NodePtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~NodePtr() { release(std::exchange(p_, nullptr)); }

    const Node *get() const { return p_; }
    const Node *operator->() const { return p_; }
    const Node &operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    static void release(const Node *n) {
        if (n == nullptr || --n->refs != 0) return;
        thread_local std::vector<const Node *> pending;
        thread_local bool draining = false;
        pending.push_back(n);
        if (draining) return;
        draining = true;
        while (!pending.empty()) {
            const Node *x = pending.back();
            pending.pop_back();
            const Node *l = std::exchange(x->left.p_, nullptr);
            const Node *r = std::exchange(x->right.p_, nullptr);
            delete x;
            if (l != nullptr && --l->refs == 0) pending.push_back(l);
            if (r != nullptr && --r->refs == 0) pending.push_back(r);
        }
        draining = false;
    }

    // The children of a node being freed are detached before it is deleted.
    mutable const Node *p_ = nullptr;
};

}  // namespace foundation
