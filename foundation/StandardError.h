// Direct output to standard error (file descriptor 2), bypassing every
// buffer, for the few texts that must reach it whatever the logger does.
#pragma once

#include <string_view>

namespace foundation {

// Writes the text to file descriptor 2 with one write call (repeated only when
// the system writes part of it or is interrupted). Errors are ignored: there is
// nowhere left to report them.
void writeStandardError(std::string_view text);

}  // namespace foundation
