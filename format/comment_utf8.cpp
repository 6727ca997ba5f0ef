/*
 * Converts a header's comment to UTF-8 in the caller's buffer, then shortens its line breaks in
 * that same buffer.
 */
#include "format/comment_utf8.h"

#include "io/code_page.h"
#include "io/text_codec.h"

namespace qtl {

size_t CommentUtf8(const TQtlFileHeader& header, char (&utf8)[kMaxCommentUtf8Size]) {
  utf8[0] = '\0';
  char text[kMaxCommentTextSize];
  const size_t length = BuildCommentText(header, CodePage932LeadBytes(), text);
  if (length == 0) return 0;
  char codePage[16];
  text::CodePageName(text::kQtlCodePage, codePage);
  // The size passed holds back one byte for the closing NUL.
  const text::TConversion done =
      text::Convert(codePage, "UTF-8", text, length, utf8, sizeof utf8 - 1,
                    text::TReplacement{false, text::kReplacementUtf8, "?"});
  if (!done.complete) {
    utf8[0] = '\0';
    return 0;
  }
  // The host's CR LF pairs are LF for these faces.
  size_t kept = 0;
  // Compacting in place works because `kept` never passes `i`: "a\r\nb" shrinks from 4 bytes to 3.
  for (size_t i = 0; i < done.length; ++i) {
    if (utf8[i] == '\r' && i + 1 < done.length && utf8[i + 1] == '\n') continue;
    utf8[kept++] = utf8[i];
  }
  utf8[kept] = '\0';
  return kept;
}

}  // namespace qtl
