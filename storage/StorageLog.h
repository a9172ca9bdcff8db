// How the storage layer writes its log lines. INFO lines are shown only when
// their category is enabled; WARNING and ERROR lines run the category test but
// are shown whenever the level allows them, whatever LOGCATS says. Argument
// texts are built only when the line will be shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace storage {

enum class Category { signalbits, randomaccess };
enum class Level { info, warning, error };

using Args = std::vector<std::string>;

// Decimal text of an integer, negative numbers with "-".
std::string num(int64_t n);

namespace detail {
bool categoryEnabled(Category category);
bool levelEnabled(Level level);
void emit(Level level, Category category, const char *format, const Args &args);
}  // namespace detail

template <class MakeArgs>
void logInfo(Category category, const char *format, MakeArgs &&makeArgs) {
    if (!detail::categoryEnabled(category) || !detail::levelEnabled(Level::info)) return;
    detail::emit(Level::info, category, format, makeArgs());
}

template <class MakeArgs>
void logWarning(Category category, const char *format, MakeArgs &&makeArgs) {
    (void)detail::categoryEnabled(category);
    if (!detail::levelEnabled(Level::warning)) return;
    detail::emit(Level::warning, category, format, makeArgs());
}

template <class MakeArgs>
void logError(Category category, const char *format, MakeArgs &&makeArgs) {
    (void)detail::categoryEnabled(category);
    if (!detail::levelEnabled(Level::error)) return;
    detail::emit(Level::error, category, format, makeArgs());
}

}  // namespace storage
