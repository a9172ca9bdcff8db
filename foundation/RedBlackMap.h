// A persistent ordered map kept balanced as a red-black tree.
//
// Every operation leaves its map unchanged and valid; an update returns a new
// map sharing every node it did not rebuild with the old one, so a holder of an
// earlier version keeps seeing that version's entries. Keys are ordered by a
// three-way comparison (std::compare_three_way by default: numeric for
// integers, unsigned byte order for std::string, a proper prefix first).
//
// RedBlackSet is the same tree without values.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/NodePtr.h"

namespace foundation {

template <class K, class V, class Compare = std::compare_three_way> class RedBlackMap {
public:
    RedBlackMap() = default;
    static RedBlackMap empty() { return RedBlackMap(); }

    int64_t count() const { return count_; }
    bool isEmpty() const { return count_ == 0; }

    // The value stored under an equal key, or null. The pointer stays valid
    // while this map (or any version sharing the node) lives.
    const V *find(const K &key) const {
        const Node *t = root_.get();
        while (t != nullptr) {
            auto c = compare(key, t->key);
            if (c < 0) {
                t = t->left.get();
            } else if (c > 0) {
                t = t->right.get();
            } else {
                return &t->value;
            }
        }
        return nullptr;
    }
    bool contains(const K &key) const { return find(key) != nullptr; }

    // The map with key bound to value; an equal key's entry is replaced.
    // A new key into a map of 2^63 - 1 entries raises OverflowFailure.
    RedBlackMap insert(const K &key, const V &value) const { return inserted(key, value, true); }
    // The same, except that an equal key keeps its value.
    RedBlackMap insertIfAbsent(const K &key, const V &value) const { return inserted(key, value, false); }

    // The map without key, and the value it had; NotFoundFailure when absent.
    std::pair<RedBlackMap, V> remove(const K &key) const;

    // f(value, accumulator) over the entries in ascending key order.
    template <class A, class F> A fold(F f, A accumulator) const {
        forEach([&](const K &, const V &v) { accumulator = f(v, std::move(accumulator)); });
        return accumulator;
    }

    // f(key, value) over the entries in ascending key order.
    template <class F> void forEach(F f) const { walk(root_.get(), f); }

    // The same keys, colours and shape with each value replaced by f(value),
    // f applied in ascending key order.
    template <class F> auto map(F f) const {
        using W = std::decay_t<decltype(f(std::declval<const V &>()))>;
        RedBlackMap<K, W, Compare> out;
        out.root_ = mapTree<W>(root_.get(), f);
        out.count_ = count_;
        return out;
    }

    // The values in ascending key order.
    std::vector<V> listItems() const {
        std::vector<V> out;
        out.reserve(static_cast<size_t>(count_));
        forEach([&](const K &, const V &v) { out.push_back(v); });
        return out;
    }
    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(static_cast<size_t>(count_));
        forEach([&](const K &k, const V &) { out.push_back(k); });
        return out;
    }

    // Whether the tree keeps its order, red and black rules, a black root and
    // the count. Trees built by these operations always do.
    bool isValid() const {
        int64_t nodes = 0;
        if (root_ && root_->colour == Colour::Red) return false;
        return blackHeight(root_.get(), nullptr, nullptr, nodes) >= 0 && nodes == count_;
    }

private:
    template <class, class, class> friend class RedBlackMap;

    enum class Colour : uint8_t { Red, Black };
    struct Node;
    using Ptr = NodePtr<Node>;
    struct Node {
        mutable uint32_t refs = 0;
        Colour colour;
        Ptr left;
        K key;
        V value;
        Ptr right;
        KS_POOLED_NODE(Node)
    };

    static std::weak_ordering compare(const K &a, const K &b) { return std::weak_ordering(Compare{}(a, b)); }

    static Ptr make(Colour c, Ptr l, const K &k, const V &v, Ptr r) {
        return Ptr(new Node{0, c, std::move(l), k, v, std::move(r)});
    }
    // A node with the key and value of `kv`.
    static Ptr make(Colour c, Ptr l, const Node *kv, Ptr r) { return make(c, std::move(l), kv->key, kv->value, std::move(r)); }
    static Ptr recoloured(const Node *n, Colour c) { return make(c, n->left, n, n->right); }
    static bool isRed(const Node *n) { return n != nullptr && n->colour == Colour::Red; }
    static bool isBlack(const Node *n) { return n != nullptr && n->colour == Colour::Black; }

    struct Insertion {
        const K &key;
        const V &value;
        bool replace;
        bool added = false;
        int64_t count;
    };

    RedBlackMap inserted(const K &key, const V &value, bool replace) const {
        Insertion ins{key, value, replace, false, count_};
        Ptr t = insertInto(root_.get(), ins);
        RedBlackMap out;
        out.root_ = t->colour == Colour::Black ? std::move(t) : recoloured(t.get(), Colour::Black);
        out.count_ = ins.added ? count_ + 1 : count_;
        return out;
    }

    // Rebuilds the path from t (empty or black) down to the key.
    static Ptr insertInto(const Node *t, Insertion &ins) {
        if (t == nullptr) {
            if (ins.count == INT64_MAX) throw OverflowFailure();
            ins.added = true;
            return make(Colour::Red, nullptr, ins.key, ins.value, nullptr);
        }
        auto c = compare(ins.key, t->key);
        if (c == 0) return make(t->colour, t->left, ins.key, ins.replace ? ins.value : t->value, t->right);
        bool goLeft = c < 0;
        const Node *a = goLeft ? t->left.get() : t->right.get();  // the near child
        if (!isRed(a)) {
            Ptr r = insertInto(a, ins);
            return goLeft ? make(Colour::Black, std::move(r), t, t->right) : make(Colour::Black, t->left, t, std::move(r));
        }
        auto c2 = compare(ins.key, a->key);
        if (c2 == 0) {
            Ptr inner = make(Colour::Red, a->left, ins.key, ins.replace ? ins.value : a->value, a->right);
            return goLeft ? make(t->colour, std::move(inner), t, t->right) : make(t->colour, t->left, t, std::move(inner));
        }
        if (goLeft) {
            if (c2 < 0) {
                Ptr r = insertInto(a->left.get(), ins);
                if (isRed(r.get())) {
                    return make(Colour::Red, recoloured(r.get(), Colour::Black), a,
                                make(Colour::Black, a->right, t, t->right));
                }
                return make(Colour::Black, make(Colour::Red, std::move(r), a, a->right), t, t->right);
            }
            Ptr r = insertInto(a->right.get(), ins);
            if (isRed(r.get())) {
                return make(Colour::Red, make(Colour::Black, a->left, a, r->left), r.get(),
                            make(Colour::Black, r->right, t, t->right));
            }
            return make(Colour::Black, make(Colour::Red, a->left, a, std::move(r)), t, t->right);
        }
        if (c2 > 0) {
            Ptr r = insertInto(a->right.get(), ins);
            if (isRed(r.get())) {
                return make(Colour::Red, make(Colour::Black, t->left, t, a->left), a,
                            recoloured(r.get(), Colour::Black));
            }
            return make(Colour::Black, t->left, t, make(Colour::Red, a->left, a, std::move(r)));
        }
        Ptr r = insertInto(a->left.get(), ins);
        if (isRed(r.get())) {
            return make(Colour::Red, make(Colour::Black, t->left, t, r->left), r.get(),
                        make(Colour::Black, r->right, a, a->right));
        }
        return make(Colour::Black, t->left, t, make(Colour::Red, std::move(r), a, a->right));
    }

    // One step of the path from the root: the subtree being rebuilt is the
    // left child of the frame's node (rightSide false) or its right child.
    struct Frame {
        bool rightSide;
        Colour colour;
        const Node *kv;       // key and value of the frame's node
        const Node *sibling;  // the other child
    };
    using Path = std::vector<Frame>;

    // A node seen from one side: for a frame on the right side every left and
    // right is exchanged, so the rebalancing cases are written once.
    static const Node *first(const Node *n, bool mirrored) { return mirrored ? n->right.get() : n->left.get(); }
    static const Node *second(const Node *n, bool mirrored) { return mirrored ? n->left.get() : n->right.get(); }
    static Ptr node(Colour c, Ptr near, const Node *kv, Ptr far, bool mirrored) {
        return mirrored ? make(c, std::move(far), kv, std::move(near)) : make(c, std::move(near), kv, std::move(far));
    }
    static Ptr share(const Node *n) { return Ptr(n); }

    static Ptr zip(Path &path, Ptr t) {
        while (!path.empty()) {
            Frame f = path.back();
            path.pop_back();
            t = node(f.colour, std::move(t), f.kv, share(f.sibling), f.rightSide);
        }
        return t;
    }

    // Resolves a black deficit of t; returns whether the deficit remains at
    // the top, and the rebuilt tree.
    static std::pair<bool, Ptr> fixup(Path &path, Ptr t) {
        constexpr Colour R = Colour::Red;
        constexpr Colour B = Colour::Black;
        for (;;) {
            if (path.empty()) return {true, std::move(t)};
            Frame f = path.back();
            path.pop_back();
            bool m = f.rightSide;
            const Node *x = f.kv;
            const Node *n = f.sibling;
            if (f.colour == B && isRed(n)) {
                const Node *a1 = first(n, m);
                const Node *b1 = second(n, m);
                if (a1 != nullptr) {
                    const Node *p = first(a1, m);
                    const Node *q = second(a1, m);
                    Ptr out;
                    if (isRed(p)) {
                        out = node(B,
                                   node(R, node(B, std::move(t), x, share(first(p, m)), m), p,
                                        node(B, share(second(p, m)), a1, share(q), m), m),
                                   n, share(b1), m);
                    } else if (isRed(q)) {
                        out = node(B,
                                   node(R, node(B, std::move(t), x, share(p), m), a1,
                                        node(B, share(first(q, m)), q, share(second(q, m)), m), m),
                                   n, share(b1), m);
                    } else {
                        out = node(B, node(B, std::move(t), x, node(R, share(p), a1, share(q), m), m), n, share(b1), m);
                    }
                    return {false, zip(path, std::move(out))};
                }
                path.push_back(Frame{m, B, n, b1});
                t = node(R, std::move(t), x, nullptr, m);
                continue;
            }
            if (isBlack(n) && isRed(first(n, m))) {
                const Node *a = first(n, m);
                Ptr out = node(f.colour, node(B, std::move(t), x, share(first(a, m)), m), a,
                               node(B, share(second(a, m)), n, share(second(n, m)), m), m);
                return {false, zip(path, std::move(out))};
            }
            if (isBlack(n) && isRed(second(n, m))) {
                const Node *b = second(n, m);
                Ptr out = node(f.colour, node(B, std::move(t), x, share(first(n, m)), m), n,
                               node(B, share(first(b, m)), b, share(second(b, m)), m), m);
                return {false, zip(path, std::move(out))};
            }
            if (isBlack(n)) {
                Ptr flipped = node(R, share(first(n, m)), n, share(second(n, m)), m);
                if (f.colour == R) {
                    return {false, zip(path, node(B, std::move(t), x, std::move(flipped), m))};
                }
                t = node(B, std::move(t), x, std::move(flipped), m);
                continue;
            }
            if (n == nullptr) {
                t = node(R, std::move(t), x, nullptr, m);
                continue;
            }
            throw Fail("Red invariant violation");
        }
    }

    struct MinRemoval {
        const Node *min;
        bool deficit;
        Ptr rest;
    };

    // Removes the leftmost node of t (not empty).
    static MinRemoval removeMin(const Node *t) {
        Path path;
        for (;;) {
            if (t->left) {
                path.push_back(Frame{false, t->colour, t, t->right.get()});
                t = t->left.get();
                continue;
            }
            if (t->colour == Colour::Red) return {t, false, zip(path, t->right)};
            if (isRed(t->right.get())) return {t, false, zip(path, recoloured(t->right.get(), Colour::Black))};
            if (t->right) throw Fail("Red invariant violation");
            auto [deficit, rest] = fixup(path, nullptr);
            return {t, deficit, std::move(rest)};
        }
    }

    template <class F> static void walk(const Node *t, F &f) {
        while (t != nullptr) {
            walk(t->left.get(), f);
            f(t->key, t->value);
            t = t->right.get();
        }
    }

    template <class W, class F> static typename RedBlackMap<K, W, Compare>::Ptr mapTree(const Node *t, F &f) {
        using Out = RedBlackMap<K, W, Compare>;
        if (t == nullptr) return nullptr;
        auto l = mapTree<W>(t->left.get(), f);
        W w = f(t->value);
        auto r = mapTree<W>(t->right.get(), f);
        return Out::make(static_cast<typename Out::Colour>(t->colour), std::move(l), t->key, w, std::move(r));
    }

    // The black height of t, or -1 when a rule is broken; keys must lie
    // strictly between lo and hi where given.
    static int64_t blackHeight(const Node *t, const K *lo, const K *hi, int64_t &nodes) {
        if (t == nullptr) return 0;
        ++nodes;
        if ((lo != nullptr && compare(*lo, t->key) >= 0) || (hi != nullptr && compare(t->key, *hi) >= 0)) return -1;
        if (t->colour == Colour::Red && (isRed(t->left.get()) || isRed(t->right.get()))) return -1;
        int64_t l = blackHeight(t->left.get(), lo, &t->key, nodes);
        int64_t r = blackHeight(t->right.get(), &t->key, hi, nodes);
        if (l < 0 || l != r) return -1;
        return l + (t->colour == Colour::Black ? 1 : 0);
    }

    Ptr root_;
    int64_t count_ = 0;
};

template <class K, class V, class Compare>
std::pair<RedBlackMap<K, V, Compare>, V> RedBlackMap<K, V, Compare>::remove(const K &key) const {
    Path path;
    const Node *t = root_.get();
    for (;;) {
        if (t == nullptr) throw NotFoundFailure();
        auto c = compare(key, t->key);
        if (c == 0) break;
        if (c < 0) {
            path.push_back(Frame{false, t->colour, t, t->right.get()});
            t = t->left.get();
        } else {
            path.push_back(Frame{true, t->colour, t, t->left.get()});
            t = t->right.get();
        }
    }
    V removed = t->value;
    const Node *a = t->left.get();
    const Node *b = t->right.get();
    Ptr top;
    if (a == nullptr && b == nullptr) {
        top = t->colour == Colour::Red ? zip(path, nullptr) : fixup(path, nullptr).second;
    } else if (b == nullptr) {
        top = zip(path, recoloured(a, Colour::Black));
    } else if (a == nullptr) {
        top = zip(path, recoloured(b, Colour::Black));
    } else {
        MinRemoval m = removeMin(b);
        if (m.deficit) {
            path.push_back(Frame{true, t->colour, m.min, a});
            top = fixup(path, std::move(m.rest)).second;
        } else {
            top = zip(path, make(t->colour, share(a), m.min, std::move(m.rest)));
        }
    }
    RedBlackMap out;
    out.root_ = isRed(top.get()) ? recoloured(top.get(), Colour::Black) : std::move(top);
    out.count_ = count_ - 1;
    return {std::move(out), std::move(removed)};
}

// The tree as a set of keys: inserting a present key leaves it unchanged.
template <class K, class Compare = std::compare_three_way> class RedBlackSet {
public:
    static RedBlackSet empty() { return RedBlackSet(); }
    int64_t count() const { return map_.count(); }
    bool contains(const K &key) const { return map_.contains(key); }
    RedBlackSet insert(const K &key) const { return RedBlackSet(map_.insert(key, Unit{})); }
    // NotFoundFailure when the key is absent.
    RedBlackSet remove(const K &key) const { return RedBlackSet(map_.remove(key).first); }
    template <class F> void forEach(F f) const {
        map_.forEach([&](const K &k, const Unit &) { f(k); });
    }
    std::vector<K> keys() const { return map_.keys(); }
    bool isValid() const { return map_.isValid(); }

private:
    struct Unit {};
    RedBlackSet() = default;
    explicit RedBlackSet(RedBlackMap<K, Unit, Compare> m) : map_(std::move(m)) {}
    RedBlackMap<K, Unit, Compare> map_;
};

}  // namespace foundation
