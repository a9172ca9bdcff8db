// n-dimensional matrices of one element type with their storage order.
//
// A Matrix is an immutable value: no operation changes a representation or a
// vector once built, and results share vectors with their inputs (a slice
// never copies). Matrix<T> holds every operation for element type T; the real
// instance is RealMatrix, the complex one ComplexMatrix (ComplexMatrix.h).
//
// All index, offset, count and extent arithmetic is 64-bit and checked
// (OverflowFailure). A zero extent means "no elements" everywhere: expanding or
// indexing a flat form over dims [0, 3] gives an empty value rather than a
// division failure.
#pragma once

#include <concepts>
#include <functional>

#include "foundation/MatrixRep.h"

namespace foundation {

// The complex product behind Matrix<Complex>::multiply (ComplexMatrix.cpp):
// out = op(a) x op(b) in row-major layout, all data interleaved.
void complexProduct(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, const double *a,
                    int64_t lda, const double *b, int64_t ldb, double *out);
// sqrt(re * re + im * im) of every complex value of an interleaved array.
std::vector<double> complexMagnitudes(const double *interleaved, int64_t count);

template <class T> struct Matrix {
    using Store = ElementStore<T>;
    using Stored = typename Store::Stored;
    using Rep = MatrixRep<T>;
    using Kind = typename Rep::Kind;
    using Data = MatrixData<T>;
    using Vec = SharedVector<Stored>;
    using Shape = ShapeFailure<T>;
    using Inconsistency = InternalShapeInconsistencyFailure<T>;

    StorageOrder order = StorageOrder::ColumnMajor;
    Data data;

    const std::vector<int64_t> &dims() const { return data.dims; }
    const Rep &rep() const { return data.rep; }

    // Rows and columns of a 2-D matrix, read by its order.
    int64_t rows() const {
        require2D();
        return order == StorageOrder::ColumnMajor ? data.dims[1] : data.dims[0];
    }
    int64_t columns() const {
        require2D();
        return order == StorageOrder::ColumnMajor ? data.dims[0] : data.dims[1];
    }
    // The dims of a 2-D matrix of `rows` x `columns` in `order`.
    static std::vector<int64_t> dims2(StorageOrder order, int64_t rows, int64_t columns) {
        return order == StorageOrder::ColumnMajor ? std::vector<int64_t>{columns, rows}
                                                  : std::vector<int64_t>{rows, columns};
    }

    // ---- construction -------------------------------------------------

    // A representation of shape `dims` whose every element is x. An extent is
    // examined only when its level is built; a negative one raises Size.
    static Rep constant(const std::vector<int64_t> &dims, const T &x) { return constantFrom(dims, 0, x); }
    static Matrix constant(StorageOrder order, const std::vector<int64_t> &dims, const T &x) {
        return Matrix{order, Data{constant(dims, x), dims}};
    }

    // A 2-D matrix with one outer entry per vector (rows for RowMajor, columns
    // for ColumnMajor), in list order. Empty list or unequal lengths: Shape.
    static Matrix fromVectorList(const std::vector<Vec> &vectors, StorageOrder order) {
        if (vectors.empty()) throw Shape();
        int64_t length = Store::elementCount(*vectors.front());
        std::vector<Rep> entries;
        entries.reserve(vectors.size());
        for (const Vec &v : vectors) {
            if (Store::elementCount(*v) != length) throw Shape();
            entries.push_back(Rep::vector(v));
        }
        int64_t count = static_cast<int64_t>(vectors.size());
        return Matrix{order, Data{Rep::nested(std::move(entries)), {count, length}}};
    }
    static Matrix fromVectorList(std::vector<std::vector<Stored>> vectors, StorageOrder order) {
        std::vector<Vec> shared;
        shared.reserve(vectors.size());
        for (auto &v : vectors) shared.push_back(share(std::move(v)));
        return fromVectorList(shared, order);
    }
    // The same, with the order first (ColumnMajor makes one column per vector).
    static Matrix fromVectors(StorageOrder order, const std::vector<Vec> &vectors) {
        return fromVectorList(vectors, order);
    }

    // The flat (C) form: the elements of `v` in row-major order of `dims`.
    // The product of dims must be the element count of v, else Shape.
    static Matrix fromFlat(StorageOrder order, const std::vector<int64_t> &dims, Vec v) {
        if (IntList::product(dims) != Store::elementCount(*v)) throw Shape();
        return Matrix{order, Data{Rep::flat(std::move(v)), dims}};
    }

    // A matrix of shape `dims` whose element at index list [i0, i1, ...] is
    // f(that list), called in index order; the innermost level is a Vector.
    static Matrix tabulate(StorageOrder order, const std::vector<int64_t> &dims,
                           const std::function<T(const std::vector<int64_t> &)> &f) {
        return Matrix{order, Data{tabulateRep(dims, f), dims}};
    }
    static Rep tabulateRep(const std::vector<int64_t> &dims,
                           const std::function<T(const std::vector<int64_t> &)> &f) {
        std::vector<int64_t> index;
        return tabulateFrom(dims, index, f);
    }

    // ---- the flat form ------------------------------------------------

    // The nested form of the elements of `s` with shape `dims`.
    static Rep expandFlat(const ElementSlice<T> &s, const std::vector<int64_t> &dims) {
        return expandFrom(s, dims, 0);
    }
    // `data` with a flat form replaced by its expansion.
    static Data expanded(const Data &data) {
        if (!data.rep.is(Kind::C)) return data;
        const Vec &v = data.rep.vector();
        return Data{expandFlat(ElementSlice<T>{0, Store::elementCount(*v), v}, data.dims), data.dims};
    }
    static Matrix expanded(const Matrix &m) { return Matrix{m.order, expanded(m.data)}; }

    // The offset of the element at `indices` in a row-major flat vector of n
    // elements of shape `dims`. Every index must lie inside its extent
    // (Subscript); index lists of another length than dims raise Shape.
    static int64_t flatIndex(const std::vector<int64_t> &indices, int64_t n, const std::vector<int64_t> &dims,
                             size_t from = 0, size_t dimsFrom = 0) {
        size_t left = indices.size() - from;
        if (left != dims.size() - dimsFrom) throw Shape();
        int64_t offset = 0;
        int64_t m = n;
        for (size_t k = 0; k < left; ++k) {
            int64_t i = indices[from + k];
            int64_t d = dims[dimsFrom + k];
            if (i < 0 || i >= d) throw SubscriptFailure();
            int64_t stride = k + 1 == left ? 1 : (d == 0 ? 0 : Checked::div(m, d));
            offset = Checked::add(offset, Checked::mul(i, stride));
            m = stride;
        }
        return offset;
    }

    // ---- element access -------------------------------------------------

    // One element, by index list in dims order (outermost first).
    static T sub(const Data &data, const std::vector<int64_t> &indices) {
        const Rep *rep = &data.rep;
        size_t j = 0;
        size_t k = 0;
        for (;;) {
            size_t indicesLeft = indices.size() - j;
            size_t dimsLeft = data.dims.size() - k;
            if (rep->is(Kind::C)) {
                const auto &v = *rep->vector();
                int64_t offset = flatIndex(indices, Store::elementCount(v), data.dims, j, k);
                if (!Checked::below(offset, Store::elementCount(v))) throw SubscriptFailure();
                return Store::at(v, offset);
            }
            if (indicesLeft == 0) {
                if (rep->is(Kind::Scalar)) return rep->scalarValue();
                throw SubscriptFailure();
            }
            int64_t i = indices[j];
            if (indicesLeft == 1 && dimsLeft == 1) {
                switch (rep->kind()) {
                case Kind::Vector:
                case Kind::Slice: {
                    ElementSlice<T> s = rep->asSlice();
                    if (!Checked::below(i, s.length)) throw SubscriptFailure();
                    return Store::at(*s.vector, s.start + i);
                }
                case Kind::Nested: {
                    const auto &entries = rep->entries();
                    if (!Checked::below(i, static_cast<int64_t>(entries.size()))) throw SubscriptFailure();
                    const Rep &e = entries[static_cast<size_t>(i)];
                    if (!e.is(Kind::Scalar)) throw SubscriptFailure();
                    return e.scalarValue();
                }
                default:
                    throw SubscriptFailure();
                }
            }
            if (!rep->is(Kind::Nested)) throw SubscriptFailure();
            const auto &entries = rep->entries();
            if (!Checked::below(i, static_cast<int64_t>(entries.size()))) throw SubscriptFailure();
            rep = &entries[static_cast<size_t>(i)];
            ++j;
            if (k < data.dims.size()) ++k;
        }
    }

    // The element at (row, column) of a 2-D matrix, whatever its order.
    static T at(const Matrix &m, int64_t row, int64_t column) {
        return m.order == StorageOrder::ColumnMajor ? sub(m.data, {column, row}) : sub(m.data, {row, column});
    }

    // The element at row 0, column i of a 2-D matrix.
    static T firstRowAt(int64_t i, const Matrix &m) {
        return m.order == StorageOrder::ColumnMajor ? sub(m.data, {i, 0}) : sub(m.data, {0, i});
    }

    // ---- flattening -----------------------------------------------------

    // All elements in one vector, last index fastest. A whole vector (Vector,
    // C, or a Slice covering its vector) is returned without copying.
    static Vec flatten(const Rep &rep) {
        switch (rep.kind()) {
        case Kind::Vector:
        case Kind::C:
            return rep.vector();
        case Kind::Slice:
            return sliceVector(rep);
        case Kind::Scalar: {
            std::vector<Stored> out;
            Store::append(out, rep.scalarValue());
            return share(std::move(out));
        }
        case Kind::Nested:
            break;
        }
        const auto &entries = rep.entries();
        if (entries.empty()) return emptyVector<Stored>();
        if (entries.size() == 1) return flatten(entries.front());
        std::vector<Vec> parts;
        parts.reserve(entries.size());
        int64_t total = 0;
        for (const Rep &e : entries) {
            Vec part = e.is(Kind::Slice) ? Vec() : flatten(e);
            int64_t n = part ? static_cast<int64_t>(part->size())
                             : sliceStoredLength(e.asSlice());
            if (__builtin_add_overflow(total, n, &total)) throw SizeFailure();
            parts.push_back(std::move(part));
        }
        std::vector<Stored> out;
        out.reserve(static_cast<size_t>(total));
        for (size_t k = 0; k < entries.size(); ++k) {
            if (parts[k]) {
                out.insert(out.end(), parts[k]->begin(), parts[k]->end());
            } else {
                ElementSlice<T> s = entries[k].asSlice();
                checkSliceInside(s);
                out.insert(out.end(), s.data(), s.data() + s.length * Store::width);
            }
        }
        return share(std::move(out));
    }

    // (flat vector, (rows, columns)) of a 2-D matrix.
    static std::pair<Vec, std::pair<int64_t, int64_t>> shape2(const Matrix &m) {
        if (m.data.dims.size() != 2) throw Inconsistency();
        return {flatten(m.data.rep), {m.rows(), m.columns()}};
    }

    // ---- range selection ------------------------------------------------

    // The dims of a selection: the counts of the ranges (to the end of the
    // extent when absent) followed by the extents no range covers. More ranges
    // than extents raise Shape. Starts and counts are checked by slice().
    static std::vector<int64_t> resolveRanges(const std::vector<int64_t> &dims, const std::vector<IndexRange> &ranges) {
        if (ranges.size() > dims.size()) throw Shape();
        std::vector<int64_t> out;
        out.reserve(dims.size());
        for (size_t k = 0; k < ranges.size(); ++k) {
            out.push_back(ranges[k].count ? *ranges[k].count : Checked::sub(dims[k], ranges[k].start));
        }
        out.insert(out.end(), dims.begin() + static_cast<std::ptrdiff_t>(ranges.size()), dims.end());
        return out;
    }

    // The representation of a selection; windows share the vectors.
    static Rep slice(const Rep &rep, const std::vector<IndexRange> &ranges, size_t from = 0) {
        if (from == ranges.size()) {
            if (rep.is(Kind::C)) throw unexpandedFlatForm("for slice'");
            return rep;
        }
        const IndexRange &r = ranges[from];
        bool last = from + 1 == ranges.size();
        switch (rep.kind()) {
        case Kind::Nested: {
            const auto &entries = rep.entries();
            int64_t n = static_cast<int64_t>(entries.size());
            int64_t count = r.count ? *r.count : Checked::sub(n, r.start);
            if (count < 0) throw SizeFailure();
            std::vector<Rep> out;
            out.reserve(static_cast<size_t>(std::min<int64_t>(count, n)));
            for (int64_t j = 0; j < count; ++j) {
                int64_t i = Checked::add(r.start, j);
                if (!Checked::below(i, n)) throw SubscriptFailure();
                out.push_back(slice(entries[static_cast<size_t>(i)], ranges, from + 1));
            }
            return Rep::nested(std::move(out));
        }
        case Kind::Vector:
        case Kind::Slice: {
            if (!last) throw SubscriptFailure();
            ElementSlice<T> s = rep.asSlice();
            uint64_t length = static_cast<uint64_t>(s.length);
            if (static_cast<uint64_t>(r.start) > length) throw SubscriptFailure();
            int64_t rest = s.length - r.start;
            if (r.count && static_cast<uint64_t>(*r.count) > static_cast<uint64_t>(rest)) throw SubscriptFailure();
            return Rep::slice(ElementSlice<T>{Checked::add(s.start, r.start), r.count ? *r.count : rest, s.vector});
        }
        case Kind::C:
            throw unexpandedFlatForm("for slice'");
        case Kind::Scalar:
            break;
        }
        throw SubscriptFailure();
    }

    // The selection of `ranges` (outermost first), in m's order.
    static Matrix selectRanges(const Matrix &m, const std::vector<IndexRange> &ranges) {
        Data d = expanded(m.data);
        std::vector<int64_t> dims = resolveRanges(d.dims, ranges);
        return Matrix{m.order, Data{slice(d.rep, ranges), std::move(dims)}};
    }

    // Columns start .. start + count - 1 (to the last when count is absent)
    // and all rows, in m's order. A negative start raises Subscript.
    static Matrix columnRange(int64_t start, std::optional<int64_t> count, const Matrix &m) {
        if (m.order == StorageOrder::ColumnMajor) return selectRanges(m, {IndexRange{start, count}, IndexRange{0, {}}});
        return selectRanges(m, {IndexRange{0, {}}, IndexRange{start, count}});
    }

    // The i-th vector along `wanted`: row i (RowMajor) or column i
    // (ColumnMajor) of a 2-D matrix, as a plain vector.
    static Vec vectorAt(int64_t i, const Matrix &m, StorageOrder wanted) {
        if (m.order == wanted) return flatten(selectRanges(m, {IndexRange{i, 1}}).data.rep);
        if (m.data.dims.empty()) throw Inconsistency();
        return flatten(selectRanges(m, {IndexRange{0, {}}, IndexRange{i, 1}}).data.rep);
    }

    // ---- splitting, joining and reshaping ---------------------------------

    // The rows (wanted RowMajor) or columns (wanted ColumnMajor) of a 2-D
    // matrix, in index order. In the matrix's own order they are windows on
    // its vectors; in the other order they are built anew.
    static std::vector<ElementSlice<T>> disassemble(const Matrix &m, StorageOrder wanted) {
        std::vector<ElementSlice<T>> out;
        if (m.order == wanted) {
            if (m.data.dims.empty()) throw Shape();
            Data d = expanded(m.data);
            if (d.rep.is(Kind::Nested)) {
                out.reserve(d.rep.entries().size());
                for (const Rep &e : d.rep.entries()) {
                    switch (e.kind()) {
                    case Kind::Vector:
                    case Kind::Slice:
                        out.push_back(e.asSlice());
                        break;
                    case Kind::C:
                        throw unexpandedFlatForm("for disassemble'");
                    default:
                        out.push_back(whole(flatten(e)));
                    }
                }
                return out;
            }
            if (d.rep.is(Kind::Vector) || d.rep.is(Kind::Slice)) {
                // 1-D: each element becomes a vector of one element.
                ElementSlice<T> s = d.rep.asSlice();
                out.reserve(static_cast<size_t>(s.length));
                for (int64_t k = 0; k < s.length; ++k) {
                    std::vector<Stored> one;
                    Store::append(one, s[k]);
                    out.push_back(whole(share(std::move(one))));
                }
                return out;
            }
            throw Shape();
        }
        if (m.data.dims.size() < 2) throw EmptyFailure();
        int64_t n = m.data.dims[1];
        if (n < 0) throw SizeFailure();
        out.reserve(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) out.push_back(whole(vectorAt(i, m, wanted)));
        return out;
    }
    // Only the vectors start .. start + length - 1 along `wanted`; a range
    // outside the matrix raises SubscriptFailure.
    static std::vector<ElementSlice<T>> disassemble(const Matrix &m, StorageOrder wanted, int64_t start,
                                                    int64_t length) {
        bool own = m.order == wanted;
        if (own && m.data.dims.empty()) throw Shape();
        if (!own && m.data.dims.size() < 2) throw EmptyFailure();
        int64_t n = m.data.dims[own ? 0 : 1];
        if (n < 0) throw SizeFailure();
        if (static_cast<uint64_t>(start) > static_cast<uint64_t>(n) ||
            static_cast<uint64_t>(length) > static_cast<uint64_t>(n - start)) {
            throw SubscriptFailure();
        }
        if (own) return disassemble(selectRanges(m, {IndexRange{start, length}}), wanted);
        std::vector<ElementSlice<T>> out;
        out.reserve(static_cast<size_t>(length));
        for (int64_t i = start; i < start + length; ++i) out.push_back(whole(vectorAt(i, m, wanted)));
        return out;
    }

    // The same vectors as shared vectors (windows that cover part of a vector
    // are copied).
    static std::vector<Vec> disassembleVectors(const Matrix &m, StorageOrder wanted) {
        std::vector<Vec> out;
        for (const auto &s : disassemble(m, wanted)) out.push_back(s.toVector());
        return out;
    }

    // The inputs one after another along the outermost extent. The extents
    // after the first must agree (Shape).
    static Data concat(const std::vector<Data> &inputs) {
        std::vector<Data> in;
        in.reserve(inputs.size());
        for (const Data &d : inputs) in.push_back(expanded(d));
        if (in.empty()) throw Shape();
        const std::vector<int64_t> &first = in.front().dims;
        int64_t total = 0;
        for (const Data &d : in) {
            if (d.dims.empty()) throw Shape();
            if (!std::equal(d.dims.begin() + 1, d.dims.end(), first.begin() + 1, first.end())) throw Shape();
            total = Checked::add(total, d.dims.front());
        }
        std::vector<int64_t> dims = first;
        dims.front() = total;
        if (in.size() == 1) return Data{in.front().rep, std::move(dims)};
        switch (in.front().rep.kind()) {
        case Kind::Nested: {
            std::vector<Rep> entries;
            for (const Data &d : in) {
                if (!d.rep.is(Kind::Nested)) throw Shape();
                entries.insert(entries.end(), d.rep.entries().begin(), d.rep.entries().end());
            }
            return Data{Rep::nested(std::move(entries)), std::move(dims)};
        }
        case Kind::Vector:
        case Kind::Slice: {
            std::vector<Stored> out;
            for (const Data &d : in) {
                if (!d.rep.is(Kind::Vector) && !d.rep.is(Kind::Slice)) throw Shape();
                ElementSlice<T> s = d.rep.asSlice();
                checkSliceInside(s);
                out.insert(out.end(), s.data(), s.data() + s.length * Store::width);
            }
            return Data{Rep::vector(share(std::move(out))), std::move(dims)};
        }
        case Kind::C:
            throw unexpandedFlatForm("for concat");
        case Kind::Scalar:
            break;
        }
        throw Shape();
    }

    // A fresh value of shape newDims whose element [i, j] is data's [j, i].
    // newDims of other than two extents raise InternalShapeInconsistency when
    // the first element is built.
    static Data transpose(const std::vector<int64_t> &newDims, const Data &data) {
        Rep rep = tabulateRep(newDims, [&data](const std::vector<int64_t> &index) {
            if (index.size() != 2) throw Inconsistency();
            return sub(data, {index[1], index[0]});
        });
        return Data{std::move(rep), newDims};
    }

    // The same rows and columns in the other storage order.
    static Matrix withOtherOrder(const Matrix &m) {
        if (m.data.dims.size() != 2) throw Inconsistency();
        const auto &d = m.data.dims;
        return Matrix{otherOrder(m.order), transpose({d[1], d[0]}, m.data)};
    }
    // m in `order`, rebuilt only when it is stored the other way.
    static Matrix inOrder(const Matrix &m, StorageOrder order) {
        return m.order == order ? m : withOtherOrder(m);
    }

    // The inputs' columns side by side, in list order; the result has the
    // first input's order. Row counts must agree (Shape).
    static Matrix concatColumns(const std::vector<Matrix> &ms) {
        return join(ms, StorageOrder::ColumnMajor);
    }
    // The inputs' rows one below the other, in the first input's order.
    static Matrix concatRows(const std::vector<Matrix> &ms) {
        return join(ms, StorageOrder::RowMajor);
    }

    // Exactly rows x columns: cropped, or filled out with zero elements after
    // the existing rows and columns, which keep their indices.
    static Matrix resize(int64_t rows, int64_t columns, const Matrix &m) {
        if (m.data.dims.size() != 2) throw Inconsistency();
        int64_t r = m.rows();
        int64_t c = m.columns();
        if (r == rows && c == columns) return m;
        if ((c == columns && r > rows) || (c > columns && r >= rows)) {
            IndexRange rowRange{0, rows};
            IndexRange columnRange{0, columns};
            if (m.order == StorageOrder::ColumnMajor) return selectRanges(m, {columnRange, rowRange});
            return selectRanges(m, {rowRange, columnRange});
        }
        if (c < columns && r == rows) {
            int64_t extra = Checked::sub(columns, c);
            return concatColumns({m, constant(m.order, dims2(m.order, rows, extra), Store::zero())});
        }
        if (c == columns && r < rows) {
            int64_t extra = Checked::sub(rows, r);
            return concatRows({m, constant(m.order, dims2(m.order, extra, columns), Store::zero())});
        }
        if (c < columns) return resize(rows, columns, resize(rows, c, m));
        return resize(rows, columns, resize(r, columns, m));
    }

    // ---- complex instance only --------------------------------------------

    // A real matrix of the same order and dims holding every element's
    // magnitude. The element count must match dims (the real ShapeFailure).
    static Matrix<double> magnitudes(const Matrix &m)
        requires std::same_as<T, Complex>
    {
        Vec v = flatten(m.data.rep);
        if (m.data.dims.size() != 2) throw Inconsistency();
        int64_t n = static_cast<int64_t>(v->size() / 2);
        std::vector<double> r = complexMagnitudes(v->data(), n);
        return Matrix<double>::fromFlat(m.order, m.data.dims, share(std::move(r)));
    }

    // The magnitudes of all elements in storage order.
    static SharedVector<double> toMagnitudes(const Matrix &m)
        requires std::same_as<T, Complex>
    {
        Vec v = flatten(m.data.rep);
        return share(complexMagnitudes(v->data(), static_cast<int64_t>(v->size() / 2)));
    }

    // All elements in storage order as interleaved real and imaginary parts.
    static Vec toInterleaved(const Matrix &m)
        requires std::same_as<T, Complex>
    {
        return flatten(m.data.rep);
    }

    // A real ColumnMajor matrix with the same columns, each complex value
    // becoming two consecutive reals (real part first): R x C complex gives
    // 2R x C real.
    static Matrix<double> asInterleaved(const Matrix &m)
        requires std::same_as<T, Complex>
    {
        Matrix columnMajor = inOrder(m, StorageOrder::ColumnMajor);
        int64_t rows = columnMajor.rows();
        std::vector<Vec> columns = disassembleVectors(columnMajor, StorageOrder::ColumnMajor);
        if (columns.empty()) return Matrix<double>::constant(StorageOrder::ColumnMajor, {0, Checked::mul(rows, 2)}, 0.0);
        return Matrix<double>::fromVectorList(columns, StorageOrder::ColumnMajor);
    }

    // A RowMajor matrix over dims [outer, inner] whose element (i, j) is f(i, j).
    static Matrix tabulate(const std::vector<int64_t> &dims, const std::function<Complex(int64_t, int64_t)> &f)
        requires std::same_as<T, Complex>
    {
        if (dims.size() != 2) throw Inconsistency();
        IntList::product(dims);
        return tabulate(StorageOrder::RowMajor, dims, [&f](const std::vector<int64_t> &index) {
            return f(index[0], index[1]);
        });
    }

    // The (unconjugated) matrix product a x b of two 2-D matrices, as a
    // RowMajor matrix. The columns of a must match the rows of b (Subscript).
    static Matrix multiply(const Matrix &a, const Matrix &b)
        requires std::same_as<T, Complex>
    {
        if (a.data.dims.size() != 2 || b.data.dims.size() != 2) throw Inconsistency();
        int64_t m = a.rows();
        int64_t k = a.columns();
        int64_t n = b.columns();
        if (b.rows() != k) throw SubscriptFailure();
        if (m < 0 || n < 0 || k < 0) throw SizeFailure();
        std::vector<double> out(static_cast<size_t>(Checked::mul(Checked::mul(m, n), 2)), 0.0);
        if (m > 0 && n > 0 && k > 0) {
            Vec av = flatten(a.data.rep);
            Vec bv = flatten(b.data.rep);
            // A ColumnMajor operand is stored as the row-major form of its transpose.
            bool ta = a.order == StorageOrder::ColumnMajor;
            bool tb = b.order == StorageOrder::ColumnMajor;
            complexProduct(ta, tb, m, n, k, av->data(), ta ? m : k, bv->data(), tb ? k : n, out.data());
        }
        return fromFlat(StorageOrder::RowMajor, {m, n}, share(std::move(out)));
    }

private:
    void require2D() const {
        if (data.dims.size() != 2) throw Inconsistency();
    }

    static ElementSlice<T> whole(Vec v) {
        return ElementSlice<T>{0, Store::elementCount(*v), std::move(v)};
    }

    static int64_t sliceStoredLength(const ElementSlice<T> &s) {
        Checked::mul(s.start, Store::width);
        return Checked::mul(s.length, Store::width);
    }

    // A window must lie inside its vector before its values are copied.
    static void checkSliceInside(const ElementSlice<T> &s) {
        int64_t begin = Checked::mul(s.start, Store::width);
        int64_t length = Checked::mul(s.length, Store::width);
        int64_t size = static_cast<int64_t>(s.vector->size());
        if (begin < 0 || length < 0 || begin > size || length > size - begin) throw SubscriptFailure();
    }

    static Vec sliceVector(const Rep &rep) {
        ElementSlice<T> s = rep.asSlice();
        checkSliceInside(s);
        return s.toVector();
    }

    static Rep constantFrom(const std::vector<int64_t> &dims, size_t k, const T &x) {
        if (k == dims.size()) return Rep::scalar(x);
        int64_t n = dims[k];
        if (n < 0) throw SizeFailure();
        if (k + 1 == dims.size()) {
            std::vector<Stored> v;
            v.reserve(static_cast<size_t>(Checked::mul(n, Store::width)));
            for (int64_t i = 0; i < n; ++i) Store::append(v, x);
            return Rep::vector(share(std::move(v)));
        }
        std::vector<Rep> entries;
        entries.reserve(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) entries.push_back(constantFrom(dims, k + 1, x));
        return Rep::nested(std::move(entries));
    }

    static Rep tabulateFrom(const std::vector<int64_t> &dims, std::vector<int64_t> &index,
                            const std::function<T(const std::vector<int64_t> &)> &f) {
        size_t k = index.size();
        if (k == dims.size()) return Rep::scalar(f(index));
        int64_t n = dims[k];
        if (n < 0) throw SizeFailure();
        if (k + 1 == dims.size()) {
            std::vector<Stored> v;
            v.reserve(static_cast<size_t>(Checked::mul(n, Store::width)));
            index.push_back(0);
            for (int64_t i = 0; i < n; ++i) {
                index.back() = i;
                Store::append(v, f(index));
            }
            index.pop_back();
            return Rep::vector(share(std::move(v)));
        }
        std::vector<Rep> entries;
        entries.reserve(static_cast<size_t>(n));
        index.push_back(0);
        for (int64_t i = 0; i < n; ++i) {
            index.back() = i;
            entries.push_back(tabulateFrom(dims, index, f));
        }
        index.pop_back();
        return Rep::nested(std::move(entries));
    }

    static Rep expandFrom(const ElementSlice<T> &s, const std::vector<int64_t> &dims, size_t k) {
        if (k == dims.size()) {
            if (s.length <= 0) throw SubscriptFailure();
            return Rep::scalar(Store::at(*s.vector, s.start));
        }
        if (k + 1 == dims.size()) return Rep::slice(s);
        int64_t d = dims[k];
        if (d == 0) return Rep::nested({});
        int64_t q = Checked::div(s.length, d);
        if (d < 0) throw SizeFailure();
        std::vector<Rep> entries;
        entries.reserve(static_cast<size_t>(d));
        for (int64_t i = 0; i < d; ++i) {
            int64_t offset = Checked::mul(q, i);
            if (static_cast<uint64_t>(offset) > static_cast<uint64_t>(s.length) ||
                static_cast<uint64_t>(q) > static_cast<uint64_t>(s.length - offset)) {
                throw SubscriptFailure();
            }
            entries.push_back(expandFrom(ElementSlice<T>{Checked::add(s.start, offset), q, s.vector}, dims, k + 1));
        }
        return Rep::nested(std::move(entries));
    }

    // Joins along `along`: the outer entries when the result's order is
    // `along` (a plain concat), otherwise entry by entry of the outer extent.
    static Matrix join(const std::vector<Matrix> &ms, StorageOrder along) {
        if (ms.empty()) throw Shape();
        StorageOrder o = ms.front().order;
        std::vector<Matrix> in;
        in.reserve(ms.size());
        for (const Matrix &m : ms) in.push_back(expanded(inOrder(m, o)));
        if (o == along) {
            std::vector<Data> data;
            data.reserve(in.size());
            for (const Matrix &m : in) data.push_back(m.data);
            return Matrix{o, concat(data)};
        }
        if (in.size() == 1) return in.front();
        const std::vector<int64_t> &first = in.front().data.dims;
        int64_t total = 0;
        for (const Matrix &m : in) {
            const auto &d = m.data.dims;
            if (d.size() < 2 || first.size() < 2 || d[0] != first[0]) throw Shape();
            if (!std::equal(d.begin() + 2, d.end(), first.begin() + 2, first.end())) throw Shape();
            if (!m.data.rep.is(Kind::Nested)) throw Shape();
            total = Checked::add(total, d[1]);
        }
        int64_t outer = first[0];
        std::vector<Rep> entries;
        entries.reserve(static_cast<size_t>(outer));
        for (int64_t i = 0; i < outer; ++i) {
            std::vector<Data> pieces;
            pieces.reserve(in.size());
            for (const Matrix &m : in) {
                pieces.push_back(Data{m.data.rep.entries()[static_cast<size_t>(i)],
                                      std::vector<int64_t>(m.data.dims.begin() + 1, m.data.dims.end())});
            }
            entries.push_back(concat(pieces).rep);
        }
        std::vector<int64_t> dims = first;
        dims[1] = total;
        return Matrix{o, Data{Rep::nested(std::move(entries)), std::move(dims)}};
    }
};

using RealMatrix = Matrix<double>;
using RealVec = SharedVector<double>;

}  // namespace foundation
