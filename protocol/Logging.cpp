#include "protocol/Logging.h"

namespace protocol::logging {

// Until the logger is in place every level is disabled.
bool levelEnabled(Level) { return false; }
bool appEnabled() { return false; }
bool rrloopEnabled() { return false; }
void emit(Level, std::string_view, std::string_view, const std::vector<std::string> &) {}

}  // namespace protocol::logging
