// Runs the real server executable with pipes on its standard input, output
// and error, for end-to-end tests. Standard error is drained on a thread so
// that a talkative log never blocks the server.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

class ServerProcess {
public:
    // `env` entries replace or add variables; a variable mapped to nullopt is
    // removed. LOGLEVEL, LOGCATS and LOGFILE are removed unless given.
    // With `wholeInput` (at most one pipe buffer, 64 KiB), the text is in the
    // pipe and the input closed before the server starts, so the server sees
    // all of it followed by the end of input, whatever the scheduling.
    // `openFileLimit` sets the server's limit on open files (RLIMIT_NOFILE);
    // `fileSizeLimit` the size in bytes beyond which its writes fail
    // (RLIMIT_FSIZE, its soft limit, with SIGXFSZ ignored), a full disk in
    // effect. With `permissionsBind` the server runs without the two
    // capabilities that override permission bits (taken out of its bounding
    // set, tests/support/PermissionsBind.h), so that the bits bind a server
    // started by root; where they cannot be taken out it runs as it would.
    // `prefix` is a command that runs the server (its arguments, the
    // server's path and `args` follow): the process of pid() is then that
    // command's.
    ServerProcess(const std::vector<std::string> &args,
                  const std::map<std::string, std::optional<std::string>> &env = {},
                  const std::optional<std::string> &wholeInput = std::nullopt,
                  std::optional<long> openFileLimit = std::nullopt, std::optional<long> fileSizeLimit = std::nullopt,
                  bool permissionsBind = false, const std::vector<std::string> &prefix = {});
    ~ServerProcess();

    // Writes the text with a single write call (one burst).
    void write(const std::string &burst);
    void closeInput();
    // Closes the reading end of the server's standard output: its next
    // write fails as if the front end had gone.
    void closeOutput();
    // Sets the limit of `fileSizeLimit` while the server runs (none: lifts
    // it), as a disk that fills or frees meanwhile; whether that was done.
    bool setFileSizeLimit(std::optional<long> bytes);
    // The server's process id while it runs.
    int pid() const { return pid_; }
    // The server's peak resident size in kB (VmHWM) while it runs; -1 when
    // it cannot be read.
    long peakResidentKb() const;

    // The bytes of standard output written and not yet read by the test.
    int unreadOutputBytes() const;
    // Sets the capacity of the pipe on the server's standard output (at
    // least a page), so that a test can hold a write of the server at a
    // known point; false when the system refuses. The server enlarges the
    // pipe as it starts: call this once its first line has come.
    bool setOutputPipeSize(int bytes);
    // Reads standard output, without taking lines, until the text not yet
    // taken holds `needle`; false when it does not within the timeout of
    // each read.
    bool awaitOutput(const std::string &needle, int timeoutMs = 20000);

    // The next line of standard output (without "\n"), or nothing when none
    // arrives within the timeout or the output ends.
    std::optional<std::string> readLine(int timeoutMs = 20000);

    struct Finished {
        std::string restOfOutput;  // standard output not yet read
        std::string error;         // all of standard error
        int exitStatus = -1;       // -1 when the process did not exit normally
    };
    // Closes standard input, reads everything and waits for the exit.
    Finished finish();

private:
    // Appends what one read of standard output gives; false when nothing
    // arrives within the timeout or the output ends.
    bool readMore(int timeoutMs);

    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuffer_;
    size_t outRead_ = 0;  // bytes of outBuffer_ already returned as lines
    std::string errText_;
    std::thread errReader_;
};

// Runs the server on the whole input, written in one burst, and waits for
// its end.
ServerProcess::Finished runServer(const std::string &input, const std::vector<std::string> &args = {},
                                  const std::map<std::string, std::optional<std::string>> &env = {});

// A request line: {"request-id":id,"body":body} and "\n".
std::string request(int id, const std::string &body);
// A load-files request line for the paths.
std::string loadFiles(int id, const std::vector<std::string> &paths);
// A set-alignment-reference request line: the file as the reference, aligned by the method.
std::string setReference(int id, const std::string &method, const std::string &path);

// The progress line of idle work that is complete (without "\n").
extern const std::string completeProgress;

// How many entries a folder holds.
long entries(const std::string &dir);

// The names a folder holds.
std::set<std::string> entryNames(const std::string &dir);

// The names an ended server's temporary folder holds once the processes it
// left freeing its files have finished: looked at until only `kept` are
// left or 10 s have passed. (An ending server hands its files and its
// removal folder to processes of their own, which finish a moment after it
// when they free much; it waits for them when they free little.)
std::set<std::string> namesLeft(const std::string &dir, const std::set<std::string> &kept = {});

// How many entries an ended server's temporary folder holds once those
// processes have finished (namesLeft).
long entriesLeft(const std::string &dir);

// The lines of a text, without their "\n".
std::vector<std::string> lines(const std::string &text);

// How many payload lines follow a response line: one for each payload it
// describes ("data-size"), except those of type "no-data", which have none.
size_t payloadLines(const std::string &line);

// Reads output lines until one holds `needle`; nothing when none does
// within the timeout of each line.
std::optional<std::string> lineWith(ServerProcess &server, const std::string &needle, int timeoutMs = 20000);

}  // namespace apptest
