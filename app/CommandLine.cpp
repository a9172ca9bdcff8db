/*
 * Reads the two options the server honours from its argument list, and formats that list as
 * bracketed text.
 */
#include "app/CommandLine.h"

namespace app {

CommandLine parseCommandLine(const std::vector<std::string> &args) {
    CommandLine result;
    for (size_t i = 0; i < args.size(); ++i) {
        // Only the first "--tempDir" counts: the scan stops there even when no usable value
        // follows it.
        if (args[i] == "--tempDir") {
            // An empty name is no folder: it counts as none given.
            if (i + 1 < args.size() && !args[i + 1].empty()) result.tempDir = args[i + 1];
            break;
        }
    }
    for (const std::string &a : args) {
        // Every argument is checked, including the value taken by "--tempDir": "--tempDir -b" sets
        // both tempDir and binaryPayloads.
        if (a == "-b") result.binaryPayloads = true;
    }
    return result;
}

std::string argumentListText(const std::vector<std::string> &args) {
    std::string text = "[";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) text += ", ";
        text += args[i];
    }
    return text + "]";
}

}  // namespace app
