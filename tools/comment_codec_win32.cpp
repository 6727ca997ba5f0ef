/*
 * Converts comments between a code page and UTF-8 by way of UTF-16, the form the system's
 * conversion functions have on one side. ToWide and FromWide refuse a text rather than replace
 * characters in it. Both public conversions first try the whole text, and only after a refusal go
 * through it piece by piece, to mark the bad bytes or to find the character to report.
 */
#include <windows.h>

#include <string>

#include "tools/comment_codec.h"

namespace qtl::tools {

namespace {

std::string WideToUtf8(const std::wstring& wide) {
  // The system call fails on a length of 0, so empty text is answered here.
  if (wide.empty()) return std::string();
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), bytes, nullptr,
                      nullptr);
  return utf8;
}

// The characters of one piece of text, or false when it is not valid there.
bool ToWide(unsigned codePage, const char* text, int length, std::wstring& wide) {
  wide.clear();
  if (length == 0) return true;
  const int chars = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
  if (chars <= 0) return false;
  wide.resize(static_cast<size_t>(chars));
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, length, wide.data(), chars);
  return true;
}

// The bytes of `wide` in `codePage`, or false when a character has no place there.
bool FromWide(unsigned codePage, const std::wstring& wide, std::string& bytes) {
  bytes.clear();
  if (wide.empty()) return true;
  const bool utf8 = codePage == CP_UTF8;
  // Without WC_NO_BEST_FIT_CHARS a lookalike could be stored in silence. For UTF-8 the system
  // demands a null default flag, and the other flag makes a lone surrogate fail.
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* defaultFlag = utf8 ? nullptr : &usedDefault;
  const int count = WideCharToMultiByte(codePage, flags, wide.data(), int(wide.size()), nullptr, 0,
                                        nullptr, defaultFlag);
  // A replaced character still gives a positive count; only usedDefault tells.
  if (count <= 0 || usedDefault) return false;
  bytes.resize(static_cast<size_t>(count));
  WideCharToMultiByte(codePage, flags, wide.data(), int(wide.size()), bytes.data(), count, nullptr,
                      defaultFlag);
  return !usedDefault;
}

}  // namespace

unsigned DefaultCommentCodePage() {
  return GetACP();
}

bool IsKnownCodePage(unsigned codePage) {
  return IsValidCodePage(codePage) != 0;
}

std::string CommentForTerminal(const std::string& bytes, unsigned codePage) {
  std::wstring wide;
  if (ToWide(codePage, bytes.data(), int(bytes.size()), wide)) return WideToUtf8(wide);
  // One character at a time: each piece that is not valid becomes U+FFFD
  // (the system's own replacement would be the code page's default character).
  std::wstring all;
  for (size_t at = 0; at < bytes.size();) {
    const bool lead = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(bytes[at])) != 0;
    // A lead byte at the very end has no partner and is tried alone.
    const size_t length = lead && at + 1 < bytes.size() ? 2 : 1;
    std::wstring piece;
    if (ToWide(codePage, bytes.data() + at, int(length), piece)) {
      all += piece;
      at += length;
    } else {
      all += L'\xFFFD';
      // Only one byte is passed, so the byte after a bad lead gets its own try: 0x81 0x20 in code
      // page 932 gives U+FFFD and a space.
      at += 1;
    }
  }
  return WideToUtf8(all);
}

bool CommentFromCommandLine(const std::string& text, unsigned codePage, std::string& bytes,
                            TCommentFailure& failure) {
  using TWhy = TCommentFailure::TTrouble;
  std::wstring wide;
  if (!ToWide(CP_UTF8, text.data(), int(text.size()), wide)) {
    failure.trouble = TWhy::NotInLocale;
    failure.encoding = "UTF-8";
    return false;
  }
  if (FromWide(codePage, wide, bytes)) return true;
  // The first character that has no place in the code page.
  for (size_t at = 0; at < wide.size(); ++at) {
    const bool pair = at + 1 < wide.size() && IS_HIGH_SURROGATE(wide[at]);
    const std::wstring one = wide.substr(at, pair ? 2 : 1);
    std::string ignored;
    if (!FromWide(codePage, one, ignored)) {
      failure.trouble = TWhy::Unrepresentable;
      failure.character = WideToUtf8(one);
      // For the pair D83D DE00: 0x10000 + 0xF400 + 0x200 = 0x1F600.
      failure.codePoint =
          pair ? 0x10000 + ((unsigned(wide[at]) - 0xD800) << 10) + (unsigned(wide[at + 1]) - 0xDC00)
               : unsigned(wide[at]);
      return false;
    }
    if (pair) ++at;
  }
  // Reached when the whole text was refused but each character converts alone.
  failure.trouble = TWhy::Other;
  return false;
}

}  // namespace qtl::tools
