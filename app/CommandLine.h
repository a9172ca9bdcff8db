// The server's command line: only "--tempDir DIR" and "-b" have a meaning;
// every other argument is ignored without a message.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace app {

struct CommandLine {
    // The argument after the first "--tempDir", whatever it is; absent when
    // "--tempDir" is missing or is the last argument.
    std::optional<std::string> tempDir;
    // True when any argument is exactly "-b": payloads go out as raw bytes.
    bool binaryPayloads = false;
};

CommandLine parseCommandLine(const std::vector<std::string> &args);

// "[" + the arguments joined with ", " + "]", without quoting.
std::string argumentListText(const std::vector<std::string> &args);

}  // namespace app
