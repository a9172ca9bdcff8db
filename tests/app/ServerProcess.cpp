/*
 * Starts the server executable with fork and exec, connects its standard input, output and error
 * to three pipes, then lets a test feed input and read output while the server runs. Output goes
 * into a buffer, and lines are taken from it by moving a mark. A thread collects standard error
 * into a string. write, readLine, awaitOutput and unreadOutputBytes work on the live process.
 * finish closes input, drains output, reaps the child and joins the error thread, and after that
 * the destructor only closes what is left. Free helpers build request lines, pick lines out of the
 * output and watch temporary folders.
 */
#include "tests/app/ServerProcess.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

// The parent's environment, copied as the base of the child's so that only the variables a test
// names change.
extern char **environ;

namespace apptest {

namespace {

// Loops until every byte is written, retrying on EINTR and continuing from the offset after a
// short write. A zero or failing write throws. Because SIGPIPE is ignored, a write to a server
// that has closed its input fails here with an error rather than ending the test process.
void writeAll(int fd, const std::string &text) {
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write to server failed");
        off += static_cast<size_t>(n);
    }
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string> &args,
                             const std::map<std::string, std::optional<std::string>> &env,
                             const std::optional<std::string> &wholeInput, std::optional<long> openFileLimit,
                             std::optional<long> fileSizeLimit, bool permissionsBind,
                             const std::vector<std::string> &prefix) {
    // Ignored for the whole test process, not just the child, so that writeAll sees an error
    // instead of a signal when the server is gone.
    std::signal(SIGPIPE, SIG_IGN);
    // Closed on exec: a server started meanwhile holds no end of this one's
    // pipes (its input would never end).
    int inPipe[2], outPipe[2], errPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    // Starts from a copy of the current environment, and entries without '=' are dropped. Being a
    // map, the child's environment comes out sorted by name, and a later assignment to a name
    // replaces the earlier one.
    std::map<std::string, std::optional<std::string>> vars;
    for (char **e = environ; *e; ++e) {
        std::string kv(*e);
        size_t eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // The log variables are cleared first and only then overridden by env, so a test gets logs
    // only by asking for them.
    for (const char *v : {"LOGLEVEL", "LOGCATS", "LOGFILE"}) vars[v] = std::nullopt;
    for (const auto &[k, v] : env) vars[k] = v;
    std::vector<std::string> envStrings;
    // Variables left at nullopt are skipped, which is how a removal reaches the child.
    for (const auto &[k, v] : vars)
        if (v) envStrings.push_back(k + "=" + *v);

    // With a prefix the command comes first and the server path becomes one of its arguments:
    // prefix {"cmd","-x"} with args {"--a"} gives cmd -x, then KS_SERVER_PATH, then --a.
    std::vector<std::string> argStrings = prefix;
    argStrings.push_back(KS_SERVER_PATH);
    argStrings.insert(argStrings.end(), args.begin(), args.end());

    if (wholeInput) {
        // The text is written before fork, when nothing reads the pipe, so it must fit the pipe's
        // capacity or the write would block forever.
        if (wholeInput->size() > 65536) throw std::runtime_error("whole input larger than a pipe buffer");
        writeAll(inPipe[1], *wholeInput);
        ::close(inPipe[1]);
        // Marked closed so that the child's close loop and closeInput skip it. The child then
        // reads the text followed at once by end of input.
        inPipe[1] = -1;
    }

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // In the child the pipe ends become descriptors 0, 1 and 2 and the originals are closed. dup2
    // does not carry O_CLOEXEC over to the copies, so the standard descriptors survive exec.
    if (pid_ == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) ::close(fd);
        // Both the soft and the hard limit are lowered, so the server cannot raise them again. A
        // failure exits with 126, a status the test can tell apart from a failed exec (127).
        if (openFileLimit) {
            const rlimit lowered{static_cast<rlim_t>(*openFileLimit), static_cast<rlim_t>(*openFileLimit)};
            if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) _exit(126);
        }
        if (fileSizeLimit) {
            // Writes beyond the limit then fail with EFBIG, as on a full disk,
            // instead of ending the process. Only the soft limit, so that the
            // test may lift it again (setFileSizeLimit).
            std::signal(SIGXFSZ, SIG_IGN);
            // The current limits are read first so that the hard limit stays as it was and only
            // rlim_cur changes.
            rlimit lowered{};
            ::getrlimit(RLIMIT_FSIZE, &lowered);
            lowered.rlim_cur = static_cast<rlim_t>(*fileSizeLimit);
            if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) _exit(126);
        }
        if (permissionsBind) {
            // Root's executable starts with every capability of the bounding
            // set: these two are not among them. Without the right to drop
            // them the bits bind anyway (not root) or cannot be made to.
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }
        // argv and envp point into argStrings and envStrings, which stay alive until exec replaces
        // the process.
        std::vector<char *> argv, envp;
        for (auto &a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto &e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Without a prefix the server path is executed as given. With one, execvpe searches PATH
        // for the command name.
        if (prefix.empty())
            ::execve(argv[0], argv.data(), envp.data());
        else
            ::execvpe(argv[0], argv.data(), envp.data());
        // Reached only when exec failed. _exit skips the atexit handlers and stdio buffers that
        // fork duplicated from the test.
        _exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent keeps the write end of input (-1 when wholeInput already closed it) and the read
    // ends of output and error.
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
    // Drains standard error until end of file, so a long log never fills that pipe. errText_ is
    // read only after this thread has been joined.
    errReader_ = std::thread([this] {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(err_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            errText_.append(buf, static_cast<size_t>(n));
        }
    });
}

// Reads the running process's limits with prlimit and then sets only the soft limit: to bytes, or
// back up to the hard limit when none is given. Needs pid_ to name the running server.
bool ServerProcess::setFileSizeLimit(std::optional<long> bytes) {
    rlimit limit{};
    if (::prlimit(pid_, RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
    limit.rlim_cur = bytes ? static_cast<rlim_t>(*bytes) : limit.rlim_max;
    return ::prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// If finish was not called, input is closed and the server killed and reaped, so it leaves no
// zombie. The kill has to come before the join, which would otherwise wait as long as the server
// kept its error descriptor open.
ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        closeInput();
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (errReader_.joinable()) errReader_.join();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

void ServerProcess::write(const std::string &burst) { writeAll(in_, burst); }

// Can be called more than once: the -1 mark makes later calls, finish and the destructor skip the
// close. Closing gives the server end of input.
void ServerProcess::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

// Counts the bytes still in the pipe (FIONREAD) plus the bytes buffered but not yet taken as
// lines. For example, 100 bytes in the pipe and a 300-byte buffer with outRead_ at 250 gives 150.
// Returns -1 when the ioctl fails.
int ServerProcess::unreadOutputBytes() const {
    int n = 0;
    return ::ioctl(out_, FIONREAD, &n) == 0 ? n + static_cast<int>(outBuffer_.size() - outRead_) : -1;
}

// Marked -1 so that the destructor does not close it a second time.
void ServerProcess::closeOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

// F_SETPIPE_SZ returns the capacity actually set, which the kernel may round up, so any result at
// least as large as the request counts as success.
bool ServerProcess::setOutputPipeSize(int bytes) { return ::fcntl(out_, F_SETPIPE_SZ, bytes) >= bytes; }

// One poll and at most one read for each true result. EINTR in either restarts the wait with the
// full timeout. A timeout (poll gives 0), end of output (read gives 0) and errors all give false
// alike.
bool ServerProcess::readMore(int timeoutMs) {
    for (;;) {
        pollfd p{out_, POLLIN, 0};
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[65536];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        outBuffer_.append(buf, static_cast<size_t>(n));
        return true;
    }
}

std::optional<std::string> ServerProcess::readLine(int timeoutMs) {
    for (;;) {
        // Lines are taken from the front by moving a mark, not by erasing:
        // a read of 64 KiB may hold a thousand progress lines.
        size_t nl = outBuffer_.find('\n', outRead_);
        if (nl != std::string::npos) {
            std::string line = outBuffer_.substr(outRead_, nl - outRead_);
            outRead_ = nl + 1;
            return line;
        }
        // With no complete line left, the taken prefix is dropped before reading more. For
        // example, "ab\ncd" with outRead_ at 3 becomes "cd" with the mark at 0.
        outBuffer_.erase(0, outRead_);
        outRead_ = 0;
        // A partial line at the end of output is never returned here. It stays in the buffer and
        // comes back in finish's restOfOutput.
        if (!readMore(timeoutMs)) return std::nullopt;
    }
}

// Searches only the text not yet taken as lines and leaves outRead_ as it is, so the lines holding
// needle can still be read with readLine afterwards.
bool ServerProcess::awaitOutput(const std::string &needle, int timeoutMs) {
    size_t from = outRead_;
    for (;;) {
        if (outBuffer_.find(needle, from) != std::string::npos) return true;
        // Before each new read, the search start moves back to where a match could still straddle
        // old and new data, but never before outRead_. For example, a 100-byte buffer and a 6-byte
        // needle restart the search at 94.
        from = std::max(outRead_, outBuffer_.size() - std::min(outBuffer_.size(), needle.size()));
        if (!readMore(timeoutMs)) return false;
    }
}

// The order matters. Input is closed so that the server can finish. Output is read to end of file
// before waitpid, so a server blocked on a full pipe can still exit. The error thread is joined
// before errText_ is read.
ServerProcess::Finished ServerProcess::finish() {
    closeInput();
    // Drops the lines already taken, so that restOfOutput starts at the first unread byte.
    outBuffer_.erase(0, outRead_);
    outRead_ = 0;
    Finished f;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outBuffer_.append(buf, static_cast<size_t>(n));
    }
    f.restOfOutput = std::move(outBuffer_);
    // A moved-from string is valid but unspecified, and clear makes it reliably empty.
    outBuffer_.clear();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Tells the destructor that there is no process left to kill.
    pid_ = -1;
    if (errReader_.joinable()) errReader_.join();
    f.error = errText_;
    // A server ended by a signal gives -1.
    f.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

ServerProcess::Finished runServer(const std::string &input, const std::vector<std::string> &args,
                                  const std::map<std::string, std::optional<std::string>> &env) {
    // Input that fits a pipe buffer is in place before the server starts; a
    // larger one is written while the server reads it.
    if (input.size() <= 65536) {
        // The input goes in through wholeInput, so the server starts with all of it and then end
        // of input.
        ServerProcess p(args, env, input);
        return p.finish();
    }
    // The larger input is written while the server runs and reads it. finish then closes the
    // input.
    ServerProcess p(args, env);
    p.write(input);
    return p.finish();
}

// body is inserted as raw JSON text, neither quoted nor escaped. For example, request(3, "{}")
// gives {"request-id":3,"body":{}} followed by a newline.
std::string request(int id, const std::string &body) {
    return R"({"request-id":)" + std::to_string(id) + R"(,"body":)" + body + "}\n";
}

std::string loadFiles(int id, const std::vector<std::string> &paths) {
    std::string list;
    // Each path is quoted but not escaped. Paths a and b give "a","b", and an empty list gives [].
    for (const std::string &p : paths) list += (list.empty() ? "\"" : ",\"") + p + "\"";
    return request(id, R"({"request-type":"load-files","filenames":[)" + list + "]}");
}

std::string setReference(int id, const std::string &method, const std::string &path) {
    return request(id, R"({"request-type":"set-alignment-reference","method":")" + method + R"(","filename":")" +
                           path + R"("})");
}

const std::string completeProgress = R"({"complete":true,"response-type":"progress"})";

// Lines before the match are consumed and lost, and a timeout on any single line ends the search.
std::optional<std::string> lineWith(ServerProcess &server, const std::string &needle, int timeoutMs) {
    while (auto line = server.readLine(timeoutMs))
        if (line->find(needle) != std::string::npos) return line;
    return std::nullopt;
}

// Two "data-size" entries and one "data-type":"no-data" give 1.
size_t payloadLines(const std::string &line) {
    const auto occurrences = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = line.find(what); at != std::string::npos; at = line.find(what, at + 1)) ++n;
        return n;
    };
    return occurrences(R"("data-size")") - occurrences(R"("data-type":"no-data")");
}

// Counts every entry, subfolders included, without descending into them. std::filesystem throws if
// dir cannot be opened.
long entries(const std::string &dir) { return std::distance(std::filesystem::directory_iterator(dir), {}); }

std::set<std::string> entryNames(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::set<std::string> namesLeft(const std::string &dir, const std::set<std::string> &kept) {
    std::set<std::string> names = entryNames(dir);
    // Polls every 10 ms, at most 1000 times, so it returns after about 10 s even when the names
    // never reach kept. The caller checks the result.
    for (int i = 0; i < 1000 && names != kept; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        names = entryNames(dir);
    }
    return names;
}

// With kept empty, it waits until the folder is empty or the time runs out.
long entriesLeft(const std::string &dir) { return long(namesLeft(dir).size()); }

// A final newline adds no empty last line, but an empty line inside the text is kept: "a\n\nb\n"
// gives a, an empty string, then b.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// Parses the number after the VmHWM: label with stol, which skips the leading spaces and stops at
// the unit. Returns -1 when the file or the line is absent, as after finish sets pid_ to -1.
long ServerProcess::peakResidentKb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace apptest
