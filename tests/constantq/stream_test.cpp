/*
 * Tests the constant-Q stream stack from set-up to scaled columns. CQStream and octaveCount are
 * checked for the octave count, height, block size, hop and column rate a frequency range gives,
 * and for the layout lines set-up logs. Stepping tests compare Partial rows, which join only the
 * octaves that yielded, with Held rows, which repeat the lower octaves, and with the per-octave
 * column pointers of advance(). OctaveStream is checked against frames transformed and multiplied
 * by hand, and CQSpectrogramArg's scaled columns are checked against the stacked complex rows.
 */
#include "constantq/CQStreams.h"
#include "constantq/KernelProduct.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Failure.h"
#include "tests/constantq/fixtures.h"
#include "tests/support/LogCapture.h"

using constantq::CQStream;
using constantq::CQStreamParams;
using constantq::Stacking;
using constantq::StackedRow;
using cqtest::source;

namespace {

// Uses 36 bins per octave and 0.0625, the same values these tests pass to the kernel source, over
// the region's minimum and maximum frequency.
CQStreamParams regionParams() {
    return CQStreamParams{36, 0.0625, constantq::regionMinFrequency(), constantq::regionMaxFrequency()};
}

// Takes column 0 of a block, read column-major, so one column as tall as the stream's height.
std::vector<double> columnOf(const foundation::RealMatrix &block) {
    return *foundation::RealMatrix::vectorAt(0, block, foundation::StorageOrder::ColumnMajor);
}

}  // namespace

TEST(CQSetUp, RegionRangeGivesSevenOctaves) {
    CQStream s(source(cqtest::sine(440, 24000, 24000)), regionParams(), Stacking::Partial, cqtest::kernels());
    // Seven octaves of 36 bins give a height of 252. The block is 2^(7-1)=64 fft frames of 512,
    // and a 16-frame hop at 24000 Hz gives 24000/16=1500 columns per second.
    EXPECT_EQ(s.octaves(), 7);
    EXPECT_EQ(s.height(), 252);
    EXPECT_EQ(s.kernel().fftSize, 512);
    EXPECT_EQ(s.overallBlockSize(), 64 * 512);
    EXPECT_EQ(s.hop(), 16);
    EXPECT_DOUBLE_EQ(s.columnRate(), 1500.0);
}

TEST(CQSetUp, OctaveCountIsRoundedUp) {
    // A frequency ratio of exactly 2 is one octave, 2^1.5 rounds up to 2, and 55 to 3520 is a
    // ratio of 64, so 6 octaves.
    EXPECT_EQ(constantq::octaveCount(100.0, 200.0), 1);
    EXPECT_EQ(constantq::octaveCount(100.0, 100.0 * std::pow(2.0, 1.5)), 2);
    EXPECT_EQ(constantq::octaveCount(55.0, 3520.0), 6);
    EXPECT_THROW(constantq::octaveCount(-1.0, 100.0), foundation::DomainFailure);
    CQStream one(source(cqtest::sine(440, 24000, 2000)), CQStreamParams{36, 0.0625, 3000.0, 6000.0},
                 Stacking::Partial, cqtest::kernels());
    EXPECT_EQ(one.octaves(), 1);
    // With one octave the overall block is 2^0 fft sizes. The centred case's 6 octaves give
    // 2^5=32.
    EXPECT_EQ(one.overallBlockSize(), one.kernel().fftSize);
    CQStream centred(source(cqtest::sine(440, 24000, 2000)), constantq::centredParams(440.0, 1.0), Stacking::Held,
                     cqtest::kernels());
    EXPECT_EQ(centred.octaves(), 6);
    EXPECT_EQ(centred.overallBlockSize(), 32 * centred.kernel().fftSize);
}

TEST(CQSetUp, LogsTheOctaveLayout) {
    testsupport::expectLog("cq", [] {
        constantq::CQSpectrogramArg::create(source(cqtest::sine(440, 24000, 1000)), constantq::regionMinFrequency(),
                                            constantq::regionMaxFrequency(), cqtest::kernels());
    }, [](const std::string &log) -> std::string {
        // Each expected line may appear anywhere in the log, and the numbers agree: 208/16 gives
        // 13 empty hops, 32768/16 gives 2048 atoms and 2048-13 gives the drop of 2035, while
        // 512/16 gives 32 atoms and a drop of 19.
        for (const char *line :
             {"[cq] frequency range 48.9994 Hz to 6271.93 Hz gives 7 octaves",
              "[cq] at fft size 512 we have an overall blocksize of 32768 frames and so will use that much padding",
              "[cq] emptyHops = 13 (firstCentre 208 / atomSpacing 16)",
              "[cq] scaled padding = 32768 containing 2048 atoms, so ideal drop = 2035 rounding to 2035",
              "[cq] scaled padding = 512 containing 32 atoms, so ideal drop = 19 rounding to 19",
              "[cq] density ", "is below cutoff 0.15 for sparse multiplication, using kernel extents",
              "[cq] creating ReshapedSingleOctaveCQStream with atomsPerFrame = 7, binsPerOctave = 36, initialDrop = "
              "2035, upstreamRate = 24000, timePerAtom = 0.000666667",
              "upstreamRate = 375, timePerAtom = 0.0426667", "[cq] octaves are:\n", "[cq] ScaledCQS is seekable, good"})
            if (log.find(line) == std::string::npos) return std::string("missing: ") + line;
        const size_t listed = log.find("octaves are:");
        size_t at = listed;
        // Each search starts where the last one matched, so the spacings must appear in this
        // descending order after the listing header.
        for (const char *spacing : {"spacing = 64", "spacing = 32", "spacing = 16", "spacing = 8", "spacing = 4",
                                    "spacing = 2", "spacing = 1\n"}) {
            at = log.find(spacing, at);
            if (at == std::string::npos) return std::string("spacing out of order at ") + spacing;
        }
        // There is one emptyHops line per octave, so seven.
        if (testsupport::occurrences(log, "emptyHops = ") != 7) return "expected one creation per octave";
        return "";
    });
}

TEST(CQSetUp, RejectsASourceThatIsNotMono24kHz) {
    testsupport::expectLog("-cq", [] {
        try {
            constantq::CQSpectrogramArg::create(source(cqtest::sine(440, 44100, 1000), 44100.0),
                                                constantq::regionMinFrequency(), constantq::regionMaxFrequency(),
        cqtest::kernels());
        } catch (const foundation::Fail &f) {
            // Only a Fail with this exact message returns. A Fail with any other message, or no
            // throw at all, reaches _exit(2).
            if (std::string(f.what()) == "sample rate or channel count internal condition failed") return;
        }
        _exit(2);
    }, [](const std::string &log) -> std::string {
        if (log.find("ERROR: [app] CQSpectrogramArg.new: precondition failed: unexpected sample rate (rate = 44100, "
                     "channels = 1)") == std::string::npos)
            return "no precondition line";
        return "";
    });
}

TEST(CQStacking, PartialRowsHoldTheOctavesThatYielded) {
    CQStream s(source(cqtest::mixture(24000, 48000)), regionParams(), Stacking::Partial, cqtest::kernels());
    // Expected widths for steps 0 to 8 are, in 36-bin units, 7, 1, 2, 1, 3, 1, 2, 1, 4.
    const int64_t widths[] = {252, 36, 72, 36, 108, 36, 72, 36, 144};
    for (int64_t step = 0; step <= 64; ++step) {
        const StackedRow *row = s.step();
        ASSERT_TRUE(row) << step;
        int64_t expected = 0;
        // Octave k yields on steps divisible by 2^k. Step 4 is divisible by 1, 2 and 4 but not 8,
        // so three octaves give 108.
        for (int64_t k = 0; k < 7; ++k)
            if (step % (int64_t(1) << k) == 0) expected += 36;
        EXPECT_EQ(row->width(), expected) << step;
        if (step < 9) {
            EXPECT_EQ(row->width(), widths[step]);
        }
        // The octaves that yield are the top one and those next to it.
        for (int64_t k = 0; k < 7; ++k) EXPECT_EQ(row->yielded[size_t(6 - k)], step % (int64_t(1) << k) == 0);
    }
    // 65 steps (0 to 64) of a 16-frame hop put the stream at 1040 frames.
    EXPECT_EQ(s.position(), 65 * 16);
}

TEST(CQStacking, ColumnsInPlaceAreTheJoinedRow) {
    // A stream stepped without joining gives, octave by octave, the columns
    // that the joined row of the same stream holds, and ends at the same
    // step, in both modes; a short signal reaches the partial tails.
    const auto signal = cqtest::mixture(24000, 40000);
    for (Stacking mode : {Stacking::Partial, Stacking::Held}) {
        SCOPED_TRACE(mode == Stacking::Partial ? "partial" : "held");
        CQStream joined(source(signal), regionParams(), mode, cqtest::kernels());
        CQStream inPlace(source(signal), regionParams(), mode, cqtest::kernels());
        // Each octave's column holds binsPerOctave interleaved complex values.
        const size_t values = size_t(2 * inPlace.binsPerOctave());
        int64_t steps = 0;
        for (;;) {
            const StackedRow *row = joined.step();
            const bool stepped = inPlace.advance();
            // Both streams must end on the same step, with advance() returning false exactly where
            // step() returns null.
            ASSERT_EQ(stepped, row != nullptr) << steps;
            if (!row) break;
            const std::vector<const double *> &columns = inPlace.columns();
            ASSERT_EQ(columns.size(), row->yielded.size());
            std::vector<double> gathered;
            for (size_t k = 0; k < columns.size(); ++k) {
                // A pointer is null exactly when the joined row's flag says that octave did not
                // yield.
                ASSERT_EQ(columns[k] != nullptr, bool(row->yielded[k])) << steps << " " << k;
                if (columns[k]) gathered.insert(gathered.end(), columns[k], columns[k] + values);
            }
            // The yielded octaves' columns, concatenated in octave order, must equal the joined
            // row.
            ASSERT_EQ(gathered, row->values) << steps;
            ++steps;
        }
        EXPECT_EQ(inPlace.position(), joined.position());
        EXPECT_GT(steps, 2500);
        // Once the stream has ended, advance() stays false.
        EXPECT_FALSE(inPlace.advance());
    }
}

TEST(CQStacking, HeldRowsRepeatTheLowerOctaves) {
    CQStream s(source(cqtest::mixture(24000, 48000)), regionParams(), Stacking::Held, cqtest::kernels());
    const StackedRow *step0 = s.step();
    ASSERT_TRUE(step0);
    const StackedRow first = *step0;  // the stream reuses its row
    const StackedRow *second = s.step();
    ASSERT_TRUE(second);
    ASSERT_EQ(first.width(), 252);
    ASSERT_EQ(second->width(), 252);
    // 216 bins are the six lower octaves of 36, doubled for interleaved values. At step 1 only the
    // top octave yields, so Held repeats these values while the top octave's part differs.
    const size_t lower = 2 * 216;
    EXPECT_TRUE(std::equal(first.values.begin(), first.values.begin() + lower, second->values.begin()));
    EXPECT_FALSE(std::equal(first.values.begin() + lower, first.values.end(), second->values.begin() + lower));
    for (int i = 0; i < 100; ++i) {
        const StackedRow *row = s.step();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->width(), 252);
    }
}

TEST(CQStacking, SingleOctaveYieldsItsColumnsInBothModes) {
    // There is one octave between 3000 and 6000 Hz, so every step yields it and Partial and Held
    // rows coincide.
    const CQStreamParams one{36, 0.0625, 3000.0, 6000.0};
    auto signal = cqtest::mixture(24000, 6000);
    CQStream partial(source(signal), one, Stacking::Partial, cqtest::kernels());
    CQStream held(source(signal), one, Stacking::Held, cqtest::kernels());
    // The octave alone over the same padded input.
    auto src = source(signal);
    const auto &k = partial.kernel();
    // The lone octave reads the source with fftSize as the third argument, where the
    // frame-by-frame test passes 0 with a drop of 0.
    constantq::OctaveInputs inputs(*src, 1, k.fftSize);
    // The drop is counted in atoms: atoms per fft size less the atoms before the first centre.
    // With the values logged for the region, 512/16 - 208/16 = 32 - 13 = 19.
    const int64_t drop = k.fftSize / k.atomSpacing - k.firstCentre / k.atomSpacing;
    // OctaveStream takes a product in atom-column order; a row-order product is refused, as
    // AnOctaveRefusesAProductInRowOrder checks.
    const constantq::KernelProduct product(k, constantq::useExtents(k), constantq::ProductOrder::AtomColumns);
    const auto fft = spectral::FFTHandle::create(k.fftSize);
    constantq::OctaveStream octave(cqtest::kernels()->get(spectral::Window::blackmanHarris(), 24000, 6000, 36, 0.0625),
                                   fft, product, inputs, 0, drop);
    int64_t n = 0;
    while (const double *column = octave.next()) {
        const std::vector<double> c(column, column + octave.columnValues());
        const StackedRow *p = partial.step();
        const StackedRow *h = held.step();
        ASSERT_TRUE(p && h) << n;
        EXPECT_EQ(p->values, c);
        EXPECT_EQ(h->values, c);
        ++n;
    }
    // Both streams end when the lone octave ends.
    EXPECT_FALSE(partial.step());
    EXPECT_FALSE(held.step());
    EXPECT_GT(n, 300);
}

// An octave's columns, frame after frame fftHop apart (the last ones
// zero-padded), are the atoms of each frame's product, earliest first, with
// the bits of transforming and multiplying each frame on its own, whether
// the octave takes frames in pairs or one at a time. The signal lengths end
// the frames on an odd and an even count, within one frame, and exactly on a
// whole frame.
TEST(CQStacking, OctaveColumnsAreTheProductsOfSuccessiveFrames) {
    auto k = cqtest::kernels()->get(spectral::Window::blackmanHarris(), 24000, 6000, 36, 0.0625);
    const int64_t n = k->fftSize, hop = k->fftHop, atoms = k->atomsPerFrame;
    const constantq::KernelProduct product(*k, constantq::chooseExtents(*k), constantq::ProductOrder::AtomColumns);
    const auto fft = spectral::FFTHandle::create(n);
    for (int64_t length : {20 * hop + 37, 21 * hop + 37, n / 2, 10 * hop + n}) {
        auto signal = cqtest::mixture(24000, length);
        std::vector<std::vector<double>> expected;
        std::vector<double> frame(static_cast<size_t>(n)), spectrum(static_cast<size_t>(2 * n)),
            block(static_cast<size_t>(2 * k->rows()));
        // Frames start every hop until the signal runs out, and the part of a frame past the
        // signal stays zero from the fill.
        for (int64_t at = 0; at < length; at += hop) {
            std::fill(frame.begin(), frame.end(), 0.0);
            std::copy(signal->begin() + at, signal->begin() + std::min(at + n, length), frame.begin());
            fft.forwardInterleavedComplete(frame.data(), spectrum.data());
            product.apply(spectrum.data(), block.data());
            // In atom-column order, atom a's 36 bins sit at doubles 2*a*36 up to 2*(a+1)*36, so
            // each frame adds atomsPerFrame expected columns, earliest first.
            for (int64_t a = 0; a < atoms; ++a)
                expected.emplace_back(block.begin() + 2 * a * 36, block.begin() + 2 * (a + 1) * 36);
        }
        auto src = source(signal);
        // With no padding and a drop of 0, the octave's columns line up with frames starting at
        // sample 0.
        constantq::OctaveInputs inputs(*src, 1, 0);
        constantq::OctaveStream octave(k, fft, product, inputs, 0, 0);
        size_t i = 0;
        while (const double *column = octave.next()) {
            ASSERT_LT(i, expected.size()) << length;
            // Each column is 72 doubles, 36 complex bins, compared exactly.
            EXPECT_EQ(std::vector<double>(column, column + 72), expected[i]) << length << " column " << i;
            ++i;
        }
        // The octave must yield exactly as many columns as frames times atoms.
        EXPECT_EQ(i, expected.size()) << length;
    }
}

TEST(CQStacking, AnOctaveRefusesAProductInRowOrder) {
    auto src = source(cqtest::mixture(24000, 6000));
    auto k = cqtest::kernels()->get(spectral::Window::blackmanHarris(), 24000, 6000, 36, 0.0625);
    constantq::OctaveInputs inputs(*src, 1, k->fftSize);
    // The product is built without an order argument, so in row order, which OctaveStream rejects.
    const constantq::KernelProduct rows(*k, k->extents);
    const auto fft = spectral::FFTHandle::create(k->fftSize);
    EXPECT_THROW(constantq::OctaveStream(k, fft, rows, inputs, 0, 0), foundation::Fail);
}

TEST(CQStacking, PartialStreamEndsAfterTheTopOctave) {
    CQStream s(source(cqtest::mixture(24000, 3000)), regionParams(), Stacking::Partial, cqtest::kernels());
    int64_t steps = 0;
    while (s.step()) ++steps;
    const int64_t end = s.position();
    // Each step advances the position by one 16-frame hop.
    EXPECT_EQ(end, steps * 16);
    EXPECT_FALSE(s.step());
    // A finished stream keeps its position. The bound below works out to 35768/16 - 2048 = 2235 -
    // 2048 = 187 steps at least.
    EXPECT_EQ(s.position(), end);
    // The input is 3000 frames behind 32768 of padding: the top octave's
    // columns cover it, less the padding's atoms.
    EXPECT_GE(steps, (32768 + 3000) / 16 - 2048);
}

TEST(CQScaledStream, MissingOctavesAreMinusInfinityInTheirOwnRows) {
    auto s = constantq::CQSpectrogramArg::create(source(cqtest::mixture(24000, 48000)),
                                                 constantq::regionMinFrequency(), constantq::regionMaxFrequency(),
        cqtest::kernels());
    auto first = s->read();
    auto second = s->read();
    ASSERT_TRUE(first && second);
    std::vector<double> c0 = columnOf(*first), c1 = columnOf(*second);
    ASSERT_EQ(c0.size(), 252u);
    ASSERT_EQ(c1.size(), 252u);
    // The first column comes from a step where all seven octaves yielded, so every row is finite.
    // The second comes from a step where only the top octave yielded, so rows 0 to 215 are
    // -infinity and rows 216 to 251 hold non-negative magnitudes.
    for (size_t r = 0; r < 252; ++r) {
        EXPECT_TRUE(std::isfinite(c0[r])) << r;
        if (r < 216) {
            EXPECT_EQ(c1[r], -INFINITY) << r;
        } else {
            EXPECT_TRUE(std::isfinite(c1[r]) && c1[r] >= 0.0) << r;
        }
    }
    // Two columns of 16 frames each put the stream at frame 32.
    EXPECT_EQ(s->time(), foundation::RealTime::fromFrames(24000.0, 32));
}

// The stream reuses the vector of a column the reader has let go of; columns
// the reader keeps, and those of a copy of the stream read in turn, keep
// their values.
TEST(CQScaledStream, KeptColumnsKeepTheirValues) {
    auto signal = cqtest::mixture(24000, 30000);
    auto create = [&] {
        return constantq::CQSpectrogramArg::create(source(signal), constantq::regionMinFrequency(),
                                                   constantq::regionMaxFrequency(), cqtest::kernels());
    };
    auto reference = create();
    std::vector<std::vector<double>> expected;
    // Columns of a separate stream read straight through serve as the expected values.
    for (int i = 0; i < 200; ++i) expected.push_back(columnOf(*reference->read()));

    auto kept = create();
    std::vector<foundation::RealMatrix> held;
    // These 100 blocks stay held while the stream keeps producing.
    for (int i = 0; i < 100; ++i) held.push_back(*kept->read());
    // The clone starts at column 100 and is read alternately with the original, two columns each,
    // so each must keep its own position.
    auto copy = kept->clone();
    for (int i = 100; i < 200; i += 2) {
        held.push_back(*kept->read());
        held.push_back(*kept->read());
        EXPECT_EQ(columnOf(*copy->read()), expected[size_t(i)]) << i;
        EXPECT_EQ(columnOf(*copy->read()), expected[size_t(i + 1)]) << i;
    }
    // Every held block, including the first 100 kept across the clone, must still hold its values.
    for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(columnOf(held[i]), expected[i]) << i;
}

TEST(CQScaledStream, ScaledMagnitudesOfTheStackedRow) {
    auto signal = cqtest::mixture(24000, 30000);
    CQStream plain(source(signal), regionParams(), Stacking::Partial, cqtest::kernels());
    auto scaled = constantq::CQSpectrogramArg::create(source(signal), constantq::regionMinFrequency(),
                                                      constantq::regionMaxFrequency(), cqtest::kernels());
    const StackedRow *row = plain.step();
    ASSERT_TRUE(row);
    std::vector<double> column = columnOf(*scaled->read());
    // Each scaled value is half the magnitude of that bin's complex value in the first stacked
    // row.
    for (size_t r = 0; r < 252; ++r)
        EXPECT_DOUBLE_EQ(column[r], 0.5 * std::hypot(row->values[2 * r], row->values[2 * r + 1]));
}

TEST(CQScaledStream, SineEnergyLiesInItsBin) {
    auto s = constantq::CQSpectrogramArg::create(source(cqtest::sine(1000.0, 24000, 240000)),
                                                 constantq::regionMinFrequency(), constantq::regionMaxFrequency(),
        cqtest::kernels());
    // Summing only every 64th column, where all seven octaves yield, keeps the -infinity of the
    // lower rows out of the sums.
    std::vector<double> sum(252, 0.0);
    for (int i = 0; i < 3000; ++i) {
        auto block = s->read();
        ASSERT_TRUE(block);
        if (i % 64 != 0) continue;  // full columns only
        std::vector<double> c = columnOf(*block);
        for (size_t r = 0; r < 252; ++r) sum[r] += c[r];
    }
    const size_t best = size_t(std::max_element(sum.begin(), sum.end()) - sum.begin());
    // The peak must land in one of two neighbouring rows.
    EXPECT_TRUE(best == 155 || best == 156) << best;
}
