/*
 * Gives each failure kind its name, builds failures so that one made inside a catch block takes
 * over the system error code of the failure being handled, and turns any exception into its
 * standard description text. A kind-only Failure stores failureKindName as its message, so
 * describeFailure's default branch prints that name. A SysErr gets the bracketed short name from
 * errnoShortName.
 */
#include "foundation/Failure.h"

#include <cctype>
#include <cstring>

namespace foundation {

const char *failureKindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::Subscript: return "Subscript";
    case FailureKind::Size: return "Size";
    case FailureKind::Div: return "Div";
    case FailureKind::Overflow: return "Overflow";
    case FailureKind::Domain: return "Domain";
    case FailureKind::Empty: return "Empty";
    case FailureKind::NotFound: return "NotFound";
    case FailureKind::Unordered: return "Unordered";
    case FailureKind::ClosedStream: return "ClosedStream";
    case FailureKind::Fail: return "Fail";
    case FailureKind::SysErr: return "SysErr";
    case FailureKind::RTOverflow: return "RTOverflow";
    case FailureKind::Shape: return "Shape";
    case FailureKind::InternalShapeInconsistency: return "InternalShapeInconsistency";
    case FailureKind::Length: return "Length";
    case FailureKind::Hop: return "Hop";
    case FailureKind::FileNotFound: return "FileNotFound";
    case FailureKind::FileReadFailed: return "FileReadFailed";
    case FailureKind::FailedToWriteFile: return "FailedToWriteFile";
    case FailureKind::FileOperationFailed: return "FileOperationFailed";
    case FailureKind::InvalidFileFormat: return "InvalidFileFormat";
    case FailureKind::UnknownFileType: return "UnknownFileType";
    case FailureKind::UnknownThing: return "UnknownThing";
    case FailureKind::UnknownTag: return "UnknownTag";
    case FailureKind::InvalidArgument: return "InvalidArgument";
    case FailureKind::InvalidSize: return "InvalidSize";
    case FailureKind::InvalidChannelCount: return "InvalidChannelCount";
    case FailureKind::ImplementationError: return "ImplementationError";
    case FailureKind::Other: return "Other";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; such a
    // value is named as a general failure.
    return "Fail";
}

int handledErrnum() noexcept {
    // current_exception is non-null only while a catch block, or something it calls, is running,
    // so outside one this returns 0 without rethrowing.
    const std::exception_ptr handled = std::current_exception();
    if (!handled) return 0;
    try {
        // Rethrowing is the portable way to see the type behind an exception_ptr; the catch-all
        // turns any non-Failure exception into 0 and keeps the function noexcept.
        std::rethrow_exception(handled);
    } catch (const Failure &f) {
        return f.errnum();
    } catch (...) {
        return 0;
    }
}

// A nonzero errnum from the caller wins; only 0 falls back to the handled failure's code, so a
// Fail thrown inside a handler for an ENOSPC SysErr also carries ENOSPC.
Failure::Failure(FailureKind kind, std::string message, int errnum)
    : kind_(kind), message_(std::move(message)), errnum_(errnum != 0 ? errnum : handledErrnum()) {}

// The message is the kind's name, so what() of a SubscriptFailure is "Subscript".
Failure::Failure(FailureKind kind) : kind_(kind), message_(failureKindName(kind)), errnum_(handledErrnum()) {}

// The message is the system's text for errnum, not the operation; the operation is kept apart and
// describeFailure leaves it out.
SysErr::SysErr(int errnum, std::string operation)
    : Failure(FailureKind::SysErr, std::strerror(errnum), errnum), operation_(std::move(operation)) {}

int errnumOf(const std::exception &e) noexcept {
    const auto *failure = dynamic_cast<const Failure *>(&e);
    return failure ? failure->errnum() : 0;
}

std::string errnoShortName(int errnum) {
    // strerrorname_np gives the constant's name, e.g. "ENOENT", or null for a number without one;
    // a name not starting with E is also treated as unknown.
    const char *name = strerrorname_np(errnum);
    if (name == nullptr || name[0] != 'E') return "<UNKNOWN>";
    std::string shortName;
    // Skips the leading E and lower-cases the rest byte by byte, so ENOENT becomes "noent".
    for (const char *p = name + 1; *p != '\0'; ++p) {
        shortName += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return shortName;
}

std::string describeFailure(const std::exception &e) {
    const auto *failure = dynamic_cast<const Failure *>(&e);
    if (failure == nullptr) return e.what();
    // Checked before the kind because a Fail may carry any kind, e.g. FileNotFound, and is still
    // described with the "Fail: " prefix.
    if (dynamic_cast<const Fail *>(failure) != nullptr) return "Fail: " + failure->message();
    switch (failure->kind()) {
    // A plain Failure built with kind Fail gets the same text as a Fail object.
    case FailureKind::Fail:
        return "Fail: " + failure->message();
    case FailureKind::SysErr: {
        // For ENOSPC this gives "SysErr: ", the system's text, then " [nospc]".
        const auto &sys = static_cast<const SysErr &>(*failure);
        return "SysErr: " + sys.message() + " [" + errnoShortName(sys.errnum()) + "]";
    }
    default:
        return failure->message();
    }
}

}  // namespace foundation
