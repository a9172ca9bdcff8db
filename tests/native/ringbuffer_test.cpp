/*
 * Drives RingBuffer through write, read, zero and the two space queries, checking the counts each
 * call returns and the warning text printed to stderr when a request is larger than the room or
 * data available. Each test builds its own buffer, so no state carries between tests. The last
 * test streams values from a writer thread to the reading main thread.
 */
#include "native/RingBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using kestrum::RingBuffer;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(RingBuffer, HoldsExactlyItsCapacity) {
    RingBuffer<float> rb(8);
    // A capacity of 8 gives exactly 8 slots of write space, so the ninth value below must be
    // refused.
    EXPECT_EQ(rb.getWriteSpace(), 8);
    EXPECT_EQ(rb.getReadSpace(), 0);
    const std::vector<float> data = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(rb.write(data.data(), 8), 8);
    EXPECT_EQ(rb.getWriteSpace(), 0);
    EXPECT_EQ(rb.getReadSpace(), 8);

    const float extra = 9;
    CaptureStderr();
    // A write into a full buffer stores nothing, returns 0 and warns with both the requested and
    // the available count.
    EXPECT_EQ(rb.write(&extra, 1), 0);
    EXPECT_EQ(GetCapturedStderr(), "WARNING: RingBuffer::write: 1 requested, only room for 0\n");

    std::vector<float> out(8);
    EXPECT_EQ(rb.read(out.data(), 8), 8);
    EXPECT_EQ(out, data);
}

TEST(RingBuffer, ShortReadWarnsAndReturnsWhatThereIs) {
    RingBuffer<float> rb(8);
    const float in[] = {1, 2, 3};
    rb.write(in, 3);
    float out[5] = {};
    CaptureStderr();
    EXPECT_EQ(rb.read(out, 5), 3);
    EXPECT_EQ(GetCapturedStderr(), "WARNING: RingBuffer::read: 5 requested, only 3 available\n");
    EXPECT_EQ(out[2], 3.0f);

    CaptureStderr();
    // Asking for zero values returns 0 and prints nothing, so the warning appears only when a
    // request exceeds what is there.
    EXPECT_EQ(rb.read(out, 0), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(RingBuffer, WrapsAroundTheEndOfStorage) {
    RingBuffer<float> rb(5);  // storage of 6
    std::vector<float> scratch(5);
    const float first[] = {1, 2, 3, 4};
    rb.write(first, 4);
    rb.read(scratch.data(), 4);  // both indices now at 4
    const float second[] = {10, 11, 12, 13, 14};
    EXPECT_EQ(rb.write(second, 5), 5);  // two at the end, three from index 0
    EXPECT_EQ(rb.getReadSpace(), 5);
    std::vector<float> out(5);
    EXPECT_EQ(rb.read(out.data(), 5), 5);
    EXPECT_EQ(out, (std::vector<float>{10, 11, 12, 13, 14}));
}

TEST(RingBuffer, ZeroStoresZeros) {
    RingBuffer<float> rb(6);
    const float ones[] = {1, 1, 1, 1, 1, 1};
    rb.write(ones, 3);
    float skip[3];
    rb.read(skip, 3);  // storage now holds ones where zero() will write
    // zero() uses write space like write(). Reading back all zeros shows it overwrote the stale
    // ones rather than just moving the index.
    EXPECT_EQ(rb.zero(4), 4);
    float out[4] = {5, 5, 5, 5};
    EXPECT_EQ(rb.read(out, 4), 4);
    for (float v : out) EXPECT_EQ(v, 0.0f);

    CaptureStderr();
    rb.write(ones, 6);
    // Once the buffer is full, zero() refuses and warns exactly as write() does.
    EXPECT_EQ(rb.zero(2), 0);
    EXPECT_EQ(GetCapturedStderr(), "WARNING: RingBuffer::zero: 2 requested, only room for 0\n");
}

// A negative capacity is rejected at construction with std::length_error.
TEST(RingBuffer, RejectsNegativeCapacity) { EXPECT_THROW(RingBuffer<float>(-1), std::length_error); }

// One writer thread and one reader thread: every value arrives once, in order.
TEST(RingBuffer, CarriesAStreamBetweenTwoThreads) {
    RingBuffer<int> rb(64);
    const int total = 200000;
    std::thread writer([&] {
        int next = 0;
        while (next < total) {
            int block[16];
            // The block is capped at the current write space, so the writer never over-requests.
            // It advances only by what write() returns.
            int n = std::min({16, total - next, rb.getWriteSpace()});
            for (int i = 0; i < n; ++i) block[i] = next + i;
            next += rb.write(block, n);
        }
    });
    int expected = 0;
    bool inOrder = true;
    while (expected < total) {
        int block[16];
        // The reader asks only for what is readable, which may be zero, and spins until the writer
        // catches up.
        int n = std::min(16, rb.getReadSpace());
        n = rb.read(block, n);
        for (int i = 0; i < n; ++i) inOrder = inOrder && block[i] == expected + i;
        expected += n;
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    // After the join, every value has been consumed, so the buffer must be empty.
    EXPECT_EQ(rb.getReadSpace(), 0);
}

}  // namespace
