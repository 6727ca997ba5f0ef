/*
 * Passes the bytes on unchanged and flushes them after each call.
 */
#include "tools/console.h"

namespace qtl::tools {

void Print(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void KeepTheConsoleAfterAFailure() {}

}  // namespace qtl::tools
