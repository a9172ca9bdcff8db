// The failure kinds of the system. Every failure is an exception derived from
// Failure; describeFailure gives its standard description text.
#pragma once

#include <exception>
#include <string>

namespace foundation {

enum class FailureKind {
    Subscript,   // index or range outside its bounds
    Size,        // negative or too large size or count
    Div,         // division by zero
    Overflow,    // 64-bit integer overflow
    Domain,      // NaN converted to an integer
    Empty,       // head of an empty list
    NotFound,    // absent key
    Unordered,   // comparison with NaN
    ClosedStream,
    Fail,        // carries a message text
    SysErr,      // a failed system call: errno and the operation
    RTOverflow,  // a RealTime outside its range
    Shape,
    InternalShapeInconsistency,
    Length,      // a transform or vector of another length than required
    Hop,         // a frame hop that is not positive
    // The native library's kinds (kestrum::NativeException carries them; an
    // audio reader or writer records them with its error text).
    FileNotFound,         // no file by that name
    FileReadFailed,       // not a regular file, or a read of it failed
    FailedToWriteFile,    // a file that could not be created or written
    FileOperationFailed,  // another operation on a file failed
    InvalidFileFormat,    // a file that is there but cannot be decoded
    UnknownFileType,      // no reader or writer for the file's extension
    UnknownThing,         // no builder registered under an identifier
    UnknownTag,           // no builder registered under a tag
    InvalidArgument,      // a count or length the native interface refuses
    InvalidSize,          // a transform of negative size
    InvalidChannelCount,  // a resampler of fewer than one channel
    ImplementationError,  // the library underneath could not make its object
    Other,                // a standard exception that is none of the above
};

// The name of a kind: "Subscript", "Size", ...
const char *failureKindName(FailureKind kind);

// The system's code (Failure::errnum) of the failure being handled now: in
// a catch block, or in what it calls, the code of the failure it caught; 0
// outside one, and for any other exception.
int handledErrnum() noexcept;

class Failure : public std::exception {
public:
    // `errnum`: the system's error code of the failed system call. Left 0,
    // a failure made while another is being handled (a catch block that
    // words the failure again, or says what it was doing) takes that one's
    // code (handledErrnum): it is that failure's consequence, and a full disk
    // stays ENOSPC however many layers word it again, without any of them
    // carrying the code by hand.
    Failure(FailureKind kind, std::string message, int errnum = 0);
    explicit Failure(FailureKind kind);

    FailureKind kind() const noexcept { return kind_; }
    // The system's error code (an errno value) of the failed system call the
    // failure comes from; 0 when no system call failed.
    int errnum() const noexcept { return errnum_; }
    // The carried text: the message of a Fail, the system text of a SysErr,
    // the message given, or the kind's name when none was.
    const std::string &message() const noexcept { return message_; }
    const char *what() const noexcept override { return message_.c_str(); }

private:
    FailureKind kind_;
    std::string message_;
    int errnum_ = 0;
};

// A general failure carrying a message text. The second form names what
// failed by one of the other kinds (a file that could not be created, a
// native object that could not be made): it is described as any general
// failure ("Fail: " and the message) and told apart by kind().
// A text that words a failed system call gives its code (`errnum`); one
// made while a failure is handled keeps that one's (Failure).
class Fail : public Failure {
public:
    explicit Fail(std::string message, int errnum = 0) : Failure(FailureKind::Fail, std::move(message), errnum) {}
    Fail(FailureKind kind, std::string message, int errnum = 0) : Failure(kind, std::move(message), errnum) {}
};

// A failed system call, with the errno value it left.
class SysErr : public Failure {
public:
    SysErr(int errnum, std::string operation);
    const std::string &operation() const noexcept { return operation_; }

private:
    std::string operation_;
};

// The system's error code a failure carries (Failure::errnum); 0 for any
// other exception.
int errnumOf(const std::exception &e) noexcept;

// The failure kinds that carry no text of their own.
#define KS_SIMPLE_FAILURE(Name) \
    class Name##Failure : public Failure { \
    public: \
        Name##Failure() : Failure(FailureKind::Name) {} \
    }
KS_SIMPLE_FAILURE(Subscript);
KS_SIMPLE_FAILURE(Size);
KS_SIMPLE_FAILURE(Div);
KS_SIMPLE_FAILURE(Overflow);
KS_SIMPLE_FAILURE(Domain);
KS_SIMPLE_FAILURE(Empty);
KS_SIMPLE_FAILURE(NotFound);
KS_SIMPLE_FAILURE(Unordered);
KS_SIMPLE_FAILURE(ClosedStream);
KS_SIMPLE_FAILURE(RTOverflow);
KS_SIMPLE_FAILURE(Length);
KS_SIMPLE_FAILURE(Hop);
#undef KS_SIMPLE_FAILURE

// The short name of an errno value: the constant's name in lower case without
// its leading E ("noent" for ENOENT), "<UNKNOWN>" for a number without a name.
std::string errnoShortName(int errnum);

// The standard description of a failure: "Fail: " and the message for a
// general failure (of any kind); "SysErr: ", the system's text, a blank and the short name in
// square brackets for a failed system call; the carried text for the others
// (the kind's name for a kind without a text of its own, the message of a
// native library failure). Any other exception is described by its what().
std::string describeFailure(const std::exception &e);

}  // namespace foundation
