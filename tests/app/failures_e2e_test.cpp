// What a full temporary folder and a front end that stops reading cost the
// server process: a full disk costs the work that needed the space (one
// error response, the session goes on, nothing left behind at the end); a
// stop signal ends the server at once even while its output is full. And
// the raw payloads of "-b" carry the same bytes as the base64 ones.
#include "protocol/Base64.h"
#include "protocol/Json.h"
#include "tests/app/ServerProcess.h"
#include "tests/support/SmallTmpfs.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using apptest::ServerProcess;
using apptest::entries;
using apptest::entriesLeft;
using apptest::lineWith;
using apptest::loadFiles;
using apptest::request;
using apptest::setReference;
using namespace testsupport;
using protocol::Json;

void writeSine(const std::string &path, int channels, int rate, double seconds, double frequency) {
    const int frames = static_cast<int>(seconds * rate);
    writeFile(path, wavFile(1, static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), 16,
                            pcm16(sineFrames(channels, frames, rate, frequency))));
}

// Two tunes and a 2 MB temporary folder that their analyses and alignment
// overflow: the work that finds no room fails alone, with an error response
// naming its recording and the reason; playback is still answered and the
// end of input is the orderly end with the folder empty.
TEST(ServerFailures, AFullTempFolderCostsOnlyTheWorkThatFoundNoRoom) {
    SmallTmpfs temp("2m");
    if (!temp.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    AudioTempDir files;
    const std::string ref = files.file("ref.wav"), other = files.file("other.wav");
    writeSine(ref, 1, 22050, 90.0, 440.0);
    writeSine(other, 1, 22050, 96.0, 300.0);
    ServerProcess server({"--tempDir", temp.path()});
    server.write(loadFiles(1, {ref, other}));
    ASSERT_TRUE(lineWith(server, "load-result"));
    server.write(request(2, R"({"request-type":"set-alignment-reference","method":"timewarp-with-tuning","filename":")" +
                                ref + R"("})"));
    const auto error = lineWith(server, R"("response-type":"error")");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(R"(of recording \")"), std::string::npos) << *error;
    EXPECT_NE(error->find("No space left on device"), std::string::npos) << *error;
    EXPECT_EQ(error->find("request-id"), std::string::npos);
    server.write(request(3, R"({"request-type":"play-continue","blocksize":1024})"));
    ASSERT_TRUE(lineWith(server, R"("response-type":"playback")"));
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0) << end.error.substr(0, 2000);
    EXPECT_EQ(entriesLeft(temp.path()), 0);
}

// The output lines up to and including the first that holds `needle`.
std::vector<std::string> linesUpTo(ServerProcess &server, const std::string &needle) {
    std::vector<std::string> seen;
    while (auto line = server.readLine()) {
        seen.push_back(*line);
        if (line->find(needle) != std::string::npos) break;
    }
    return seen;
}

int linesWith(const std::vector<std::string> &lines, const std::string &needle) {
    int n = 0;
    for (const std::string &l : lines) n += l.find(needle) != std::string::npos;
    return n;
}

const std::string idleComplete = R"({"complete":true,"response-type":"progress"})";

// No file of the server may grow past 160 KiB (a file-size limit: writes
// beyond it fail as on a full disk), so the analysis copies of two tunes
// (one channel at 24 kHz, decoded into cache files of 3 bytes a frame) are
// cut a little after 2 s of their 6. A cut copy is no recording: the
// analyses built on it fail with an error naming the recording and the
// reason, no alignment or tuning estimate from it is reported, and the
// session goes on to its orderly end with the folder empty.
TEST(ServerFailures, AnalysesOfACutAnalysisCopyFailInsteadOfReportingTheCut) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string ref = files.file("ref.wav"), other = files.file("other.wav");
    writeSine(ref, 1, 22050, 6.0, 440.0);
    writeSine(other, 1, 22050, 6.0, 330.0);
    ServerProcess server({"--tempDir", temp.path()}, {}, std::nullopt, std::nullopt, 160 * 1024);
    server.write(loadFiles(1, {ref, other}) +
                 request(2, R"({"request-type":"set-alignment-reference","method":"timewarp-with-tuning","filename":")" +
                                ref + R"("})"));
    std::vector<std::string> seen = linesUpTo(server, R"("response-type":"load-result")");
    ASSERT_EQ(linesWith(seen, R"("response-type":"load-result")"), 1) << testing::PrintToString(seen);
    const std::vector<std::string> idle = linesUpTo(server, idleComplete);
    ASSERT_EQ(linesWith(idle, idleComplete), 1) << testing::PrintToString(idle);
    seen.insert(seen.end(), idle.begin(), idle.end());
    // The errors of the last pass follow its progress line; a request
    // answered after them also shows that the session goes on.
    server.write(request(3, R"({"request-type":"play-continue","blocksize":1024})"));
    const std::vector<std::string> after = linesUpTo(server, R"("request-id":3,"response-type":"playback")");
    ASSERT_EQ(linesWith(after, R"("request-id":3,"response-type":"playback")"), 1);
    seen.insert(seen.end(), after.begin(), after.end());
    EXPECT_EQ(linesWith(seen, "hopMap"), 0) << "an alignment of cut copies was reported";
    EXPECT_EQ(linesWith(seen, "estimated-reference-tuning-frequency"), 0) << "a tuning of a cut copy was reported";
    for (const std::string &name : {std::string("1/ref"), std::string("2/other")})
        EXPECT_GE(linesWith(seen, R"( of recording \")" + name + R"(\" ()"), 1) << name;
    EXPECT_GE(linesWith(seen, "Decoding stopped at frame "), 2) << testing::PrintToString(seen);
    for (const std::string &l : seen) {
        if (l.find(R"("response-type":"error")") != std::string::npos) {
            EXPECT_NE(l.find("File too large"), std::string::npos) << l;
        }
    }
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0) << end.error.substr(0, 2000);
    EXPECT_EQ(entriesLeft(temp.path()), 0);
}

// The lines up to the first quiet spell of `quietMs`: the session has
// fallen idle, nothing retries on its own.
std::vector<std::string> linesUntilQuiet(ServerProcess &server, int quietMs) {
    std::vector<std::string> seen;
    while (auto line = server.readLine(quietMs)) seen.push_back(*line);
    return seen;
}

// The hop map of the first arrangement line that carries one (the text of
// its array); nothing when none comes. `errors` counts the error lines read
// on the way.
std::optional<std::string> nextHopMap(ServerProcess &server, int &errors) {
    while (auto line = server.readLine()) {
        errors += line->find(R"("response-type":"error")") != std::string::npos;
        const size_t at = line->find(R"("hopMap":[)");
        if (at != std::string::npos) return line->substr(at, line->find(']', at) - at);
    }
    return std::nullopt;
}

// The analysis copy of the reference cannot be written while the disk is
// full (a file-size limit of 160 KiB: the copies are cut a little after 2 s
// of their 6): the reference's analyses and the alignment fail, each error
// after the answers, without id, with its reason, and the session then falls
// quiet (nothing tries again on its own). Once the disk has room, the same
// reference set again decodes the copies again: the alignment has the hop
// map of a session that never met a full disk, and a view opened later
// shows its panes.
TEST(ServerFailures, AnAnalysisCopyCutByAFullDiskIsDecodedAgainByItsNextUse) {
    AudioTempDir files;
    const std::string ref = files.file("ref.wav"), other = files.file("other.wav");
    writeSine(ref, 1, 22050, 6.0, 440.0);
    writeSine(other, 1, 22050, 7.0, 330.0);
    const auto reference = [](int id, const std::string &file) { return setReference(id, "timewarp", file); };
    std::optional<std::string> ordinary;
    {
        AudioTempDir temp;
        ServerProcess server({"--tempDir", temp.path()});
        server.write(loadFiles(1, {ref, other}) + reference(2, ref));
        int errors = 0;
        ordinary = nextHopMap(server, errors);
        ASSERT_TRUE(ordinary);
        EXPECT_EQ(errors, 0);
    }

    AudioTempDir temp;
    ServerProcess server({"--tempDir", temp.path()}, {}, std::nullopt, std::nullopt, 160 * 1024);
    server.write(loadFiles(1, {ref, other}));
    ASSERT_EQ(linesWith(linesUpTo(server, idleComplete), idleComplete), 1);
    server.write(reference(2, ref));
    const std::vector<std::string> full = linesUntilQuiet(server, 1500);
    ASSERT_EQ(linesWith(full, R"({"request-id":2,"response-type":"success"})"), 1) << testing::PrintToString(full);
    EXPECT_GE(linesWith(full, idleComplete), 1);
    EXPECT_EQ(linesWith(full, "hopMap"), 0);
    EXPECT_GE(linesWith(full, R"(Decoding stopped at frame )"), 1);
    for (const std::string &l : full) {
        if (l.find(R"("response-type":"error")") == std::string::npos) continue;
        EXPECT_EQ(l.find("request-id"), std::string::npos) << l;
        EXPECT_NE(l.find("SysErr: File too large [fbig]"), std::string::npos) << l;
    }

    ASSERT_TRUE(server.setFileSizeLimit(std::nullopt));
    server.write(reference(3, "") + reference(4, ref));
    int errors = 0;
    const std::optional<std::string> recovered = nextHopMap(server, errors);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(*recovered, *ordinary);
    EXPECT_EQ(errors, 0);
    server.write(request(5, R"({"request-type":"set-visual-mode","mode":"melodic-range-spectrogram"})"));
    const std::vector<std::string> view = linesUpTo(server, idleComplete);
    EXPECT_EQ(linesWith(view, R"("response-type":"error")"), 0) << testing::PrintToString(view);
    EXPECT_GE(linesWith(view, R"(/1/ref-melodic-range-spectrogram")"), 1);
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0) << end.error.substr(0, 2000);
    EXPECT_EQ(entriesLeft(temp.path()), 0);
}

// The lines that answer `requests`, up to the answer of a play-continue of
// block size 0 sent after them with the id `last` (answered after every
// line their work gives). An idle pass's complete progress line may come
// before the server has read them, so it marks no end here.
std::vector<std::string> answersTo(ServerProcess &server, const std::string &requests, int last) {
    server.write(requests + request(last, R"({"request-type":"play-continue","blocksize":0})"));
    return linesUpTo(server, R"({"request-id":)" + std::to_string(last) + R"(,"response-type":"playback-complete"})");
}

// The last line that holds `needle`; empty when none does.
std::string lastWith(const std::vector<std::string> &lines, const std::string &needle) {
    for (auto l = lines.rbegin(); l != lines.rend(); ++l)
        if (l->find(needle) != std::string::npos) return *l;
    return {};
}

// The "region-id" of a region's line.
std::string regionIdOf(const std::string &line) {
    const std::string key = R"("region-id":")";
    const size_t at = line.find(key);
    if (at == std::string::npos) return {};
    return line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size());
}

// The disk is full when the magnitude spectrogram of a loaded recording is
// first shown: its analysis (its idle work, or its drawing, which computes
// what it draws) fails for lack of room, and its pane is not complete and
// named in an error with the reason while it waits, never a complete pane
// with nothing in it. Once the disk has room and the view is shown again,
// the same region is made again and draws its columns. (The recording is
// loaded in the waveform view and the disk filled once that is complete: a
// Release build may make the whole spectrogram of 30 s within 10 ms of the
// load's answer, before a filler started then has filled the disk.)
TEST(ServerFailures, ARegionThatFailedForLackOfRoomIsMadeAgainOnceTheDiskHasRoom) {
    SmallTmpfs temp("64m");
    if (!temp.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    AudioTempDir files;
    const std::string wav = files.file("a.wav");
    writeSine(wav, 2, 44100, 30.0, 440.0);
    ServerProcess server({"--tempDir", temp.path()});
    server.write(request(1, R"({"request-type":"set-visual-mode","mode":"waveform"})") + loadFiles(2, {wav}));
    ASSERT_TRUE(lineWith(server, R"("response-type":"load-result")"));
    ASSERT_TRUE(lineWith(server, idleComplete));
    DiskFiller filler(temp.path(), 256 * 1024);
    ASSERT_TRUE(filler.filled());
    server.write(request(7, R"({"request-type":"set-visual-mode","mode":"magnitude-spectrogram"})"));
    const std::string pane = R"(/1/a-magnitude-spectrogram")";
    const auto failure = lineWith(server, "No space left on device [nospc]");
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("Log Magnitude Spectrogram"), std::string::npos) << *failure;
    const std::string positions = R"({"request-type":"set-positions","positions":[{"centre":"RTd+17640000000",)"
                                  R"("timePerUnit":"RTd+35280000"}]})";
    const std::vector<std::string> waiting = answersTo(server, request(3, positions), 30);
    const std::string drawn = lastWith(waiting, pane);
    EXPECT_NE(drawn.find(R"("complete":false)"), std::string::npos) << drawn;
    EXPECT_NE(lastWith(waiting, R"(magnitude-spectrogram\" (Log Magnitude Spectrogram) failed: )")
                  .find("No space left on device [nospc]"),
              std::string::npos)
        << testing::PrintToString(waiting);

    filler.remove();
    server.write(request(4, R"({"request-type":"set-visual-mode","mode":"waveform"})") +
                 request(5, R"({"request-type":"set-visual-mode","mode":"magnitude-spectrogram"})"));
    // The room is looked at a few times a second: the pane is made again
    // within a moment, and drawn as it fills until it is complete.
    std::vector<std::string> again;
    while (auto line = server.readLine()) {
        again.push_back(*line);
        if (line->find(pane) != std::string::npos && line->find(R"("complete":true)") != std::string::npos) break;
    }
    EXPECT_EQ(lastWith(again, "No space left on device"), "") << testing::PrintToString(again);
    const std::vector<std::string> shown = answersTo(server, request(6, positions), 60);
    const std::string columns = lastWith(shown, pane);
    EXPECT_NE(columns.find(R"("complete":true)"), std::string::npos) << columns;
    EXPECT_NE(columns.find(R"("data-size")"), std::string::npos) << columns;
    EXPECT_EQ(columns.find("no-data"), std::string::npos) << columns;
    EXPECT_EQ(regionIdOf(columns), regionIdOf(drawn)) << "the same region, made again";
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0) << end.error.substr(0, 2000);
    EXPECT_EQ(entriesLeft(temp.path()), 0);
}

// The cache's write failures the log shows before the folder's first round
// of retries opened for it: before a decoding started again without its
// bound ("... again after its cache failed" not followed by "... has not
// opened"), or a bound lifted ("round N of the folder's retries"). A round
// opens 4 s after the failure at the latest, which a loaded machine may
// reach before the test's last request; what it writes then is its own.
size_t writeErrorsBeforeARound(const std::string &log) {
    std::istringstream lines(log);
    std::string line;
    size_t errors = 0;
    bool resumed = false;
    while (std::getline(lines, line)) {
        if (resumed && line.find("its round of retries has not opened") == std::string::npos) break;
        resumed = line.find("again after its cache failed") != std::string::npos;
        if (line.find("of the folder's retries after a lack of room") != std::string::npos) break;
        if (line.find("write error when writing") != std::string::npos) ++errors;
    }
    return errors;
}

// A compressed recording whose decode cache cannot fit in the folder (a
// minute of stereo MP3 is 16 MB of cache, the folder 4 MB): once it has
// failed, playback past the failed frame is answered with the failure and
// its reason without decoding from the first frame again into the full
// disk, each time (one write error in the log, however many reads), and
// playback near the start still plays.
TEST(ServerFailures, PlaybackPastWhereACacheFoundNoRoomIsAnsweredWithoutFillingTheDiskAgain) {
    SmallTmpfs temp("4m");
    if (!temp.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    AudioTempDir files;
    const std::string mp3 = files.file("long.mp3");
    ASSERT_TRUE(testsupport::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=60:sample_rate=44100", "-ac",
                                        "2", "-b:a", "64k", mp3}));
    ServerProcess server({"--tempDir", temp.path()}, {{"LOGLEVEL", "info"}, {"LOGCATS", "randomaccess"}});
    server.write(loadFiles(1, {mp3}));
    ASSERT_TRUE(lineWith(server, "No space left on device [nospc]"));
    linesUntilQuiet(server, 1000);
    const int64_t freeAfter = freeIn(temp.path());
    int id = 2;
    for (int round = 0; round < 3; ++round) {
        server.write(request(id, R"({"request-type":"play-reposition","time":"RTd+88200000000"})") +
                     request(id + 1, R"({"request-type":"play-continue","blocksize":4096})"));
        const auto answer = lineWith(server, R"("request-id":)" + std::to_string(id + 1));
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->find("playback-complete"), std::string::npos) << *answer;
        const auto error = lineWith(server, "Playback of recording");
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("No space left on device [nospc]"), std::string::npos) << *error;
        EXPECT_GE(freeIn(temp.path()), freeAfter / 2);
        id += 2;
    }
    server.write(request(id, R"({"request-type":"play-reposition","time":"RTd+1764000000"})") +
                 request(id + 1, R"({"request-type":"play-continue","blocksize":4096})"));
    const auto played = lineWith(server, R"("request-id":)" + std::to_string(id + 1));
    ASSERT_TRUE(played);
    EXPECT_NE(played->find(R"("response-type":"playback")"), std::string::npos) << *played;
    EXPECT_NE(played->find(R"("frames":4096)"), std::string::npos) << *played;
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0) << end.error.substr(0, 2000);
    EXPECT_EQ(writeErrorsBeforeARound(end.error), 1u) << end.error.substr(0, 4000);
    EXPECT_EQ(entriesLeft(temp.path()), 0);
}

// The salient moments and tuning estimate of a reference whose analysis
// copy found no room are done again once the disk has room and it is the
// reference again, and equal those of a session that never met a full disk.
TEST(ServerFailures, TheReferencesAnalysesThatFoundNoRoomAreDoneAgainOnceTheDiskHasRoom) {
    AudioTempDir files;
    const std::string ref = files.file("ref.wav"), other = files.file("other.wav");
    writeSine(ref, 1, 22050, 20.0, 440.0);
    writeSine(other, 1, 22050, 21.0, 440.0);
    const auto analyses = [](const std::vector<std::string> &lines) {
        return std::make_pair(lastWith(lines, "salient-moments"), lastWith(lines, "estimated-reference-tuning"));
    };
    const auto salientOf = [](const std::string &line) {
        const size_t at = line.find(R"("salient-moments":)");
        return at == std::string::npos ? std::string() : line.substr(at, line.find(']', at) - at);
    };
    // The lines until the reference's salient moments (more than the one
    // moment at 0 that a failed extraction leaves) and tuning estimate have
    // both come, and on until the server falls quiet: work done again after
    // a lack of room may finish after the requests' answers, and its tuning
    // before its salient moments.
    const auto bothCame = [&](const std::vector<std::string> &seen) {
        return salientOf(analyses(seen).first).find("},{") != std::string::npos && !analyses(seen).second.empty();
    };
    const auto gather = [&](ServerProcess &server) {
        std::vector<std::string> seen;
        while (!bothCame(seen)) {
            const auto line = server.readLine();
            if (!line) break;
            seen.push_back(*line);
        }
        for (std::string &l : linesUntilQuiet(server, 1000)) seen.push_back(std::move(l));
        return analyses(seen);
    };
    std::pair<std::string, std::string> ordinary;
    {
        AudioTempDir temp;
        ServerProcess server({"--tempDir", temp.path()});
        server.write(loadFiles(1, {ref, other}) + setReference(2, "timewarp", ref));
        ordinary = gather(server);
        ASSERT_NE(salientOf(ordinary.first), "");
        ASSERT_NE(ordinary.second, "");
    }
    SmallTmpfs temp("16m");
    if (!temp.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    ServerProcess server({"--tempDir", temp.path()});
    server.write(loadFiles(1, {ref, other}));
    ASSERT_TRUE(lineWith(server, R"("response-type":"load-result")"));
    linesUntilQuiet(server, 1000);
    DiskFiller filler(temp.path(), 64 * 1024);
    ASSERT_TRUE(filler.filled());
    server.write(setReference(2, "timewarp", ref));
    const std::vector<std::string> full = linesUntilQuiet(server, 1500);
    EXPECT_NE(lastWith(full, R"(Salient moments of recording \"1/ref\")"), "") << testing::PrintToString(full);
    EXPECT_EQ(lastWith(full, "estimated-reference-tuning"), "");
    filler.remove();
    server.write(setReference(3, "timewarp", other) + setReference(4, "timewarp", ref));
    ASSERT_TRUE(lineWith(server, R"("request-id":4)"));
    const auto recovered = gather(server);
    EXPECT_EQ(salientOf(recovered.first), salientOf(ordinary.first));
    EXPECT_EQ(recovered.second, ordinary.second);
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0) << end.error.substr(0, 2000);
}

// No room even for a cache's header: the load and the reference fail with
// the system's reason after the writer's text.
TEST(ServerFailures, ALoadIntoAFullFolderNamesTheReason) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string wav = files.file("a.wav");
    writeSine(wav, 1, 22050, 1.0, 440.0);
    ServerProcess server({"--tempDir", temp.path()}, {}, std::nullopt, std::nullopt, 40);
    server.write(loadFiles(1, {wav}) + setReference(2, "timewarp", wav));
    const std::string text = R"("Failed to write file \")" + temp.path() + "/";
    const std::string reason = R"(.wav\": SysErr: File too large [fbig]")";
    const auto load = lineWith(server, R"("response-type":"load-result")");
    ASSERT_TRUE(load);
    EXPECT_NE(load->find(R"("error":)" + text), std::string::npos) << *load;
    EXPECT_NE(load->find(reason), std::string::npos) << *load;
    const auto failure = lineWith(server, R"("response-type":"failure")");
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find(R"({"message":)" + text), std::string::npos) << *failure;
    EXPECT_NE(failure->find(reason + R"(,"request-id":2,)"), std::string::npos) << *failure;
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0) << end.error.substr(0, 2000);
}

// The temporary folder goes away under a loaded recording, so the regions of
// a new mode cannot be made for it: that recording's failure is answered
// without request id, the request still gets its answers, and the session
// goes on. A recording loaded once the folder is back gets the mode's
// regions; the failed one is not tried again.
TEST(ServerFailures, ARecordingsFailureInsideARequestCostsOnlyThatRecordingsWork) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string a = files.file("a.wav"), b = files.file("b.wav");
    writeSine(a, 1, 22050, 3.0, 440.0);
    writeSine(b, 1, 22050, 3.0, 300.0);
    ServerProcess server({"--tempDir", temp.path()});
    server.write(loadFiles(1, {a}));
    ASSERT_TRUE(lineWith(server, R"("recording-id":"1/a")"));
    ASSERT_EQ(linesWith(linesUpTo(server, idleComplete), idleComplete), 1);
    std::filesystem::remove_all(temp.path());

    server.write(request(2, R"({"request-type":"set-visual-mode","mode":"magnitude-spectrogram"})"));
    const std::vector<std::string> modeLines = linesUpTo(server, idleComplete);
    const std::string error = R"({"message":"Making the magnitude-spectrogram regions of recording \"1/a\" ()" + a +
                              R"() failed: Fail: Unable to open \")";
    ASSERT_EQ(linesWith(modeLines, error), 1) << testing::PrintToString(modeLines);
    EXPECT_EQ(linesWith(modeLines, "No such file or directory"), 1);
    EXPECT_EQ(linesWith(modeLines, R"("request-id":2,"response-type":"arrangement")"), 1);
    for (const std::string &l : modeLines)
        if (l.find(R"("response-type":"error")") != std::string::npos) {
            EXPECT_EQ(l.find("request-id"), std::string::npos);
        }

    std::filesystem::create_directory(temp.path());
    server.write(loadFiles(3, {b}));
    const std::vector<std::string> loadLines = linesUpTo(server, idleComplete);
    EXPECT_EQ(linesWith(loadLines, R"("recording-id":"2/b"}],"request-id":3,"response-type":"load-result")"), 1);
    EXPECT_EQ(linesWith(loadLines, R"("response-type":"error")"), 0) << testing::PrintToString(loadLines);
    EXPECT_GE(linesWith(loadLines, R"(/2/b-magnitude-spectrogram")"), 1);
    EXPECT_EQ(linesWith(loadLines, R"(/1/a-magnitude-spectrogram")"), 0);

    server.write(request(4, R"({"request-type":"play-continue","blocksize":1024})"));
    ASSERT_TRUE(lineWith(server, R"("request-id":4,"response-type":"playback")"));
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0) << end.error.substr(0, 2000);
    EXPECT_EQ(entriesLeft(temp.path()), 0);
}

// How long a stopped server may take to exit: a second, and under the
// sanitizers also their exit scan.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto exitBound = std::chrono::seconds(5);
#else
constexpr auto exitBound = std::chrono::seconds(1);
#endif

// The front end stops reading while a long playback block is written; the
// server waits for room with the stop signal in view, and SIGTERM ends it
// within a second, its files removed.
TEST(ServerFailures, StopSignalEndsTheServerWhileItsOutputIsFull) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string wav = files.file("long.wav");
    writeSine(wav, 2, 44100, 10.0, 440.0);
    ServerProcess server({"--tempDir", temp.path()});
    server.write(loadFiles(1, {wav}));
    ASSERT_TRUE(lineWith(server, "load-result"));
    // About 4.7 MB of base64: far more than the pipe holds.
    server.write(request(2, R"({"request-type":"play-continue","blocksize":441000})"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.unreadOutputBytes() < 60000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(server.unreadOutputBytes(), 60000);  // the pipe is full
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int pid = server.pid();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() - sent < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(WIFEXITED(status)) << "the server did not end";
    EXPECT_EQ(WEXITSTATUS(status), 143);
    EXPECT_LT(took, exitBound);
    EXPECT_EQ(entriesLeft(temp.path()), 0);
}

// The front end goes away: the next response cannot be written, and the
// server ends with status 1, its files removed.
TEST(ServerFailures, OutputGoneEndsTheServerRemovingItsFiles) {
    AudioTempDir files;
    AudioTempDir temp;
    const std::string wav = files.file("tune.wav");
    writeSine(wav, 1, 22050, 5.0, 440.0);
    ServerProcess server({"--tempDir", temp.path()}, {{"LOGLEVEL", "error"}});
    server.write(loadFiles(1, {wav}));
    ASSERT_TRUE(lineWith(server, "load-result"));
    EXPECT_GT(entries(temp.path()), 0);
    server.closeOutput();
    server.write(request(2, R"({"request-type":"play-continue","blocksize":1024})"));
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 1);
    EXPECT_NE(end.error.find("standard output failed, the front end has gone"), std::string::npos) << end.error;
    EXPECT_EQ(entriesLeft(temp.path()), 0);
}

// The payloads of every response in output order: an SVG or base64 payload
// is one line; a raw payload is data-size bytes and "\n".
struct Payload {
    std::string key;   // response type and region id
    std::string type;  // data-type
    std::string bytes;
    bool complete = true;  // as the response says (a playback block is)
};

std::vector<Payload> payloadsOf(const std::string &out, bool raw) {
    std::vector<Payload> found;
    size_t pos = 0;
    auto takeLine = [&] {
        const size_t nl = out.find('\n', pos);
        std::string line = out.substr(pos, nl - pos);
        pos = nl == std::string::npos ? out.size() : nl + 1;
        return line;
    };
    auto take = [&](const std::string &key, const Json &o) {
        std::string type, size;
        bool complete = true;
        for (const auto &[k, v] : o.asObject()) {
            if (k == "data-type") type = v.asString();
            if (k == "data-size") size = std::to_string(static_cast<int64_t>(v.asNumber()));
            if (k == "complete") complete = v.asBool();
        }
        if (type.empty() || type == "no-data") return;
        if (raw && type != "svg") {
            const size_t n = std::stoul(size);
            found.push_back({key, type, out.substr(pos, n), complete});
            pos += n + 1;
        } else {
            found.push_back({key, type, takeLine(), complete});
        }
    };
    while (pos < out.size()) {
        const foundation::Result<protocol::Json> parsed = Json::parse(takeLine());
        if (!parsed.ok()) break;
        std::string responseType;
        for (const auto &[k, v] : parsed.value().asObject())
            if (k == "response-type") responseType = v.asString();
        if (responseType == "playback") take("playback", parsed.value());
        if (responseType != "regions") continue;
        for (const auto &[k, v] : parsed.value().asObject()) {
            if (k != "regions") continue;
            for (const Json &region : v.asArray()) {
                std::string id;
                for (const auto &[rk, rv] : region.asObject())
                    if (rk == "region-id") id = rv.asString();
                take("regions " + id, region);
            }
        }
    }
    return found;
}

// All standard output of a server given the input in one burst, read until
// the idle work reports complete after the load (a raw payload may hold
// line breaks: its bytes are kept as they come), then to the server's end.
std::string outputUntilComplete(const std::string &input, bool raw) {
    AudioTempDir temp;
    std::vector<std::string> args{"--tempDir", temp.path()};
    if (raw) args.push_back("-b");
    ServerProcess server(args);
    server.write(input);
    std::string out;
    bool loaded = false, complete = false;
    while (!complete) {
        const auto line = server.readLine(60000);
        if (!line) break;
        out += *line + "\n";
        loaded = loaded || line->find(R"("response-type":"load-result")") != std::string::npos;
        complete = loaded && *line == R"({"complete":true,"response-type":"progress"})";
    }
    EXPECT_TRUE(complete) << "the idle work did not complete";
    const ServerProcess::Finished end = server.finish();
    EXPECT_EQ(end.exitStatus, 0);
    return out + end.restOfOutput;
}

// The last payload of each key.
std::map<std::string, Payload> finalPayloads(const std::vector<Payload> &all) {
    std::map<std::string, Payload> last;
    for (const Payload &p : all) last[p.key] = p;
    return last;
}

// The same requests with and without "-b": the final payload of every region
// and the playback block carry the same bytes (base64 of the raw bytes; SVG
// text as it is). Only final payloads are compared: how many times a pane is
// drawn before it is complete, and what its incomplete drawings hold (the
// middle of the pane first, its points from a later first column), depend on
// the time each idle pass had.
TEST(ServerFailures, RawPayloadsCarryTheBytesOfTheBase64Ones) {
    AudioTempDir files;
    const std::string wav = files.file("short.wav");
    writeSine(wav, 2, 8000, 1.0, 440.0);
    std::map<std::string, int> types;
    for (const char *mode : {"magnitude-spectrogram", "stereogram"}) {
        SCOPED_TRACE(mode);
        const std::string input = loadFiles(1, {wav}) +
                                  request(2, std::string(R"({"request-type":"set-visual-mode","mode":")") + mode +
                                                 R"("})") +
                                  request(4, R"({"request-type":"play-continue","blocksize":4096})");
        const auto a = finalPayloads(payloadsOf(outputUntilComplete(input, false), false));
        const auto b = finalPayloads(payloadsOf(outputUntilComplete(input, true), true));
        EXPECT_TRUE(a.count("playback"));
        ASSERT_EQ(a.size(), b.size());
        for (const auto &[key, p] : a) {
            ASSERT_TRUE(b.count(key)) << key;
            const Payload &q = b.at(key);
            if (key != "playback") ++types[p.type];
            EXPECT_TRUE(p.complete && q.complete) << key;
            EXPECT_EQ(p.type, q.type) << key;
            if (p.type == "svg")
                EXPECT_EQ(p.bytes, q.bytes) << key;
            else
                EXPECT_EQ(p.bytes, protocol::Base64::encode(q.bytes.data(), q.bytes.size())) << key;
        }
    }
    EXPECT_GT(types["svg"], 0);
    EXPECT_GT(types["matrix-column-major"] + types["matrix-row-major"], 0);
    EXPECT_GT(types["points-row-major"] + types["points-column-major"], 0);
}

}  // namespace
