// An ordered map held in a self-adjusting (splay) tree.
//
// Every insertion and lookup brings the node it reached to the root, so keys
// used recently are cheap to reach again. Insertion returns a new map and
// leaves its argument unchanged; a lookup changes no contents but stores the
// rearranged tree back into the map's own root cell (copies of one map value
// share that cell; maps made by separate insertions never do).
//
// Nodes are immutable and shared between versions. The splay walks the tree
// with an explicit stack and freeing a tree never recurses, so a degenerate
// tree of any depth is safe to use and to drop.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/NodePtr.h"

namespace foundation {

// The key of the sung-pitch state maps: an integer key, or a pair (x, n)
// ordered by n and then by x. Every integer key orders before every pair key;
// comparing two pairs with equal n where either x is NaN raises
// UnorderedFailure.
struct StateKey {
    bool isPair = false;
    int64_t n = 0;
    double x = 0.0;

    static StateKey intKey(int64_t n) { return StateKey{false, n, 0.0}; }
    static StateKey pairKey(double x, int64_t n) { return StateKey{true, n, x}; }

    friend std::weak_ordering operator<=>(const StateKey &a, const StateKey &b) {
        if (a.isPair != b.isPair) return a.isPair ? std::weak_ordering::greater : std::weak_ordering::less;
        if (a.n != b.n) return a.n < b.n ? std::weak_ordering::less : std::weak_ordering::greater;
        if (!a.isPair) return std::weak_ordering::equivalent;
        if (a.x < b.x) return std::weak_ordering::less;
        if (a.x > b.x) return std::weak_ordering::greater;
        if (a.x == b.x) return std::weak_ordering::equivalent;
        throw UnorderedFailure();
    }
    friend bool operator==(const StateKey &a, const StateKey &b) { return (a <=> b) == 0; }
};

template <class K, class V, class Compare = std::compare_three_way> class SplayMap {
public:
    SplayMap() = default;
    static SplayMap empty() { return SplayMap(); }

    int64_t count() const { return count_; }

    // A new map holding the entry; an equal key's entry is replaced (with the
    // new key and value). A new key into a map of 2^63 - 1 entries raises
    // OverflowFailure.
    SplayMap insert(const K &key, const V &value) const {
        SplayMap out;
        if (!cell_) {
            out.count_ = 1;
            out.cell_ = std::make_shared<Cell>(Cell{make(nullptr, nullptr, key, value)});
            return out;
        }
        Splayed s = splay(key, cell_->root.get());
        out.count_ = count_;
        if (s.order != Order::Equal) {
            if (count_ == INT64_MAX) throw OverflowFailure();
            ++out.count_;
        }
        Ptr root;
        switch (s.order) {
        case Order::Equal:
            root = make(std::move(s.small), std::move(s.big), key, value);
            break;
        case Order::Less:
            root = make(std::move(s.small), make(nullptr, std::move(s.big), s.entry), key, value);
            break;
        case Order::Greater:
            root = make(make(std::move(s.small), nullptr, s.entry), std::move(s.big), key, value);
            break;
        case Order::NoEntry:
            root = make(nullptr, nullptr, key, value);
            break;
        }
        out.cell_ = std::make_shared<Cell>(Cell{std::move(root)});
        return out;
    }

    // The value stored under an equal key; NotFoundFailure when there is none.
    // Either way the splayed tree is stored in this map's root cell.
    V lookup(const K &key) const {
        if (!cell_) throw NotFoundFailure();
        Splayed s = splay(key, cell_->root.get());
        if (s.order == Order::NoEntry) {
            cell_->root = nullptr;
            throw NotFoundFailure();
        }
        // The new root is built before the old tree may be released.
        Ptr root = make(std::move(s.small), std::move(s.big), s.entry);
        if (s.order == Order::Equal) {
            V value = s.entry->value;
            cell_->root = std::move(root);
            return value;
        }
        cell_->root = std::move(root);
        throw NotFoundFailure();
    }

    // The key at the root of the tree, or null for an empty map.
    const K *rootKey() const { return cell_ && cell_->root ? &cell_->root->key : nullptr; }

    // f(key, value) in ascending key order (no recursion).
    template <class F> void forEach(F f) const {
        if (!cell_) return;
        std::vector<const Node *> stack;
        const Node *t = cell_->root.get();
        while (t != nullptr || !stack.empty()) {
            while (t != nullptr) {
                stack.push_back(t);
                t = t->left.get();
            }
            t = stack.back();
            stack.pop_back();
            f(t->key, t->value);
            t = t->right.get();
        }
    }

    // The depth of the tree's left spine from the root (1 for a lone root).
    int64_t leftSpineLength() const {
        int64_t n = 0;
        for (const Node *t = cell_ ? cell_->root.get() : nullptr; t != nullptr; t = t->left.get()) ++n;
        return n;
    }

private:
    struct Node;
    using Ptr = NodePtr<Node>;
    struct Node {
        mutable uint32_t refs = 0;
        Ptr left;
        Ptr right;
        K key;
        V value;
        KS_POOLED_NODE(Node)
    };
    struct Cell {
        Ptr root;
    };

    enum class Order : uint8_t { Less, Equal, Greater, NoEntry };

    struct Splayed {
        Order order;
        const Node *entry;  // the entry that becomes the root
        Ptr small;          // the entries ordered before it
        Ptr big;            // the entries ordered after it
    };

    static std::weak_ordering compare(const K &a, const K &b) { return std::weak_ordering(Compare{}(a, b)); }

    static Ptr make(Ptr l, Ptr r, const K &k, const V &v) { return Ptr(new Node{0, std::move(l), std::move(r), k, v}); }
    static Ptr make(Ptr l, Ptr r, const Node *entry) { return make(std::move(l), std::move(r), entry->key, entry->value); }
    static Ptr ref(const Node *n) { return Ptr(n); }

    // The tree rearranged around the key, as the parts of its new root. Each
    // step descends two levels; the steps are recorded and applied on the way
    // back, innermost first.
    static Splayed splay(const K &key, const Node *t) {
        enum class Step : uint8_t { ZigZigLeft, ZigZagLeft, ZigZigRight, ZigZagRight };
        struct Frame {
            Step step;
            const Node *v;      // the node met first
            const Node *child;  // its child on the way down
        };
        std::vector<Frame> frames;
        Splayed s{Order::NoEntry, nullptr, nullptr, nullptr};
        while (t != nullptr) {
            auto c = compare(key, t->key);
            if (c == 0) {
                s = {Order::Equal, t, t->left, t->right};
                break;
            }
            if (c < 0) {
                const Node *l = t->left.get();
                if (l == nullptr) {
                    s = {Order::Less, t, nullptr, t->right};
                    break;
                }
                auto c2 = compare(key, l->key);
                if (c2 == 0) {
                    s = {Order::Equal, l, l->left, make(l->right, t->right, t)};
                    break;
                }
                if (c2 < 0) {
                    if (!l->left) {
                        s = {Order::Less, l, nullptr, make(l->right, t->right, t)};
                        break;
                    }
                    frames.push_back({Step::ZigZigLeft, t, l});
                    t = l->left.get();
                } else {
                    if (!l->right) {
                        s = {Order::Greater, l, l->left, make(nullptr, t->right, t)};
                        break;
                    }
                    frames.push_back({Step::ZigZagLeft, t, l});
                    t = l->right.get();
                }
                continue;
            }
            const Node *r = t->right.get();
            if (r == nullptr) {
                s = {Order::Greater, t, t->left, nullptr};
                break;
            }
            auto c2 = compare(key, r->key);
            if (c2 == 0) {
                s = {Order::Equal, r, make(t->left, r->left, t), r->right};
                break;
            }
            if (c2 > 0) {
                if (!r->right) {
                    s = {Order::Greater, r, make(t->left, r->left, t), nullptr};
                    break;
                }
                frames.push_back({Step::ZigZigRight, t, r});
                t = r->right.get();
            } else {
                if (!r->left) {
                    s = {Order::Less, r, make(t->left, nullptr, t), r->right};
                    break;
                }
                frames.push_back({Step::ZigZagRight, t, r});
                t = r->left.get();
            }
        }
        for (auto f = frames.rbegin(); f != frames.rend(); ++f) {
            const Node *v = f->v;
            const Node *c = f->child;
            switch (f->step) {
            case Step::ZigZigLeft:
                s.big = make(std::move(s.big), make(c->right, v->right, v), c);
                break;
            case Step::ZigZagLeft:
                s.small = make(c->left, std::move(s.small), c);
                s.big = make(std::move(s.big), v->right, v);
                break;
            case Step::ZigZigRight:
                s.small = make(make(v->left, c->left, v), std::move(s.small), c);
                break;
            case Step::ZigZagRight:
                s.small = make(v->left, std::move(s.small), v);
                s.big = make(std::move(s.big), c->right, c);
                break;
            }
        }
        return s;
    }

    int64_t count_ = 0;
    std::shared_ptr<Cell> cell_;  // null for the empty map
};

}  // namespace foundation
