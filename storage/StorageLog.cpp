/*
 * Defines the number text and the log hooks with every category and level off, so no line is ever
 * written.
 */
#include "storage/StorageLog.h"

namespace storage {

std::string num(int64_t n) { return std::to_string(n); }

namespace detail {
bool categoryEnabled(Category) { return false; }
bool levelEnabled(Level) { return false; }
void emit(Level, Category, const char *, const Args &) {}
}  // namespace detail

}  // namespace storage
