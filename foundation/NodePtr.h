// Shared ownership of immutable tree nodes for the persistent maps.
//
// The count is not atomic: maps belong to the one thread of the process.
// Releasing the last reference to a node never recurses down the tree: freed
// nodes are queued and their children released one by one, so dropping a
// degenerate tree of a million nodes uses no stack.
//
// A node type provides `mutable uint32_t refs` (starting at 0) and two
// NodePtr members named `left` and `right`, and allocates itself from
// NodePool (see KS_POOLED_NODE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace foundation {

// Memory for the nodes of one type: freed nodes go to a free list and are
// reused, and new ones are cut from large blocks, which is much cheaper than
// the general allocator for the many small nodes an update rebuilds. Blocks
// are kept for reuse, never returned. Under AddressSanitizer every node comes
// from the general allocator so that misuse is still caught.
template <class Node> class NodePool {
public:
    static void *allocate() {
#if defined(__SANITIZE_ADDRESS__)
        return ::operator new(sizeof(Node));
#else
        State &s = state();
        if (s.free != nullptr) {
            FreeSlot *slot = s.free;
            s.free = slot->next;
            return slot;
        }
        if (s.left == 0) {
            s.next = static_cast<std::byte *>(::operator new(slotSize * blockSlots));
            s.left = blockSlots;
        }
        void *p = s.next;
        s.next += slotSize;
        --s.left;
        return p;
#endif
    }

    static void deallocate(void *p) {
#if defined(__SANITIZE_ADDRESS__)
        ::operator delete(p);
#else
        State &s = state();
        auto *slot = static_cast<FreeSlot *>(p);
        slot->next = s.free;
        s.free = slot;
#endif
    }

private:
    struct FreeSlot {
        FreeSlot *next;
    };
    static constexpr size_t alignment = alignof(Node) > alignof(FreeSlot) ? alignof(Node) : alignof(FreeSlot);
    static constexpr size_t rawSize = sizeof(Node) > sizeof(FreeSlot) ? sizeof(Node) : sizeof(FreeSlot);
    static constexpr size_t slotSize = (rawSize + alignment - 1) / alignment * alignment;
    static constexpr size_t blockSlots = 4096;
    static_assert(alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

    struct State {
        FreeSlot *free = nullptr;
        std::byte *next = nullptr;
        size_t left = 0;
    };
    static State &state() {
        thread_local State s;
        return s;
    }
};

// Inside a node type: allocate the type's nodes from its NodePool.
#define KS_POOLED_NODE(Type) \
    static void *operator new(std::size_t) { return ::foundation::NodePool<Type>::allocate(); } \
    static void operator delete(void *p) { ::foundation::NodePool<Type>::deallocate(p); }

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
