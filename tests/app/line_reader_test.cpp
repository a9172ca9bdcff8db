#include "app/LineReader.h"

#include "foundation/Failure.h"

#include <gtest/gtest.h>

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

TEST(LineReader, ReadyOnlyWhenSomethingCanBeRead) {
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
    p.closeWrite();
    EXPECT_TRUE(r.inputReady());
    EXPECT_EQ(r.readLine().kind, Kind::End);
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
