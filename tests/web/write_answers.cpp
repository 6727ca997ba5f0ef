// The pictures the web module's tests decode, and the native build's answers
// for them, written into one folder: each case's bytes (NAME.qtl), what
// GetPicture makes of them (NAME.expected: the palette as 768 RGB bytes,
// then one index a pixel, rows top-down) and answers.json, which lists every
// case with GetPictureInfo's and GetPicture's result codes, the size and the
// comment as the gdk-pixbuf loader gives it (CommentUtf8, through iconv).
// The head's answer (for readQtlInfo) is the loader's tests, restated here.
//
//   qtl_web_answers EXAMPLES_FOLDER OUTPUT_FOLDER
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "format/comment_utf8.h"
#include "format/qtl_records.h"
#include "io/local_heap.h"
#include "plugin/susie.h"
#include "tests/common/generated_pictures.h"
#include "writer/example_pictures.h"
#include "writer/qtl_writer.h"

namespace {

using qtl::writer::TQtlPicture;

struct TCase {
  std::string name;  // the file's name, and what the case is
  std::string kind;  // "example", "written", "broken", "comment", "cut"
  std::vector<uint8_t> bytes;
};

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The loader's bound (1 GiB for the DIB and the RGB picture), restated.
bool BeyondTheBound(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return false;
  const uint64_t dib = (uint64_t(width) + 3) / 4 * 4;
  const uint64_t rgb = (uint64_t(width) * 3 + 3) / 4 * 4;
  return (dib + rgb) * uint64_t(height) >= (uint64_t{1} << 30);
}

// What the loader's steps before the pixels make of the head, restated: the
// file header and palette there (1184 bytes), the magic, dimensions and
// colour mode of at least 1, a pixel block below 2 GiB, and the bound.
int HeadAnswer(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < sizeof(qtl::TQtlFileHeader)) return 3;
  const int32_t width = int32_t(qtl::writer::GetLE32(&bytes[qtl::writer::kWidthOffset]));
  const int32_t height = int32_t(qtl::writer::GetLE32(&bytes[qtl::writer::kHeightOffset]));
  const int32_t mode = int32_t(qtl::writer::GetLE32(&bytes[qtl::writer::kColorModeOffset]));
  if (width < 1 || height < 1 || mode < 1 || std::memcmp(bytes.data(), "QTL", 3) != 0) return 3;
  if (BeyondTheBound(width, height)) return 4;
  if (bytes.size() < 1184) return 3;
  if ((uint64_t(width) + 3) / 4 * 4 * uint64_t(height) > INT32_MAX) return 3;
  return 0;
}

// One case's line of answers.json, and its NAME.expected where it decodes.
std::string Answer(const TCase& c, const std::string& folder) {
  const auto* buf = reinterpret_cast<const char*>(c.bytes.data());
  const auto len = qtl::TLongPtr(c.bytes.size());
  int32_t width = 0, height = 0;
  std::string comment;
  if (c.bytes.size() >= sizeof(qtl::TQtlFileHeader)) {
    qtl::TQtlFileHeader header;
    std::memcpy(&header, c.bytes.data(), sizeof header);
    width = header.Width;
    height = header.Height;
    char utf8[qtl::kMaxCommentUtf8Size];
    qtl::CommentUtf8(header, utf8);
    comment = utf8;
  }
  const int infoCode = HeadAnswer(c.bytes);
  int pictureCode = 0;
  if (BeyondTheBound(width, height) && c.bytes.size() >= sizeof(qtl::TQtlFileHeader) &&
      std::memcmp(c.bytes.data(), "QTL", 3) == 0) {
    pictureCode = 4;
  } else {
    qtl::THLocal bitmapInfo = nullptr, bits = nullptr;
    pictureCode = GetPicture(buf, len, qtl::kSourceMemory, &bitmapInfo, &bits, nullptr, 0);
    if (pictureCode == 0) {
      const auto* head = static_cast<const uint8_t*>(qtl::heap::Lock(bitmapInfo));
      const auto* rows = static_cast<const uint8_t*>(qtl::heap::Lock(bits));
      std::vector<uint8_t> expected;
      for (size_t i = 0; i < 256; ++i) {
        const uint8_t* quad = head + 40 + 4 * i;
        expected.insert(expected.end(), {quad[2], quad[1], quad[0]});
      }
      const size_t stride = size_t(qtl::RowStride(width));
      for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* row = rows + size_t(y) * stride;
        expected.insert(expected.end(), row, row + width);
      }
      qtl::heap::Unlock(bitmapInfo);
      qtl::heap::Unlock(bits);
      qtl::heap::Free(bitmapInfo);
      qtl::heap::Free(bits);
      WriteFile(folder + "/" + c.name + ".expected", expected);
    }
  }
  return "{\"name\":" + JsonString(c.name) + ",\"kind\":\"" + c.kind +
         "\",\"info\":" + std::to_string(infoCode) + ",\"picture\":" + std::to_string(pictureCode) +
         ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
         ",\"comment\":" + JsonString(comment) + "}";
}

TQtlPicture WithComment(const std::string& comment) {
  TQtlPicture picture = qtl::writer::MakeTestPicture(3, 2, true);
  picture.comment = comment;
  return picture;
}

// Comments in code page 932: every lead byte before every byte, lone and
// invalid bytes, line breaks and the trimming at both ends.
void CommentCases(std::vector<TCase>& cases) {
  std::vector<std::string> comments;
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    // 256 following bytes in parts of 40 pairs (comments hold 124 bytes).
    for (unsigned first = 0; first < 256; first += 40) {
      std::string text = "x";
      for (unsigned trail = first; trail < first + 40 && trail < 256; ++trail) {
        if (trail == 0) continue;  // a NUL ends the comment
        text += char(lead);
        text += char(trail);
        text += ' ';
      }
      comments.push_back(text.substr(0, 124));
    }
  }
  const char* const special[] = {
      "\x81",          // a lead byte alone at the end
      "ab\x81",        // after text
      "\x82\xa0\x82",  // a character, then a lead byte alone
      "line one\rline two\nthree\r\nfour\n\r",
      "  \t padded both ends \x01 ",                               // bytes <= 0x20 trimmed
      "\x81\x60\x81\x5f\x81\x61\x81\x7c\x81\x91\x81\x92\x81\xca",  // the Windows mappings
      "\x87\x40\xed\x40\xfa\x40\xf0\x40\xf9\xfc",                  // NEC, IBM and user-defined rows
      "\xa0\xfd\xfe\xff\x80",                                      // bytes that are no character
      "\x85\x9f\x40\x86\x40",                                      // unassigned rows
      "\x8d\x0a\x81\x0d",  // a lead byte before a line break
  };
  for (const char* s : special) comments.push_back(s);
  comments.push_back(std::string(124, 'A'));     // no NUL in the area
  comments.push_back(std::string(124, '\x82'));  // leads all through
  for (size_t i = 0; i < comments.size(); ++i) {
    cases.push_back({"comment-" + std::to_string(i), "comment",
                     qtl::writer::WriteQtl(WithComment(comments[i]))});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qtl_web_answers EXAMPLES_FOLDER OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string examples = argv[1];
  const std::string folder = argv[2];
  std::vector<TCase> cases;
  for (const char* name :
       {"sprites.qtl", "sprites-raw.qtl", "yuuyake.qtl", "embedded-at-512.bin"}) {
    cases.push_back({std::string("example-") + name, "example", ReadFile(examples + "/" + name)});
  }
  cases.push_back(
      {"written-sprites", "written", qtl::writer::WriteQtl(qtl::writer::ExampleSpriteSheet())});
  cases.push_back(
      {"written-sky", "written", qtl::writer::WriteQtl(qtl::writer::ExampleEveningSky())});
  for (const int32_t width : {1, 3, 4, 5, 255, 256, 1000}) {
    for (const bool coded : {false, true}) {
      cases.push_back({"written-" + std::to_string(width) + (coded ? "-coded" : "-raw"), "written",
                       qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(width, 7, coded))});
    }
  }
  int index = 0;
  for (auto& file : qtl::testing::GeneratedFiles(28, 120)) {
    cases.push_back({"generated-" + std::to_string(index++), "broken", std::move(file.bytes)});
  }
  // Sizes at the loader's bound and past it; headers alone.
  for (const auto& [width, height] :
       {std::pair{16384, 16384}, {16383, 16385}, {65536, 65536}, {0x7FFFFFFF, 1}, {16380, 16384}}) {
    TQtlPicture picture = qtl::writer::MakeTestPicture(1, 1, false);
    std::vector<uint8_t> bytes = qtl::writer::WriteQtl(picture);
    qtl::writer::PutLE32(bytes, qtl::writer::kWidthOffset, uint32_t(width));
    qtl::writer::PutLE32(bytes, qtl::writer::kHeightOffset, uint32_t(height));
    cases.push_back({"large-" + std::to_string(width) + "x" + std::to_string(height), "broken",
                     std::move(bytes)});
  }
  CommentCases(cases);
  // Every cut of a small coded picture, and of a raw one.
  for (const char* which : {"coded", "raw"}) {
    const std::vector<uint8_t> whole =
        qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(9, 5, which[0] == 'c'));
    for (size_t length = 0; length < whole.size(); ++length) {
      cases.push_back({std::string("cut-") + which + "-" + std::to_string(length), "cut",
                       std::vector<uint8_t>(whole.begin(), whole.begin() + long(length))});
    }
  }
  std::string json = "[\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!WriteFile(folder + "/" + cases[i].name + ".qtl", cases[i].bytes)) {
      std::fprintf(stderr, "qtl_web_answers: cannot write into %s\n", folder.c_str());
      return 1;
    }
    json += Answer(cases[i], folder) + (i + 1 < cases.size() ? ",\n" : "\n");
  }
  json += "]\n";
  std::ofstream(folder + "/answers.json") << json;
  std::printf("qtl_web_answers: %zu cases in %s\n", cases.size(), folder.c_str());
  return 0;
}
