#include "app/CommandLine.h"

namespace app {

CommandLine parseCommandLine(const std::vector<std::string> &args) {
    CommandLine result;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tempDir") {
            if (i + 1 < args.size()) result.tempDir = args[i + 1];
            break;
        }
    }
    for (const std::string &a : args) {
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
