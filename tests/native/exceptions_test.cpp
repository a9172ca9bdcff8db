/*
 * Checks the exception classes of the native layer. Each test throws from a lambda and catches
 * through a base, then compares the what() text, the failure kind and the catching type with fixed
 * values. The first two tests run tables of cases under SCOPED_TRACE, so a failing row is named in
 * the output. The third test checks that one exception type is not caught as another.
 */
#include "native/NativeExceptions.h"

#include "foundation/Failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using kestrum::FailedToWriteFile;
using kestrum::FileNotFound;
using kestrum::FileOperationFailed;
using kestrum::FileReadFailed;
using kestrum::InvalidFileFormat;
using kestrum::UnknownFileType;
using kestrum::UnknownTagException;
using kestrum::UnknownThingException;

// One row: the trace label, a lambda that throws, and the exact what() text expected from it.
struct MessageCase {
    const char *name;
    std::function<void()> raise;
    std::string message;
};

// The table fixes exact formats. A cause is appended after ": ". FileOperationFailed drops the
// separator when its reason is empty, but InvalidFileFormat keeps ": " even for an empty reason. A
// quote inside a path is kept as it is, not escaped.
TEST(NativeExceptions, EachCarriesItsMessageThroughStdException) {
    const MessageCase cases[] = {
        {"FileNotFound", [] { throw FileNotFound("/tmp/x.wav"); }, "File \"/tmp/x.wav\" not found"},
        {"FailedToWriteFile", [] { throw FailedToWriteFile("/tmp/o.wav"); }, "Failed to write file \"/tmp/o.wav\""},
        {"FailedToWriteFile with cause", [] { throw FailedToWriteFile("/tmp/o.wav", "No space left on device"); },
         "Failed to write file \"/tmp/o.wav\": No space left on device"},
        {"FileReadFailed", [] { throw FileReadFailed("a.wav"); }, "Failed to read file \"a.wav\""},
        {"FileReadFailed with cause", [] { throw FileReadFailed("a.wav", "Permission denied"); },
         "Failed to read file \"a.wav\": Permission denied"},
        {"FileOperationFailed", [] { throw FileOperationFailed("a.m4a", "open"); },
         "File operation \"open\" failed for file \"a.m4a\""},
        {"FileOperationFailed, empty reason", [] { throw FileOperationFailed("a.m4a", "open", ""); },
         "File operation \"open\" failed for file \"a.m4a\""},
        {"FileOperationFailed with reason", [] { throw FileOperationFailed("a.m4a", "open", "code 2"); },
         "File operation \"open\" failed for file \"a.m4a\": code 2"},
        {"InvalidFileFormat", [] { throw InvalidFileFormat("p.wav", "unsupported bit depth"); },
         "Invalid file format for file \"p.wav\": unsupported bit depth"},
        {"InvalidFileFormat, empty reason", [] { throw InvalidFileFormat("p.wav", ""); },
         "Invalid file format for file \"p.wav\": "},
        {"UnknownFileType", [] { throw UnknownFileType("a.flac"); }, "Unknown file type for file \"a.flac\""},
        {"UnknownThingException", [] { throw UnknownThingException("urn:x"); }, "Unknown thing: urn:x"},
        {"UnknownTagException", [] { throw UnknownTagException("WAV"); }, "Unknown tag: WAV"},
        {"quotes inside a path are kept", [] { throw FileNotFound("a\"b.wav"); }, "File \"a\"b.wav\" not found"},
    };
    for (const auto &c : cases) {
        // Labels any failure inside this iteration with the row's name.
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            // Reached only if raise() returned, which means the row's lambda did not throw.
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception &e) {
            // what() gives a C string and the expectation is a std::string, so this compares
            // contents rather than pointers.
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// Each is one of the system's failures, of its own kind, described by its
// message: the text is the same whichever way it is caught.
TEST(NativeExceptions, EachIsAFailureOfItsKindDescribedByItsMessage) {
    // Row pairing a throwing lambda with the foundation::FailureKind its exception must report.
    struct KindCase {
        std::function<void()> raise;
        foundation::FailureKind kind;
    };
    using K = foundation::FailureKind;
    const KindCase cases[] = {
        {[] { throw FileNotFound("a.wav"); }, K::FileNotFound},
        {[] { throw FailedToWriteFile("o.wav", "No space left on device"); }, K::FailedToWriteFile},
        {[] { throw FileReadFailed("a.wav"); }, K::FileReadFailed},
        {[] { throw FileOperationFailed("a.m4a", "open"); }, K::FileOperationFailed},
        {[] { throw InvalidFileFormat("p.wav", "unsupported bit depth"); }, K::InvalidFileFormat},
        {[] { throw UnknownFileType("a.flac"); }, K::UnknownFileType},
        {[] { throw UnknownThingException("urn:x"); }, K::UnknownThing},
        {[] { throw UnknownTagException("WAV"); }, K::UnknownTag},
    };
    for (const KindCase &c : cases) {
        // These rows have no name field, so the kind's own name labels each iteration.
        SCOPED_TRACE(foundation::failureKindName(c.kind));
        try {
            c.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const foundation::Failure &e) {
            EXPECT_EQ(e.kind(), c.kind);
            // describeFailure must give the same text as what(), so callers get one message
            // whichever way they catch.
            EXPECT_EQ(foundation::describeFailure(e), e.what());
        }
    }
}

// Handlers are tried in order. Putting UnknownFileType first means a tag exception derived from it
// would be caught there and fail the test.
TEST(NativeExceptions, TagExceptionIsCaughtByItsType) {
    try {
        throw UnknownTagException("flac");
    } catch (const UnknownFileType &) {
        ADD_FAILURE() << "caught as the wrong type";
    } catch (const UnknownTagException &e) {
        EXPECT_STREQ(e.what(), "Unknown tag: flac");
    }
}

}  // namespace
