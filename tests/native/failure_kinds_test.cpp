// Failures of the native library carry one set of kinds: the C++ classes
// report the kind with the text, and the C interface shows the same text.
#include "native/DoubleResampler.h"
#include "native/FFT.h"
#include "native/NativeAbort.h"
#include "native/NativeExceptions.h"
#include "native/audio/AudioFiles.h"
#include "native/ks_native.h"
#include "tests/support/audio_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

using namespace testsupport;
using kestrum::FailureKind;

namespace {

// Turns a null text into the literal "(null)". Comparisons with std::string then never build a
// string from a null pointer, and a missing text shows readably when a check fails.
std::string textOrNull(const char *t) { return t ? t : "(null)"; }

// A file that fails to open: its name in the temp dir, its bytes, the kind the reader must report,
// and a function that builds the expected message prefix from the full path.
struct OpenCase {
    const char *name;
    const char *file;  // created with `content` unless content is null
    const char *content;
    FailureKind kind;
    std::string (*message)(const std::string &path);
};

// Three ways to fail: a missing file, a .wav whose bytes are not RIFF, and a .flac the reader does
// not accept. Each expected text is built by the matching exception class, so the test follows
// that class's format.
const OpenCase openCases[] = {
    {"missing WAV", "absent.wav", nullptr, FailureKind::FileNotFound,
     [](const std::string &p) { return std::string(kestrum::FileNotFound(p).what()); }},
    {"WAV that is not one", "text.wav", "this is not a RIFF header at all", FailureKind::InvalidFileFormat,
     [](const std::string &p) { return std::string(kestrum::InvalidFileFormat(p, "").what()); }},
    {"extension nobody reads", "song.flac", "fLaC", FailureKind::UnknownFileType,
     [](const std::string &p) { return std::string(kestrum::UnknownFileType(p).what()); }},
};

TEST(FailureKinds, OpeningTellsNotFoundBadFormatAndUnknownTypeApart) {
    AudioTempDir dir;
    for (const OpenCase &c : openCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.file);
        // Only rows with content get a file. The missing-WAV row relies on the path not existing
        // in the fresh temp dir.
        if (c.content) writeFile(path, Bytes(c.content, c.content + std::string(c.content).size()));

        // The reader does not throw on failure. It stays closed and keeps the kind and the text
        // for inspection.
        const kestrum::AudioReader reader(path);
        EXPECT_FALSE(reader.isOpen());
        EXPECT_EQ(reader.failureKind(), std::optional<FailureKind>(c.kind));
        const std::string cxxText = textOrNull(reader.errorText());
        // The text is the message of the kind's exception (a bad format adds
        // the reader's reason after it).
        EXPECT_EQ(cxxText.substr(0, c.message(path).size()), c.message(path));

        // The C interface takes the path as a pointer plus a byte length, and it must report
        // exactly the C++ reader's text.
        ReadStreamHandle *h = ksar_create_read_stream(path.data(), static_cast<int64_t>(path.size()));
        EXPECT_EQ(textOrNull(ksar_get_read_stream_error_text(h)), cxxText);
        // The handle is deleted on each iteration, whatever its open did.
        ksar_delete_read_stream(h);
    }
}

TEST(FailureKinds, AnOpenStreamHasNoFailureUntilARequestIsRefused) {
    AudioTempDir dir;
    const std::string path = dir.file("one.wav");
    // A WAV holding two 16-bit samples, so a request for four frames yields two.
    writeFile(path, wavFile(1, 1, 8000, 16, pcm16({0.5f, -0.5f})));
    kestrum::AudioReader reader(path);
    ASSERT_TRUE(reader.isOpen()) << textOrNull(reader.errorText());
    EXPECT_EQ(reader.failureKind(), std::nullopt);
    EXPECT_EQ(reader.errorText(), nullptr);
    double out[4] = {};
    // Reading past the end is not a failure: the count comes back short, two of four, and no kind
    // is set.
    EXPECT_EQ(reader.read(4, out), 2u);
    EXPECT_EQ(reader.failureKind(), std::nullopt);
    // A negative count returns zero and records InvalidArgument. The text names the C entry point
    // ksar_read_interleaved_frames even though the call came through the C++ reader.
    EXPECT_EQ(reader.read(-1, out), 0u);
    EXPECT_EQ(reader.failureKind(), std::optional<FailureKind>(FailureKind::InvalidArgument));
    EXPECT_EQ(textOrNull(reader.errorText()), "Negative frame count passed to ksar_read_interleaved_frames");
}

TEST(FailureKinds, WritersReportUnknownTypeByKindAndText) {
    AudioTempDir dir;
    const std::string path = dir.file("out.flac");
    // Opening a writer on a .flac path fails at construction with the same text the
    // UnknownFileType class gives.
    const kestrum::AudioWriter writer(path, 1, 8000);
    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ(writer.failureKind(), std::optional<FailureKind>(FailureKind::UnknownFileType));
    EXPECT_EQ(textOrNull(writer.errorText()), kestrum::UnknownFileType(path).what());
    WriteStreamHandle *h = ksaw_create_write_stream(path.data(), static_cast<int64_t>(path.size()), 1, 8000);
    // The C writer for the same path must report the same text as the C++ writer.
    EXPECT_EQ(textOrNull(ksaw_get_write_stream_error_text(h)), textOrNull(writer.errorText()));
    ksaw_delete_write_stream(h);
}

// One handle type serves both kinds of stream: a read call on a write handle
// (and the reverse) does nothing but still refuses a negative count.
TEST(FailureKinds, CallsOnTheOtherKindOfHandleRefuseNegativeCounts) {
    AudioTempDir dir;
    const std::string out = dir.file("out.wav"), in = dir.file("in.wav");
    writeFile(in, wavFile(1, 1, 8000, 16, pcm16({0.25f})));
    // Both handles open cleanly first, so any error text seen later comes from the crossed calls.
    WriteStreamHandle *w = ksaw_create_write_stream(out.data(), static_cast<int64_t>(out.size()), 1, 8000);
    ReadStreamHandle *r = ksar_create_read_stream(in.data(), static_cast<int64_t>(in.size()));
    ASSERT_EQ(ksaw_get_write_stream_error_text(w), nullptr);
    ASSERT_EQ(ksar_get_read_stream_error_text(r), nullptr);
    double values[2] = {7, 7};
    // A read on a write handle returns 0 and a write on a read handle does nothing. Neither
    // records an error.
    EXPECT_EQ(ksar_read_interleaved_frames(w, 2, values), 0u);
    ksaw_write_interleaved_frames(r, 1, values);
    EXPECT_EQ(ksaw_get_write_stream_error_text(w), nullptr);
    EXPECT_EQ(ksar_get_read_stream_error_text(r), nullptr);
    // A negative count is refused whatever kind the handle is. Each handle records the function
    // called on it, so the write handle's text names the read function and the read handle's text
    // names the write function.
    EXPECT_EQ(ksar_read_interleaved_frames(w, -1, values), 0u);
    ksaw_write_interleaved_frames(r, -1, values);
    EXPECT_EQ(textOrNull(ksaw_get_write_stream_error_text(w)), "Negative frame count passed to ksar_read_interleaved_frames");
    EXPECT_EQ(textOrNull(ksar_get_read_stream_error_text(r)), "Negative frame count passed to ksaw_write_interleaved_frames");
    // The crossed calls left the buffer as it was: 7 before and 7 after.
    EXPECT_EQ(values[0], 7.0);
    ksar_delete_read_stream(r);
    ksaw_delete_write_stream(w);
}

// Objects that cannot be made throw their kind in C++; where a handle is
// made instead, the kind becomes the code of the "caught exception" line.
TEST(FailureKinds, ConstructionFailuresCarryTheirKindAndCode) {
    // A constructor that must throw, the kind it throws with, and the line
    // reportFailedConstruction prints for it.
    struct Case {
        const char *name;
        void (*make)();
        FailureKind kind;
        const char *line;
    };
    // Each kind prints its own numbered line: 0 for the InvalidSize case and 1 for the
    // InvalidChannelCount case.
    const Case cases[] = {
        {"FFT of negative size", [] { kestrum::FFT f(-2); }, FailureKind::InvalidSize, "caught exception 0\n"},
        {"resampler of no channels", [] { kestrum::DoubleResampler r(0, 2, true, true); },
         FailureKind::InvalidChannelCount, "caught exception 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.make();
            ADD_FAILURE() << "nothing thrown";
        } catch (const kestrum::NativeException &e) {
            EXPECT_EQ(e.kind(), c.kind);
            // stderr is captured around the report alone, so only its line is compared.
            testing::internal::CaptureStderr();
            kestrum::reportFailedConstruction(&e);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        }
    }
    // The C constructors catch the same failures, print the same lines in call order, and return
    // null instead of a handle.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ks_fft_new(-2), nullptr);
    EXPECT_EQ(ks_resample_new(0, 2, 1, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "caught exception 0\ncaught exception 1\n");
}

// A C++ owner of a native object gets the failure of its construction with
// the kind it was raised with, after the same "caught exception" line as a
// handle's; raising it keeps the one text and the kind.
TEST(FailureKinds, ConstructionForAnOwnerKeepsTheKind) {
    // A factory returning a unique_ptr, the kind and text its failure must carry, and the line
    // printed to stderr. An empty text marks the one row that succeeds.
    struct Case {
        const char *name;
        std::unique_ptr<int> (*make)();
        FailureKind kind;
        std::string text;
        const char *line;
    };
    // Four outcomes: success, a native exception, a standard exception whose what() becomes the
    // text, and a thrown int, which has no text and gets "(unknown)".
    const Case cases[] = {
        {"made", [] { return std::make_unique<int>(5); }, FailureKind::Other, "", ""},
        {"native",
         []() -> std::unique_ptr<int> {
             // The constructor throws with InvalidSize. The return statement only gives the lambda
             // its declared type.
             kestrum::FFT f(-2);
             return nullptr;
         },
         FailureKind::InvalidSize, "negative FFT size", "caught exception 0\n"},
        {"standard", []() -> std::unique_ptr<int> { throw std::runtime_error("no tables"); }, FailureKind::Other,
         "no tables", "caught exception no tables\n"},
        {"foreign", []() -> std::unique_ptr<int> { throw 7; }, FailureKind::Other, "(unknown)",
         "caught exception (unknown)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // constructed turns an exception from make into a failed Result that carries a kind and a
        // text, and prints the line once.
        foundation::Result<std::unique_ptr<int>> made = kestrum::constructed("test", c.make);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        if (c.text.empty()) {
            ASSERT_TRUE(made);
            EXPECT_EQ(**made, 5);
            continue;
        }
        ASSERT_FALSE(made);
        // The standard and foreign rows both come out as FailureKind::Other, while the native row
        // keeps InvalidSize.
        EXPECT_EQ(made.kind(), c.kind);
        EXPECT_EQ(made.error(), c.text);
        testing::internal::CaptureStderr();
        try {
            // constructOrRaise raises a foundation::Fail that keeps the kind, but its description
            // is one fixed text whatever the cause.
            kestrum::constructOrRaise("test", c.make);
            ADD_FAILURE() << "nothing raised";
        } catch (const foundation::Fail &e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(foundation::describeFailure(e), "Fail: Internal error: native object could not be created");
        }
        // guardConstruction returns null on the same failures. It and constructOrRaise each print
        // the line, so the capture holds the line twice.
        EXPECT_EQ(kestrum::guardConstruction("test", c.make), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.line) + c.line);
    }
}

// For a std::runtime_error and for FileNotFound the printed line carries what(). A null pointer
// prints "(unknown)".
TEST(FailureKinds, OtherExceptionsAreReportedByTheirText) {
    const std::runtime_error plain("no tables");
    testing::internal::CaptureStderr();
    kestrum::reportFailedConstruction(&plain);
    kestrum::reportFailedConstruction(nullptr);
    const kestrum::FileNotFound notFound("a.wav");
    kestrum::reportFailedConstruction(&notFound);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "caught exception no tables\ncaught exception (unknown)\ncaught exception File \"a.wav\" not found\n");
}

}  // namespace
