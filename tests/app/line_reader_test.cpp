#include "app/LineReader.h"

#include "foundation/Failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Kind = app::LineReader::Line::Kind;

class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
    ~Pipe() {
        closeWrite();
        ::close(fds_[0]);
    }
    int readEnd() const { return fds_[0]; }
    void write(const std::string &s) {
        ASSERT_EQ(::write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void closeWrite() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

TEST(LineReader, SplitsOneBurstIntoLinesAndKeepsAnUnterminatedLastLine) {
    Pipe p;
    p.write("{\"a\":1}\n\nlast");
    p.closeWrite();
    app::LineReader r(p.readEnd());
    auto l1 = r.readLine();
    EXPECT_EQ(l1.kind, Kind::Text);
    EXPECT_EQ(l1.text, "{\"a\":1}\n");
    auto l2 = r.readLine();
    EXPECT_EQ(l2.kind, Kind::Text);
    EXPECT_EQ(l2.text, "\n");
    auto l3 = r.readLine();
    EXPECT_EQ(l3.kind, Kind::Text);
    EXPECT_EQ(l3.text, "last");
    EXPECT_EQ(r.readLine().kind, Kind::End);
    EXPECT_EQ(r.readLine().kind, Kind::End);
}

TEST(LineReader, ReadyOnlyWhenAWholeLineOrTheEndCanBeRead) {
    Pipe p;
    app::LineReader r(p.readEnd());
    EXPECT_FALSE(r.inputReady());
    p.write("one\ntwo\n");
    EXPECT_TRUE(r.inputReady());
    EXPECT_EQ(r.readLine().text, "one\n");
    // "two" is already in the reader's own buffer, not in the pipe: it must
    // still count as ready.
    EXPECT_TRUE(r.inputReady());
    EXPECT_EQ(r.readLine().text, "two\n");
    EXPECT_FALSE(r.inputReady());
    // Bytes of a line not yet whole are not enough.
    p.write("thr");
    EXPECT_FALSE(r.inputReady());
    p.write("ee\nfo");
    EXPECT_TRUE(r.inputReady());
    EXPECT_EQ(r.readLine().text, "three\n");
    EXPECT_FALSE(r.inputReady());
    p.closeWrite();
    EXPECT_TRUE(r.inputReady());
    EXPECT_EQ(r.readLine().text, "fo");
    EXPECT_TRUE(r.inputReady());
    EXPECT_EQ(r.readLine().kind, Kind::End);
}

// A line the writer has not finished is not ready, so that a caller with
// other work never waits in readLine() for its end; once its "\n" or the
// end of input comes, it is.
TEST(LineReader, APartLineIsReadyOnlyOnceItEndsOrTheInputDoes) {
    struct Case {
        const char *name;
        std::string rest;  // written after the first part; empty: the input is closed
        std::string line;  // what readLine() then gives
    };
    for (const Case &c : {Case{"its newline comes", "1}\n", "{\"a\":1}\n"},
                          Case{"the input ends", "", "{\"a\":"}}) {
        SCOPED_TRACE(c.name);
        Pipe p;
        app::LineReader r(p.readEnd());
        p.write("{\"a\":");
        EXPECT_FALSE(r.inputReady());
        EXPECT_FALSE(r.inputReady());
        if (c.rest.empty())
            p.closeWrite();
        else
            p.write(c.rest);
        EXPECT_TRUE(r.inputReady());
        auto line = r.readLine();
        EXPECT_EQ(line.kind, Kind::Text);
        EXPECT_EQ(line.text, c.line);
        EXPECT_EQ(r.inputReady(), c.rest.empty());
    }
}

// A line that grows past the limit is ready at once (its report is due),
// and the rest of it is dropped as it comes without ever counting as ready:
// the reader's memory stays bounded however long the line, and the line
// after it is ready once it is whole.
TEST(LineReader, AnOverlongLineIsSkippedAsItComesWithBoundedMemory) {
    constexpr size_t limit = 1000;
    Pipe p;
    app::LineReader r(p.readEnd(), limit);
    const std::string piece(60000, 'x');  // less than a pipe holds
    p.write(piece);
    ASSERT_TRUE(r.inputReady());
    EXPECT_EQ(r.readLine().kind, Kind::TooLong);
    size_t most = 0;
    for (int i = 0; i < 500; ++i) {  // 30 MB more of the same line
        p.write(piece);
        ASSERT_FALSE(r.inputReady()) << i;
        most = std::max(most, r.heldBytes());
    }
    EXPECT_LE(most, size_t{1} << 20);
    p.write("xx\nok\nhal");
    ASSERT_TRUE(r.inputReady());
    EXPECT_EQ(r.readLine().text, "ok\n");
    EXPECT_FALSE(r.inputReady());
}

TEST(LineReader, ReportsAnOverlongLineOnceAndSkipsToItsEnd) {
    Pipe p;
    app::LineReader r(p.readEnd(), 8);
    // 8 bytes are allowed; the second line has 9, the fourth comes in pieces
    // and only ends after more than the limit.
    p.write("12345678\n123456789\nok\n");
    p.write("abcdefghij");
    p.write("klmnop\nafter");
    p.closeWrite();
    EXPECT_EQ(r.readLine().text, "12345678\n");
    EXPECT_EQ(r.readLine().kind, Kind::TooLong);
    EXPECT_EQ(r.readLine().text, "ok\n");
    EXPECT_EQ(r.readLine().kind, Kind::TooLong);
    auto last = r.readLine();
    EXPECT_EQ(last.kind, Kind::Text);
    EXPECT_EQ(last.text, "after");
    EXPECT_EQ(r.readLine().kind, Kind::End);
}

TEST(LineReader, OverlongLastLineWithoutNewlineEndsTheInput) {
    Pipe p;
    app::LineReader r(p.readEnd(), 4);
    p.write("abcdefgh");
    p.closeWrite();
    EXPECT_EQ(r.readLine().kind, Kind::TooLong);
    EXPECT_EQ(r.readLine().kind, Kind::End);
}

TEST(LineReader, LongLinesAcrossManyReadsArriveWhole) {
    Pipe p;
    const std::string big(300000, 'x');
    app::LineReader r(p.readEnd());
    // A writer thread, so that the pipe's capacity does not block the test.
    std::thread writer([&] {
        p.write(big + "\n" + big);
        p.closeWrite();
    });
    auto first = r.readLine();
    auto second = r.readLine();
    auto end = r.readLine();
    writer.join();
    EXPECT_EQ(first.text, big + "\n");
    EXPECT_EQ(second.text, big);
    EXPECT_EQ(end.kind, Kind::End);
}

TEST(LineReader, ReadErrorRaisesSysErr) {
    app::LineReader r(-1);
    EXPECT_THROW(r.readLine(), foundation::SysErr);
}

}  // namespace
