// qtlpack: writes a QTL picture from a BMP (8-bit paletted, 24-bit or 32-bit)
// or, on Linux, a PNG (paletted, RGB or RGBA), with a comment, run-length
// coded or raw. A true-colour picture is taken when it is opaque and has 256
// colours at most; its palette is built exactly, in the order of first
// appearance from the top row down.
//
//   qtlpack [--raw] [--comment TEXT] [--code-page N] -o OUT.qtl IN.bmp|IN.png
#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tools/comment_codec.h"
#include "tools/picture_formats.h"
#include "writer/qtl_writer.h"

namespace {

using qtl::writer::TQtlPicture;
using TBytes = std::vector<uint8_t>;

// The comment field of a QTL file: bytes 3 to 126 of its header.
constexpr size_t kCommentField = 124;

bool ReadFile(const std::string& path, TBytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  std::fclose(file);
  return true;
}

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i])
      return false;
  }
  return true;
}

bool ReadPicture(const std::string& input, TQtlPicture& picture, std::string& problem) {
  TBytes file;
  if (!ReadFile(input, file)) {
    problem = "the file could not be opened";
    return false;
  }
  if (EndsWith(input, ".png")) return qtl::tools::PictureFromPng(file, picture, problem);
  return qtl::tools::PictureFromBmp(file, picture, problem);
}

int Usage() {
  std::fprintf(stderr,
               "usage: qtlpack [--raw] [--comment TEXT] [--code-page N] -o OUT.qtl "
               "IN.bmp|IN.png\n");
  return 2;
}

int Pack(int argc, char** argv) {
  TQtlPicture picture;
  picture.coded = true;
  std::string input, output, comment;
  unsigned codePage = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--raw") {
      picture.coded = false;
    } else if (arg == "--comment" && hasValue) {
      comment = argv[++i];
    } else if (arg == "--code-page" && hasValue) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || value == 0 || value > 65535) return Usage();
      codePage = unsigned(value);
    } else if (arg == "-o" && hasValue) {
      output = argv[++i];
    } else if (input.empty() && !arg.empty() && arg[0] != '-') {
      input = arg;
    } else {
      return Usage();
    }
  }
  if (input.empty() || output.empty()) return Usage();
  if (codePage == 0) codePage = qtl::tools::DefaultCommentCodePage();
  if (!qtl::tools::IsKnownCodePage(codePage)) {
    std::fprintf(stderr, "qtlpack: code page %u is not known to this system\n", codePage);
    return 2;
  }

  std::string problem;
  if (!qtl::tools::CommentFromCommandLine(comment, codePage, picture.comment, problem)) {
    std::fprintf(stderr, "qtlpack: %s\n", problem.c_str());
    return 1;
  }
  if (picture.comment.size() > kCommentField) {
    std::fprintf(stderr,
                 "qtlpack: the comment takes %zu bytes in code page %u; the comment field holds "
                 "%zu\n",
                 picture.comment.size(), codePage, kCommentField);
    return 1;
  }

  if (!ReadPicture(input, picture, problem)) {
    std::fprintf(stderr, "qtlpack: %s: %s\n", input.c_str(), problem.c_str());
    return 1;
  }

  const TBytes qtl = qtl::writer::WriteQtl(picture);
  FILE* file = std::fopen(output.c_str(), "wb");
  const bool written =
      file != nullptr && std::fwrite(qtl.data(), 1, qtl.size(), file) == qtl.size();
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    std::remove(output.c_str());
    std::fprintf(stderr, "qtlpack: %s: the file could not be written\n", output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The comment is typed in the locale's encoding.
  std::setlocale(LC_CTYPE, "");
  try {
    return Pack(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qtlpack: there is not enough memory for the picture\n");
    return 1;
  }
}
