// The value types behind Matrix: shared immutable vectors, element slices, the
// five representations of matrix contents, and how each element type is held
// in its vectors (one stored value per element, or two interleaved doubles per
// complex element).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"

namespace foundation {

// A vector that no one writes once it is shared.
template <class T> using SharedVector = std::shared_ptr<const std::vector<T>>;

template <class T> SharedVector<T> share(std::vector<T> v) {
    return std::make_shared<const std::vector<T>>(std::move(v));
}

// The shared empty vector of a stored type.
template <class T> const SharedVector<T> &emptyVector() {
    static const SharedVector<T> empty = std::make_shared<const std::vector<T>>();
    return empty;
}

// How a matrix is laid out: for a 2-D matrix, ColumnMajor has dims
// [columns, rows] (an outer entry is a column), RowMajor dims [rows, columns].
enum class StorageOrder : uint8_t { ColumnMajor = 0, RowMajor = 1 };

inline StorageOrder otherOrder(StorageOrder o) {
    return o == StorageOrder::ColumnMajor ? StorageOrder::RowMajor : StorageOrder::ColumnMajor;
}

struct Complex {
    double re = 0.0;
    double im = 0.0;
    friend bool operator==(const Complex &, const Complex &) = default;
};

// Each instance of Matrix has shape failures of its own: a handler for the real
// instance's ShapeFailure<double> does not catch the complex instance's.
template <class T> class ShapeFailure : public Failure {
public:
    ShapeFailure() : Failure(FailureKind::Shape) {}
};

template <class T> class InternalShapeInconsistencyFailure : public Failure {
public:
    InternalShapeInconsistencyFailure() : Failure(FailureKind::InternalShapeInconsistency) {}
};

// The "Internal error" raised when a flat (C) form reaches an operation that
// needs the nested form; `suffix` names the operation.
inline Fail unexpandedFlatForm(const char *suffix) {
    return Fail(std::string("Internal error: ") + "C type should have been expanded " + suffix);
}

// How the elements of T are held in vectors. The default holds one T per
// element; counts, starts and lengths elsewhere are in elements.
template <class T> struct ElementStore {
    using Stored = T;
    static constexpr int64_t width = 1;

    static int64_t elementCount(const std::vector<Stored> &v) { return static_cast<int64_t>(v.size()); }

    // Element k, checked against the vector.
    static T at(const std::vector<Stored> &v, int64_t k) {
        if (!Checked::below(k, elementCount(v))) throw SubscriptFailure();
        return v[static_cast<size_t>(k)];
    }

    static void append(std::vector<Stored> &out, const T &x) { out.push_back(x); }
    static T zero() { return T{}; }
};

// Complex elements are held as interleaved doubles: element k is
// (v[2k], v[2k + 1]). An odd last double belongs to no element.
template <> struct ElementStore<Complex> {
    using Stored = double;
    static constexpr int64_t width = 2;

    static int64_t elementCount(const std::vector<double> &v) { return static_cast<int64_t>(v.size() / 2); }

    static Complex at(const std::vector<double> &v, int64_t k) {
        int64_t d = Checked::mul(k, 2);
        if (!Checked::below(d, static_cast<int64_t>(v.size())) ||
            !Checked::below(d + 1, static_cast<int64_t>(v.size()))) {
            throw SubscriptFailure();
        }
        return Complex{v[static_cast<size_t>(d)], v[static_cast<size_t>(d) + 1]};
    }

    static void append(std::vector<double> &out, const Complex &x) {
        out.push_back(x.re);
        out.push_back(x.im);
    }
    static Complex zero() { return Complex{}; }
};

// A window on a shared vector, counted in elements: elements start ..
// start + length - 1. It keeps the vector alive.
template <class T> struct ElementSlice {
    using Store = ElementStore<T>;
    using Stored = typename Store::Stored;

    int64_t start = 0;
    int64_t length = 0;
    SharedVector<Stored> vector = emptyVector<Stored>();

    int64_t size() const { return length; }
    bool empty() const { return length == 0; }
    // Element k of the window (0 <= k < size()), checked.
    T operator[](int64_t k) const {
        if (!Checked::below(k, length)) throw SubscriptFailure();
        return Store::at(*vector, start + k);
    }
    // The stored values of the window: size() * width values.
    const Stored *data() const { return vector->data() + start * Store::width; }
    // The window as a vector of its own: the vector itself when the window
    // covers it, otherwise a copy.
    SharedVector<Stored> toVector() const {
        if (start == 0 && length == Store::elementCount(*vector) &&
            static_cast<int64_t>(vector->size()) == length * Store::width) {
            return vector;
        }
        return share(std::vector<Stored>(data(), data() + length * Store::width));
    }
    std::vector<T> elements() const {
        std::vector<T> out;
        out.reserve(static_cast<size_t>(length));
        for (int64_t k = 0; k < length; ++k) out.push_back((*this)[k]);
        return out;
    }
};

// The contents of a matrix, in one of five representations:
//  Nested  one sub-representation per index of the outermost remaining extent;
//  Slice   a window on a vector (innermost extent);
//  Vector  a whole vector (innermost extent);
//  C       every element in one flat vector, last index fastest, whatever the
//          storage order; it stands only at the top of a MatrixData;
//  Scalar  one element.
template <class T> class MatrixRep {
public:
    using Store = ElementStore<T>;
    using Stored = typename Store::Stored;
    enum class Kind : uint8_t { Nested, Slice, Vector, C, Scalar };

    MatrixRep() : MatrixRep(scalar(T{})) {}

    static MatrixRep nested(std::vector<MatrixRep> entries) {
        MatrixRep r(Kind::Nested);
        r.entries_ = std::make_shared<const std::vector<MatrixRep>>(std::move(entries));
        return r;
    }
    static MatrixRep slice(ElementSlice<T> s) {
        MatrixRep r(Kind::Slice);
        r.start_ = s.start;
        r.length_ = s.length;
        r.vector_ = std::move(s.vector);
        return r;
    }
    static MatrixRep vector(SharedVector<Stored> v) {
        MatrixRep r(Kind::Vector);
        r.vector_ = std::move(v);
        return r;
    }
    static MatrixRep flat(SharedVector<Stored> v) {
        MatrixRep r(Kind::C);
        r.vector_ = std::move(v);
        return r;
    }
    static MatrixRep scalar(T x) {
        MatrixRep r(Kind::Scalar);
        r.scalar_ = std::move(x);
        return r;
    }

    Kind kind() const { return kind_; }
    bool is(Kind k) const { return kind_ == k; }
    // Nested: the entries.
    const std::vector<MatrixRep> &entries() const { return *entries_; }
    // Slice: the window; Vector: a window on the whole vector.
    ElementSlice<T> asSlice() const {
        if (kind_ == Kind::Vector) return ElementSlice<T>{0, Store::elementCount(*vector_), vector_};
        return ElementSlice<T>{start_, length_, vector_};
    }
    // Vector, C and Slice: the vector held.
    const SharedVector<Stored> &vector() const { return vector_; }
    // Scalar: the element.
    const T &scalarValue() const { return scalar_; }

private:
    explicit MatrixRep(Kind k) : kind_(k) {}

    Kind kind_;
    std::shared_ptr<const std::vector<MatrixRep>> entries_;
    int64_t start_ = 0;
    int64_t length_ = 0;
    SharedVector<Stored> vector_;
    T scalar_{};
};

template <class T> struct MatrixData {
    MatrixRep<T> rep;
    std::vector<int64_t> dims;  // extents, outermost first
};

// Selects indices start .. start + count - 1 of one extent; no count selects
// to the end of the extent.
struct IndexRange {
    int64_t start = 0;
    std::optional<int64_t> count;
};

}  // namespace foundation
