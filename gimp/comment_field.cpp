/*
 * Turns a UTF-8 comment into code page 932 and then measures the result against the comment field.
 * Each way this can fail becomes a sentence in `problem`, ready to be shown to a person, and
 * `bytes` is assigned only when everything has succeeded.
 */
#include "gimp/comment_field.h"

#include <glib.h>

#include <cstring>

#include "io/text_codec.h"

namespace qtl::gimp {

namespace {

// The character at `at` of valid UTF-8 text, as the sentence shows it:
// "é" (U+00E9).
std::string CharacterAt(const char* utf8, size_t at) {
  const gunichar character = g_utf8_get_char(utf8 + at);
  const char* next = g_utf8_next_char(utf8 + at);
  // The precision of %.*s counts bytes, so the distance to the next character prints exactly one:
  // 2 for "é". %04X pads to four digits, and higher code points print longer.
  gchar* named = g_strdup_printf("\"%.*s\" (U+%04X)", static_cast<int>(next - (utf8 + at)),
                                 utf8 + at, static_cast<unsigned>(character));
  std::string text = named;
  g_free(named);
  return text;
}

}  // namespace

bool CommentFieldOf(const char* utf8, std::string& bytes, std::string& problem) {
  const size_t length = std::strlen(utf8);
  // A character of UTF-8 takes no more bytes in code page 932.
  std::string out(length + 1, '\0');
  text::TReplacement stop;
  stop.stop = true;
  char name[16];
  text::CodePageName(text::kQtlCodePage, name);
  const text::TConversion done =
      text::Convert("UTF-8", name, utf8, length, out.data(), out.size(), stop);
  switch (done.first) {
    case text::TTrouble::None:
      break;
    case text::TTrouble::Invalid:
      problem = "The comment is not valid UTF-8 text.";
      return false;
    // `firstAt` serves as a byte offset into `utf8`, so it must fall on the first byte of a
    // character.
    case text::TTrouble::Unrepresentable:
      problem = "Code page 932, in which QTL comments are stored, has no place for " +
                CharacterAt(utf8, done.firstAt) + " of the comment.";
      return false;
    case text::TTrouble::NoRoom:
    case text::TTrouble::UnknownEncoding:
      problem =
          "This system cannot convert text into code page 932, in which QTL comments are "
          "stored.";
      return false;
  }
  // The limit counts converted bytes, not characters: 62 two-byte characters make 124 and fit, 63
  // make 126 and are refused.
  if (done.length > kCommentFieldSize) {
    gchar* sentence = g_strdup_printf(
        "The comment takes %zu bytes in code page 932; the comment field of a QTL picture holds "
        "%zu.",
        done.length, kCommentFieldSize);
    problem = sentence;
    g_free(sentence);
    return false;
  }
  bytes.assign(out.data(), done.length);
  return true;
}

}  // namespace qtl::gimp
