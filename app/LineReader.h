// Reads request lines from a file descriptor (standard input in the server)
// with its own buffer, so that poll() sees exactly what is still unread: a
// stdio buffer could hold complete lines that poll() would report as absent.
//
// Input counts as ready only when readLine() can answer at once: a line
// that the front end is still writing is not ready, so a caller with other
// work (a long response going out, idle work, removals) never waits for
// its end.
#pragma once

#include <cstddef>
#include <string>

namespace app {

class LineReader {
public:
    // Lines longer than this (without their "\n") are not kept: the reader
    // reports them as too long and skips to their end.
    static constexpr size_t defaultLineLimit = size_t{8} << 20;

    explicit LineReader(int fd, size_t lineLimit = defaultLineLimit);

    struct Line {
        // Stopped: a stop signal came (foundation/StopSignal.h) while the
        // reader waited for input.
        enum class Kind { Text, TooLong, End, Stopped };
        Kind kind = Kind::End;
        // For Text: the line as read, with its "\n" when it had one (a last
        // line before the end of input may lack it).
        std::string text;
    };

    // Whether the next readLine() answers without waiting: a whole line is
    // buffered, a line has grown past the limit (its report is due), or the
    // end of input was reached. Takes in what the descriptor holds now
    // (a bounded amount per call, dropping the rest of a line reported too
    // long as it comes) and never blocks.
    bool inputReady();

    // Waits at most `millis` for the descriptor to have something to read
    // (or a stop signal); whether it has. Reads nothing.
    bool awaitInputFor(int millis);

    // The next line, waiting as long as it takes for its "\n" or the end of
    // input. Kind::End once everything has been read. A read error raises
    // SysErr.
    Line readLine();

    // The memory the reader's buffer takes (its capacity): bounded by about
    // twice the line limit and a read, whatever the input.
    size_t heldBytes() const { return buffer_.capacity(); }

private:
    // Whether a line can be answered from the buffer: a whole line, or one
    // over the limit. Drops what is buffered of a line reported too long.
    bool lineBuffered();
    // Takes the line lineBuffered() found.
    Line takeLine();
    // The rest of the input once it has ended: a last line without "\n", or
    // the end.
    Line lastLine();
    // Whether a read would not block now (bytes, the end or an error).
    bool readableNow() const;
    // Waits until the descriptor is readable; false when a stop signal came
    // first (the wait also watches the stop signal's wake descriptor).
    bool awaitInput();
    // The same for at most `millis` (-1: no limit); false also when the time
    // has passed.
    bool awaitInputWithin(int millis);
    // Reads once (blocking unless readable); the bytes read, 0 at the end of
    // input.
    size_t fill();
    void clear();
    size_t unreadSize() const { return buffer_.size() - start_; }

    int fd_;
    size_t lineLimit_;
    std::string buffer_;
    size_t start_ = 0;    // first unread byte of buffer_
    size_t scanned_ = 0;  // bytes from start_ known to hold no "\n"
    bool atEnd_ = false;
    bool skipping_ = false;  // inside a line that was reported too long
};

}  // namespace app
