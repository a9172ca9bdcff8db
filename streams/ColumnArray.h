// Where a columnar random access keeps its columns: an array indexed by
// column number from 0 whose length only grows. A slot holds a column or is
// empty (the stream passed it without a column being stored there).
//
// Two kinds: TrieColumnArray keeps them in memory in a persistent IntTrie
// (storing returns a new array and leaves the old one as it was), and the
// file-backed array of FileColumnArray.h writes them to a column store (storing
// changes the store in place and returns the same array).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/ReleasedWork.h"
#include "streams/IntTrie.h"

namespace streams {

template <class Column>
class ColumnArray {
public:
    virtual ~ColumnArray() = default;
    virtual int64_t length() const = 0;
    // Whether slot i holds a column; false outside 0 .. length - 1.
    virtual bool holds(int64_t i) const = 0;
    // The column of slot i, which must hold one.
    virtual Column column(int64_t i) const = 0;
    // How many slots from i on, at most n, hold a column without a gap.
    virtual int64_t heldRun(int64_t i, int64_t n) const {
        int64_t k = 0;
        while (k < n && holds(i + k)) ++k;
        return k;
    }
    // The columns of slots i .. i + n - 1, which must all hold one. An array
    // that can read a run at once (a column store) does so.
    virtual std::vector<Column> columns(int64_t i, int64_t n) const {
        std::vector<Column> out;
        out.reserve(size_t(n));
        for (int64_t k = 0; k < n; ++k) out.push_back(column(i + k));
        return out;
    }
    // The columns of the slots from i on that hold one without a gap, at most
    // n of them: columns(i, heldRun(i, n)), which an array that finds a
    // slot's column as cheaply as whether it holds one reads in one pass.
    virtual std::vector<Column> heldColumns(int64_t i, int64_t n) const { return columns(i, heldRun(i, n)); }
    // The array with column c stored at slot i >= 0: a replacement below the
    // length; at the length an append; beyond it, empty slots up to i first.
    virtual std::shared_ptr<const ColumnArray> store(int64_t i, const Column &c) const = 0;
    // What the array holds in memory, as a piece that lets it go a slice at
    // a time (foundation/ReleasedWork.h), for an array too large to free at
    // once; none for the others (a column store in a file, whose file goes
    // to the removal list, or a short array), which go with the array.
    virtual std::unique_ptr<foundation::ReleasedWork::Piece> inSlices() const { return nullptr; }
};

// An array that reads a run of held columns at once into a read's data (a
// column store gives one flat column-major block over the values it reads,
// without a vector per column).
template <class Data>
class RunReader {
public:
    virtual ~RunReader() = default;
    // Columns i .. i + n - 1 (n >= 1), which must all hold one, as one block.
    virtual Data readRun(int64_t i, int64_t n) const = 0;
};

// How a column is kept in memory and handed back. The identity keeps the
// column as it is; a narrowing conversion (to 32-bit floats, say) gives
// `narrow` and `widen`.
template <class Column, class Stored>
struct ColumnConversion;

template <class Column>
struct ColumnConversion<Column, Column> {
    static Column narrow(const Column &c) { return c; }
    static Column widen(const Column &s) { return s; }
};

// In memory: a persistent trie from index to an optional stored column.
template <class Column, class Stored = Column, class Conversion = ColumnConversion<Column, Stored>>
class TrieColumnArray : public ColumnArray<Column> {
public:
    using Entry = std::shared_ptr<const Stored>;  // null: an empty slot
    using Trie = IntTrie<Entry>;

    TrieColumnArray() = default;
    explicit TrieColumnArray(Trie trie) : trie_(std::move(trie)) {}

    const Trie &trie() const { return trie_; }

    int64_t length() const override { return int64_t(trie_.size()); }
    bool holds(int64_t i) const override { return i >= 0 && i < length() && trie_.sub(i) != nullptr; }
    Column column(int64_t i) const override {
        const Entry &e = trie_.sub(i);
        if (!e) throw foundation::SubscriptFailure();
        return Conversion::widen(*e);
    }
    std::vector<Column> heldColumns(int64_t i, int64_t n) const override {
        std::vector<Column> out;
        if (i < 0) return out;
        for (int64_t k = i; k - i < n && k < length(); ++k) {
            const Entry &e = trie_.sub(k);
            if (!e) break;
            out.push_back(Conversion::widen(*e));
        }
        return out;
    }
    std::shared_ptr<const ColumnArray<Column>> store(int64_t i, const Column &c) const override {
        if (i < 0) throw foundation::SubscriptFailure();
        Trie t = trie_;
        // The trie counts its entries in 32 bits: growing past its largest
        // size is the size failure.
        if (i >= int64_t(Trie::maxSize)) throw foundation::SizeFailure();
        while (int64_t(t.size()) < i) t = t.append(nullptr);
        t = t.insert(uint32_t(i), std::make_shared<const Stored>(Conversion::narrow(c)));
        return std::make_shared<TrieColumnArray>(std::move(t));
    }

    // Slots of an array let go of in slices rather than at once (each costs
    // a few hundred nanoseconds to free), and the nodes a slice frees: about
    // a quarter of a millisecond's work.
    static constexpr int64_t slicedFrom = 4096;
    static constexpr int64_t nodesPerSlice = 1024;

    std::unique_ptr<foundation::ReleasedWork::Piece> inSlices() const override {
        if (length() < slicedFrom) return nullptr;
        return std::make_unique<Slices>(trie_);
    }

private:
    // The trie let go of nodesPerSlice nodes at a time.
    class Slices final : public foundation::ReleasedWork::Piece {
    public:
        explicit Slices(const Trie &trie) : going_(trie) {}
        bool letGoSlice() override { return going_.step(nodesPerSlice); }

    private:
        typename Trie::Dismantling going_;
    };

    Trie trie_;
};

}  // namespace streams
