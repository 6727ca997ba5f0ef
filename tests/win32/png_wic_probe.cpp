// The tools' PNG reader and writer of the Windows builds (through WIC), for
// the Linux tests that hold them to the libpng build's (see
// tests/tools/picture_formats_test.cpp). In the current folder, for each
// argument:
//   NAME.png  -> NAME.png.qtl (the picture that PictureFromPng gives, stored
//                raw) or NAME.png.txt (the sentence of its refusal);
//   NAME.bmp  -> NAME.bmp.png (PngOfDib of the bitmap behind the file header).
// With --round-trip instead, it checks by itself that PngOfDib's files read
// back through PictureFromPng as the bitmaps they came from.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/picture_formats.h"
#include "writer/qtl_writer.h"

namespace {

using qtl::tools::TBytes;

TBytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Save(const std::string& path, const TBytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A .bmp file's bitmap: what follows its 14-byte file header.
qtl::tools::TDib DibOf(const TBytes& bmp) {
  qtl::tools::TDib dib;
  if (bmp.size() < 14 + 1064) return dib;
  dib.info = bmp.data() + 14;
  dib.infoSize = 1064;
  dib.bits = bmp.data() + 14 + 1064;
  dib.bitsSize = bmp.size() - 14 - 1064;
  return dib;
}

bool Probe(const std::string& name) {
  const TBytes file = Load(name);
  std::string problem;
  if (EndsWith(name, ".png")) {
    qtl::writer::TQtlPicture picture;
    if (!qtl::tools::PictureFromPng(file, picture, problem)) {
      return Save(name + ".txt", TBytes(problem.begin(), problem.end()));
    }
    return Save(name + ".qtl", qtl::writer::WriteQtl(picture));
  }
  TBytes png;
  if (!qtl::tools::PngOfDib(DibOf(file), png, problem)) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), problem.c_str());
    return false;
  }
  return Save(name + ".png", png);
}

// Bitmaps of odd widths with every index, through PngOfDib and back.
int RoundTrip() {
  int failures = 0;
  for (const int32_t width : {1, 3, 17, 256}) {
    const int32_t height = 5;
    qtl::writer::TQtlPicture picture = qtl::writer::MakeTestPicture(width, height, false);
    // A PNG keeps no fourth palette bytes.
    for (size_t i = 3; i < picture.palette.size(); i += 4) picture.palette[i] = 0;
    TBytes info(1064, 0);
    info[0] = 40;
    qtl::writer::PutLE32(info, 4, uint32_t(width));
    qtl::writer::PutLE32(info, 8, uint32_t(height));
    info[12] = 1;
    info[14] = 8;
    std::copy(picture.palette.begin(), picture.palette.end(), info.begin() + 40);
    qtl::tools::TDib dib{info.data(), info.size(), picture.pixels.data(), picture.pixels.size()};
    TBytes png;
    std::string problem;
    qtl::writer::TQtlPicture back;
    if (!qtl::tools::PngOfDib(dib, png, problem) ||
        !qtl::tools::PictureFromPng(png, back, problem)) {
      std::printf("width %d: %s\n", int(width), problem.c_str());
      ++failures;
      continue;
    }
    if (back.width != width || back.height != height || back.pixels != picture.pixels ||
        back.palette != picture.palette) {
      std::printf("width %d: the picture read back is not the one written\n", int(width));
      ++failures;
    }
  }
  std::printf("round trip: %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--round-trip") return RoundTrip();
  bool done = true;
  for (int i = 1; i < argc; ++i) done = Probe(argv[i]) && done;
  return done ? 0 : 1;
}
