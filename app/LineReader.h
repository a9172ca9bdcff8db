// Reads request lines from a file descriptor (standard input in the server)
// with its own buffer, so that poll() sees exactly what is still unread: a
// stdio buffer could hold complete lines that poll() would report as absent.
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

    // Whether the next readLine() can start at once: a whole line is
    // buffered, the end of input was reached, or the descriptor has bytes or
    // its end ready. Never blocks.
    bool inputReady();

    // The next line, waiting as long as it takes for its "\n" or the end of
    // input. Kind::End once everything has been read. A read error raises
    // SysErr.
    Line readLine();

private:
    // Waits until the descriptor is readable; false when a stop signal came
    // first (the wait also watches the stop signal's wake descriptor).
    bool awaitInput();
    // Reads once (blocking); false at the end of input.
    bool fill();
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
