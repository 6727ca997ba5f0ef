// qtlpack: writes a QTL picture from a BMP (1, 4 or 8 bits paletted, 24 or
// 32 bits) or a PNG (paletted, greyscale, RGB or RGBA), with a comment, run-
// length coded or raw. A true-colour picture is taken when it is opaque and
// has 256 colours at most; its palette is built exactly, in the order of
// first appearance from the top row down. The output is written whole or not
// at all, and never over its input. It says what failed in the words of one
// table.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "tools/wide_text_win32.h"
#endif

#include "plugin/version.h"
#include "tools/comment_codec.h"
#include "tools/console.h"
#include "tools/picture_formats.h"
#include "tools/tool_files.h"
#include "writer/qtl_writer.h"

namespace {

using qtl::tools::TBytes;
using qtl::tools::TCommentFailure;
using qtl::tools::TFileFailure;
using qtl::tools::TFileTrouble;
using qtl::writer::TQtlPicture;

// The comment field of a QTL file: bytes 3 to 126 of its header.
constexpr size_t kCommentField = 124;

// --- What qtlpack says ------------------------------------------------------------------

constexpr char kUsage[] =
    "usage: qtlpack [OPTIONS] -o OUT.qtl IN.bmp|IN.png   (qtlpack --help tells more)\n";

constexpr char kHelp[] =
    "usage: qtlpack [OPTIONS] -o OUT.qtl IN.bmp|IN.png\n"
    "Writes a QTL picture from a BMP (1, 4, 8, 24 or 32 bits) or a PNG (paletted,\n"
    "greyscale, RGB or RGBA) of 256 colours at most.\n"
    "\n"
    "  -o OUT.qtl        the QTL file to write\n"
    "  --raw             store the pixels raw, not run-length coded\n"
    "  --comment TEXT    the picture's comment\n"
    "  --code-page N     the code page the comment is stored in\n"
    "  -h, --help        show this and end\n"
    "  --version         show the version and end\n"
    "  --                what follows is the input, also where it begins with -\n"
    "\n"
    "An existing file is replaced only by a whole new one. Exit status: 0 written,\n"
    "1 failed, 2 the command line was not understood.\n";

// Everything qtlpack tells its user, each filled with names and reasons.
enum class TSay {
  // The input.
  InputFolder,
  InputNotRegular,
  InputCannotOpen,
  InputCannotRead,
  InputEmpty,
  InputNotAPicture,
  InputNotTaken,
  NoMemory,
  // The output.
  OutputFolder,
  OutputNotRegular,
  OutputReadOnly,
  OutputCannotWrite,
  OutputIsInput,
  // The comment.
  CommentNotInLocale,
  CommentNotInUtf8,
  CommentUnrepresentable,
  CommentNotWritten,
  CommentTooLong,
  // The command line (exit status 2).
  UnknownOption,
  NeedsValue,
  BadCodePage,
  UnknownCodePage,
  NoInput,
  NoOutput,
  TwoInputs,
};

// The table of qtlpack's words. Names and reasons fill the "{}".
constexpr qtl::tools::TMessage<TSay> kMessages[] = {
    {TSay::InputFolder, "{}: is a folder, not a picture"},
    {TSay::InputNotRegular,
     "{}: is not a regular file (a FIFO, a device or a socket), so it is not read"},
    {TSay::InputCannotOpen, "{}: cannot be opened: {}"},
    {TSay::InputCannotRead, "{}: cannot be read: {}"},
    {TSay::InputEmpty, "{}: is empty, not a BMP or PNG picture"},
    {TSay::InputNotAPicture, "{}: is neither a BMP nor a PNG picture"},
    {TSay::InputNotTaken, "{}: {}"},
    {TSay::NoMemory, "there is not enough memory for the picture"},
    {TSay::OutputFolder, "{}: is a folder; give -o a file name"},
    {TSay::OutputNotRegular, "{}: is not a regular file, so nothing is written there"},
    {TSay::OutputReadOnly, "{}: is read-only, so it is left as it is"},
    {TSay::OutputCannotWrite, "{}: cannot be written: {}"},
    {TSay::OutputIsInput, "{}: is the input, so it is not written over"},
    {TSay::CommentNotInLocale,
     "the comment is not valid text in the locale's encoding, {}: use a UTF-8 locale (for "
     "example LC_ALL=C.UTF-8)"},
    {TSay::CommentNotInUtf8, "the comment is not valid text in the locale's encoding, UTF-8"},
    {TSay::CommentUnrepresentable,
     "code page {} has no place for \"{}\" ({}) of the comment: choose the code page of the "
     "comment with --code-page (65001 is UTF-8)"},
    {TSay::CommentNotWritten, "the comment cannot be written in code page {}"},
    {TSay::CommentTooLong,
     "the comment takes {} bytes in code page {}; the comment field holds {}"},
    {TSay::UnknownOption, "{}: no such option"},
    {TSay::NeedsValue, "{} needs a value"},
    {TSay::BadCodePage, "--code-page takes a code page's number, not \"{}\""},
    {TSay::UnknownCodePage, "code page {} is not known to this system"},
    {TSay::NoInput, "no picture to pack was given"},
    {TSay::NoOutput, "no output was given: name it with -o OUT.qtl"},
    {TSay::TwoInputs, "one picture at a time: {} and {} were given"},
};

std::string Text(TSay id, std::initializer_list<std::string> values) {
  return qtl::tools::TextOf(kMessages, id, values);
}

// A line on standard error; 1, the exit status of a failure.
int Complain(TSay id, std::initializer_list<std::string> values) {
  qtl::tools::Print(stderr, "qtlpack: " + Text(id, values) + "\n");
  return 1;
}

// A command line that is not understood: the usage, and exit status 2.
int UsageError(TSay id, std::initializer_list<std::string> values) {
  Complain(id, values);
  qtl::tools::Print(stderr, kUsage);
  return 2;
}

int ComplainOfInput(const std::string& path, const TFileFailure& failure) {
  switch (failure.trouble) {
    case TFileTrouble::Folder:
      return Complain(TSay::InputFolder, {path});
    case TFileTrouble::NotRegular:
      return Complain(TSay::InputNotRegular, {path});
    case TFileTrouble::CannotRead:
      return Complain(TSay::InputCannotRead, {path, failure.reason});
    default:
      return Complain(TSay::InputCannotOpen, {path, failure.reason});
  }
}

int ComplainOfOutput(const std::string& path, const TFileFailure& failure) {
  switch (failure.trouble) {
    case TFileTrouble::Folder:
      return Complain(TSay::OutputFolder, {path});
    case TFileTrouble::NotRegular:
      return Complain(TSay::OutputNotRegular, {path});
    case TFileTrouble::ReadOnly:
      return Complain(TSay::OutputReadOnly, {path});
    default:
      return Complain(TSay::OutputCannotWrite, {path, failure.reason});
  }
}

int ComplainOfComment(const TCommentFailure& failure, unsigned codePage) {
  char point[16];
  std::snprintf(point, sizeof point, "U+%04X", failure.codePoint);
  switch (failure.trouble) {
    case TCommentFailure::TTrouble::NotInLocale:
      if (failure.encoding == "UTF-8") return Complain(TSay::CommentNotInUtf8, {});
      return Complain(TSay::CommentNotInLocale, {failure.encoding});
    case TCommentFailure::TTrouble::Unrepresentable:
      return Complain(TSay::CommentUnrepresentable,
                      {std::to_string(codePage), failure.character, point});
    default:
      return Complain(TSay::CommentNotWritten, {std::to_string(codePage)});
  }
}

// --- The command line ---------------------------------------------------------------------

struct TOptions {
  std::string input;
  std::string output;
  std::string comment;
  unsigned codePage = 0;
  bool raw = false;
};

// -1 when the arguments are understood, else the exit status (0 after
// --help or --version, 2 after a usage error).
int ParseArguments(const std::vector<std::string>& args, TOptions& options) {
  bool filesOnly = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (filesOnly || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!options.input.empty()) return UsageError(TSay::TwoInputs, {options.input, arg});
      options.input = arg;
      continue;
    }
    if (arg == "--") {
      filesOnly = true;
    } else if (arg == "-h" || arg == "--help") {
      qtl::tools::Print(stdout, kHelp);
      return 0;
    } else if (arg == "--version") {
      qtl::tools::Print(stdout, "qtlpack " QTL_VERSION "\n");
      return 0;
    } else if (arg == "--raw") {
      options.raw = true;
    } else if (arg == "-o" || arg == "--comment" || arg == "--code-page") {
      if (i + 1 >= args.size()) return UsageError(TSay::NeedsValue, {arg});
      const std::string& value = args[++i];
      if (arg == "-o") {
        options.output = value;
      } else if (arg == "--comment") {
        options.comment = value;
      } else {
        char* end = nullptr;
        const unsigned long codePage = std::strtoul(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || codePage == 0 || codePage > 65535) {
          return UsageError(TSay::BadCodePage, {value});
        }
        options.codePage = unsigned(codePage);
      }
    } else {
      return UsageError(TSay::UnknownOption, {arg});
    }
  }
  if (options.input.empty()) return UsageError(TSay::NoInput, {});
  if (options.output.empty()) return UsageError(TSay::NoOutput, {});
  return -1;
}

// --- Packing ------------------------------------------------------------------------------

// The picture in the input, by its first bytes: a BMP or a PNG.
int ReadPicture(const std::string& input, TQtlPicture& picture) {
  TBytes file;
  TFileFailure failure;
  if (!qtl::tools::ReadInputFile(input, file, failure)) return ComplainOfInput(input, failure);
  if (file.empty()) return Complain(TSay::InputEmpty, {input});
  std::string problem;
  const bool png = qtl::tools::IsPng(file);
  if (!png && !qtl::tools::IsBmp(file)) return Complain(TSay::InputNotAPicture, {input});
  const bool taken = png ? qtl::tools::PictureFromPng(file, picture, problem)
                         : qtl::tools::PictureFromBmp(file, picture, problem);
  if (!taken) return Complain(TSay::InputNotTaken, {input, problem});
  return 0;
}

int Pack(const std::vector<std::string>& args) {
  TOptions options;
  if (const int status = ParseArguments(args, options); status >= 0) return status;
  if (options.codePage == 0) options.codePage = qtl::tools::DefaultCommentCodePage();
  if (!qtl::tools::IsKnownCodePage(options.codePage)) {
    Complain(TSay::UnknownCodePage, {std::to_string(options.codePage)});
    return 2;
  }
  TQtlPicture picture;
  picture.coded = !options.raw;
  TCommentFailure commentFailure;
  if (!qtl::tools::CommentFromCommandLine(options.comment, options.codePage, picture.comment,
                                          commentFailure)) {
    return ComplainOfComment(commentFailure, options.codePage);
  }
  if (picture.comment.size() > kCommentField) {
    return Complain(TSay::CommentTooLong,
                    {std::to_string(picture.comment.size()), std::to_string(options.codePage),
                     std::to_string(kCommentField)});
  }
  // Before anything is read or written: the output must not be the input.
  if (qtl::tools::IdentityOf(options.output) == qtl::tools::IdentityOf(options.input)) {
    return Complain(TSay::OutputIsInput, {options.output});
  }
  if (const int status = ReadPicture(options.input, picture); status != 0) return status;
  TFileFailure failure;
  if (!qtl::tools::WriteOutputFile(options.output, qtl::writer::WriteQtl(picture), failure)) {
    return ComplainOfOutput(options.output, failure);
  }
  return 0;
}

int Run(const std::vector<std::string>& args) {
  try {
    return Pack(args);
  } catch (const std::bad_alloc&) {
    return Complain(TSay::NoMemory, {});
  }
}

}  // namespace

#if defined(_WIN32)
// The command line as UTF-16, which holds every file name and comment.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(qtl::tools::Utf8Of(argv[i]));
  return Run(args);
}
#else
int main(int argc, char** argv) {
  // The comment is typed in the locale's encoding.
  std::setlocale(LC_CTYPE, "");
  return Run(std::vector<std::string>(argv, argv + argc));
}
#endif
