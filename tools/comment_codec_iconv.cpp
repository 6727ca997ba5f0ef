#include <langinfo.h>

#include <cstdio>
#include <string>

#include "io/text_codec.h"
#include "tools/comment_codec.h"

namespace qtl::tools {

namespace {

using qtl::text::TConversion;
using qtl::text::TReplacement;
using qtl::text::TTrouble;

std::string CodePageName(unsigned codePage) {
  char name[16];
  qtl::text::CodePageName(codePage, name);
  return name;
}

// The encoding of the locale the program runs in (setlocale must have been
// called): "UTF-8" in most terminals, "ANSI_X3.4-1968" in the C locale.
std::string LocaleEncoding() {
  return nl_langinfo(CODESET);
}

// The same as people know it: the C library names ASCII after its standard.
std::string KnownName(const std::string& encoding) {
  if (encoding == "ANSI_X3.4-1968") return "ASCII (the C locale's)";
  return encoding;
}

// A whole conversion into a string, the buffer grown until it holds it.
TConversion ConvertAll(const std::string& from, const std::string& to, const std::string& text,
                       const TReplacement& replacement, std::string& out) {
  // Four bytes per input byte hold any of the conversions made here at once.
  std::string buffer(4 * text.size() + 16, '\0');
  for (;;) {
    const TConversion done = qtl::text::Convert(from.c_str(), to.c_str(), text.data(), text.size(),
                                                buffer.data(), buffer.size(), replacement);
    const bool full = !done.complete && (done.first == TTrouble::NoRoom || !replacement.stop);
    if (!full || buffer.size() > 64 * text.size() + 1024) {
      out.assign(buffer.data(), done.length);
      return done;
    }
    buffer.resize(2 * buffer.size());
  }
}

// UTF-8 in the locale's encoding, "?" for what it cannot show.
std::string Utf8ForTerminal(const std::string& utf8) {
  const std::string locale = LocaleEncoding();
  if (locale == "UTF-8") return utf8;
  std::string shown;
  ConvertAll("UTF-8", locale, utf8, TReplacement{false, "?", "?"}, shown);
  return shown;
}

// The code point of the UTF-8 character at `at`, for messages.
unsigned CodePointAt(const std::string& utf8, size_t at) {
  const auto lead = static_cast<unsigned char>(utf8[at]);
  const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  unsigned point = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length && at + i < utf8.size(); ++i) {
    point = point << 6 | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
  }
  return point;
}

size_t Utf8Length(const std::string& utf8, size_t at) {
  const auto lead = static_cast<unsigned char>(utf8[at]);
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

}  // namespace

unsigned DefaultCommentCodePage() {
  return qtl::text::kQtlCodePage;
}

bool IsKnownCodePage(unsigned codePage) {
  char none = 0;
  const std::string name = CodePageName(codePage);
  return qtl::text::Convert(name.c_str(), "UTF-8", &none, 0, &none, 0, TReplacement{}).first !=
         TTrouble::UnknownEncoding;
}

std::string CommentForTerminal(const std::string& bytes, unsigned codePage) {
  std::string utf8;
  ConvertAll(CodePageName(codePage), "UTF-8", bytes,
             TReplacement{false, qtl::text::kReplacementUtf8, "?"}, utf8);
  return Utf8ForTerminal(utf8);
}

bool CommentFromCommandLine(const std::string& text, unsigned codePage, std::string& bytes,
                            TCommentFailure& failure) {
  using TWhy = TCommentFailure::TTrouble;
  // Through UTF-8, so that text that is not valid in the locale's encoding and
  // text that the code page cannot hold are told apart.
  const std::string locale = LocaleEncoding();
  std::string utf8;
  if (ConvertAll(locale, "UTF-8", text, TReplacement{true, "", ""}, utf8).first != TTrouble::None) {
    failure.trouble = TWhy::NotInLocale;
    failure.encoding = KnownName(locale);
    return false;
  }
  const TConversion done =
      ConvertAll("UTF-8", CodePageName(codePage), utf8, TReplacement{true, "", ""}, bytes);
  if (done.first == TTrouble::None) return true;
  if (done.first == TTrouble::Unrepresentable) {
    failure.trouble = TWhy::Unrepresentable;
    failure.character = Utf8ForTerminal(utf8.substr(done.firstAt, Utf8Length(utf8, done.firstAt)));
    failure.codePoint = CodePointAt(utf8, done.firstAt);
  } else {
    failure.trouble = TWhy::Other;
  }
  return false;
}

}  // namespace qtl::tools
