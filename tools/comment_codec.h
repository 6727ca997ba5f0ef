// A picture's comment between its code page and the person at the terminal:
// on Linux through the C library's iconv and the locale, on Windows through
// the system's code-page functions.
#pragma once

#include <string>

namespace qtl::tools {

// The code page of comments when no --code-page is given: 932 on Linux (the
// code page of the systems QTL pictures come from), the system's ANSI code
// page on Windows (the one the plug-in itself takes).
unsigned DefaultCommentCodePage();

// Whether the system can convert text of `codePage`.
bool IsKnownCodePage(unsigned codePage);

// Comment bytes in `codePage` as the terminal shows them: in the locale's
// encoding on Linux (UTF-8 on Windows). A byte that is not valid in the code
// page becomes U+FFFD; what the terminal's encoding cannot show becomes "?".
std::string CommentForTerminal(const std::string& bytes, unsigned codePage);

// Why a comment from the command line cannot be stored; qtlpack words it.
struct TCommentFailure {
  enum class TTrouble { None, NotInLocale, Unrepresentable, Other };
  TTrouble trouble = TTrouble::None;
  std::string encoding;   // NotInLocale: the locale's encoding, named as people know it
  std::string character;  // Unrepresentable: the first character without a place, as shown
  unsigned codePoint = 0;
};

// Text from the command line (in the locale's encoding on Linux; on Windows
// as the tools take it, UTF-8 made from the UTF-16 command line) as bytes of
// `codePage`. False, with the trouble, for text that is not valid or that
// the code page cannot hold.
bool CommentFromCommandLine(const std::string& text, unsigned codePage, std::string& bytes,
                            TCommentFailure& failure);

}  // namespace qtl::tools
