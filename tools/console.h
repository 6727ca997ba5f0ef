// Where the tools' words go: standard output and error, in UTF-8, and on a
// Windows console as its own characters.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace qtl::tools {

// Writes UTF-8 text to `stream` (stdout or stderr).
void Print(FILE* stream, const std::string& text);

// After a failure, on Windows, when the program is alone on its console (it
// was started by dropping files onto it): asks for a key and waits for it, so
// that the console stays open until its messages have been read. Elsewhere
// nothing.
void KeepTheConsoleAfterAFailure();

// `text` with each "{}" filled by the next of `values`.
inline std::string Filled(const char* text, std::initializer_list<std::string> values) {
  std::string out;
  auto value = values.begin();
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '{' && p[1] == '}' && value != values.end()) {
      out += *value++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// One row of a tool's table of messages: what it tells, and its words.
template <typename TId>
struct TMessage {
  TId id;
  const char* text;
};

// The words of `id` in `table`, filled with `values`.
template <typename TId, size_t N>
std::string TextOf(const TMessage<TId> (&table)[N], TId id,
                   std::initializer_list<std::string> values) {
  for (const TMessage<TId>& message : table) {
    if (message.id == id) return Filled(message.text, values);
  }
  return "?";
}

}  // namespace qtl::tools
