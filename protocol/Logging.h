// The protocol's log calls, in one place: level and category tests and the
// emission of one message built from a format with numbered placeholders.
// Callers test first and build their argument texts only when the line will
// be written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace protocol::logging {

enum class Level { Error, Warning, Info };

bool levelEnabled(Level level);
bool appEnabled();
bool rrloopEnabled();

// Writes one line; category is "app", "rrloop", or empty for a message that
// carries no category prefix.
void emit(Level level, std::string_view category, std::string_view format, const std::vector<std::string> &args);

}  // namespace protocol::logging
