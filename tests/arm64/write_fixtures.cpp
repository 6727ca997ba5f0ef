// Writes the ARM64 test host's fixtures on the build machine: the files it
// decodes and the bytes it must get back, made with the same writer and the
// same example pictures as the other suites' expectations. The host has no
// C++ library, so everything it compares against arrives as files.
//
//   write_fixtures EXAMPLES_FOLDER OUT_FOLDER
//
// OUT_FOLDER/pictures.txt, one good picture a line:
//   NAME FILE OFFSET COLOR_DEPTH CODED
// with NAME.bmi (the BITMAPINFO block: header and palette), NAME.bits (the
// pixel block) and NAME.txt (the comment text; NAME.932.txt where code page
// 932 gives another). OUT_FOLDER/broken.txt, one failing source a line:
//   NAME FILE CODE AFTER
// where CODE is what GetPicture returns for the file and for its bytes in
// memory, and AFTER is "untouched" (nothing was allocated, the host's
// variables keep their values) or "null" (both were set to null).
// OUT_FOLDER/wic_broken.txt, the same files as the WIC codec fails on them:
//   NAME FILE INITIALIZE COPY_PIXELS
// the names of what the decoder's Initialize returns and, where that
// succeeds, what the first CopyPixels returns (S_OK, BADHEADER, BADIMAGE,
// STREAMREAD: WINCODEC_ERR_ without its prefix).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "writer/example_pictures.h"
#include "writer/qtl_writer.h"

namespace {

using qtl::writer::TQtlPicture;
using TBytes = std::vector<uint8_t>;

std::string out;
bool ok = true;

void Save(const std::string& name, const TBytes& bytes) {
  FILE* file = std::fopen((out + "/" + name).c_str(), "wb");
  if (file == nullptr) {
    ok = false;
    return;
  }
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    ok = false;
  if (std::fclose(file) != 0) ok = false;
}

void Save(const std::string& name, const std::string& text) {
  Save(name, TBytes(text.begin(), text.end()));
}

TBytes Load(const std::string& path) {
  TBytes bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ok = false;
    return bytes;
  }
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  return bytes;
}

void PutLE(TBytes& bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// BITMAPINFOHEADER for an 8-bit bottom-up DIB with 256 colours, then the palette.
TBytes BitmapInfo(const TQtlPicture& picture) {
  TBytes block;
  PutLE(block, 40, 4);
  PutLE(block, static_cast<uint32_t>(picture.width), 4);
  PutLE(block, static_cast<uint32_t>(picture.height), 4);
  PutLE(block, 1, 2);                              // planes
  PutLE(block, 8, 2);                              // bits per pixel
  for (int i = 0; i < 4; ++i) PutLE(block, 0, 4);  // compression, size, densities
  PutLE(block, 256, 4);                            // colours used
  PutLE(block, 0, 4);                              // colours important
  block.insert(block.end(), picture.palette.begin(), picture.palette.end());
  return block;
}

// The comment as the host reads it when no byte of it is a lead byte: lone LFs
// become CR LF. (The pictures here have no CR and nothing to trim.)
std::string CommentText(const std::string& comment) {
  std::string text;
  for (const char c : comment) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

std::string pictures;
std::string broken;
std::string wicBroken;

// Where the WIC codec refuses a broken file: Initialize, reading the header
// and palette, or the first CopyPixels, decoding the pixels.
enum class TWicFailure { BadHeader, BadImage, StreamRead };

void AddPicture(const std::string& name, const TQtlPicture& picture, const std::string& file,
                long offset, const std::string& text932 = {}) {
  Save(name + ".bmi", BitmapInfo(picture));
  Save(name + ".bits", picture.pixels);
  Save(name + ".txt", CommentText(picture.comment));
  if (!text932.empty()) Save(name + ".932.txt", text932);
  pictures += name + " " + file + " " + std::to_string(offset) + " " +
              std::to_string(picture.colorMode > 1 ? 24 : 8) + " " + (picture.coded ? "1" : "0") +
              "\n";
}

void AddWritten(const std::string& name, const TQtlPicture& picture,
                const std::string& text932 = {}) {
  Save(name + ".qtl", qtl::writer::WriteQtl(picture));
  AddPicture(name, picture, name + ".qtl", 0, text932);
}

void AddBroken(const std::string& name, const TBytes& bytes, int code, bool allocates,
               TWicFailure wic) {
  Save(name + ".qtl", bytes);
  broken += name + " " + name + ".qtl " + std::to_string(code) + " " +
            (allocates ? "null" : "untouched") + "\n";
  const char* const steps[] = {"BADHEADER S_OK", "S_OK BADIMAGE", "S_OK STREAMREAD"};
  wicBroken += name + " " + name + ".qtl " + steps[static_cast<int>(wic)] + "\n";
}

// A test picture whose palette's fourth bytes are not zero, as in the other suites.
TQtlPicture Picture(int32_t width, int32_t height, bool coded) {
  TQtlPicture picture = qtl::writer::MakeTestPicture(width, height, coded);
  for (size_t i = 0; i < 256; ++i) picture.palette[i * 4 + 3] = static_cast<uint8_t>(0xFF - i);
  return picture;
}

// Long runs and long literal stretches, past the 64 KiB that the decoder
// reads ahead at a time.
TQtlPicture Stripes(int32_t width, int32_t height) {
  TQtlPicture picture = Picture(width, height, true);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const size_t band = i / 700;
    picture.pixels[i] = band % 2 == 0 ? static_cast<uint8_t>(band) : static_cast<uint8_t>(i * 7);
  }
  return picture;
}

void WritePictures(const std::string& examples) {
  // The committed examples, decoded and compared with the pictures they were made from.
  for (const char* name :
       {"sprites.qtl", "sprites-raw.qtl", "yuuyake.qtl", "embedded-at-512.bin"}) {
    Save(name, Load(examples + "/" + name));
  }
  const TQtlPicture sprites = qtl::writer::ExampleSpriteSheet();
  TQtlPicture raw = sprites;
  raw.coded = false;
  raw.comment = "Sprite sheet, stored raw";
  AddPicture("example_sprites", sprites, "sprites.qtl", 0);
  AddPicture("example_sprites_raw", raw, "sprites-raw.qtl", 0);
  AddPicture("example_yuuyake", qtl::writer::ExampleEveningSky(), "yuuyake.qtl", 0);
  AddPicture("example_embedded", sprites, "embedded-at-512.bin", 512);

  AddWritten("raw_13x7", Picture(13, 7, false));
  AddWritten("coded_37x9", Picture(37, 9, true));
  AddWritten("raw_1x1", Picture(1, 1, false));
  AddWritten("coded_1x1", Picture(1, 1, true));
  AddWritten("raw_300x2", Picture(300, 2, false));
  AddWritten("coded_300x40", Picture(300, 40, true));
  AddWritten("coded_stripes_640x480", Stripes(640, 480));
  TQtlPicture noComment = Picture(6, 3, true);
  noComment.comment.clear();  // a 0-byte text block
  AddWritten("coded_no_comment", noComment);
  TQtlPicture shortHeader = Picture(20, 6, false);
  shortHeader.headerSize = 100;  // the data begins inside the 128 bytes read as a block header
  AddWritten("raw_short_block_header", shortHeader);
  TQtlPicture truecolour = Picture(5, 5, true);
  truecolour.colorMode = 2;  // reported as 24 bits, decoded as 8 all the same
  AddWritten("coded_colour_mode_2", truecolour);
  // A lead byte of code page 932 before an LF: there, the LF is the second
  // byte of a character and stays as it is.
  TQtlPicture lead = Picture(3, 2, false);
  lead.comment = "A\x81\nB";
  AddWritten("comment_lead_byte", lead, "A\x81\nB");
}

void WriteBroken() {
  const TBytes good = qtl::writer::WriteQtl(Picture(8, 2, false));
  const uint32_t byteCount = 16;
  const struct {
    const char* name;
    size_t offset;
    uint32_t value;
    bool allocates;
    TWicFailure wic;
  } kPatches[] = {
      {"width_0", qtl::writer::kWidthOffset, 0, false, TWicFailure::BadHeader},
      {"height_0", qtl::writer::kHeightOffset, 0, false, TWicFailure::BadHeader},
      {"negative_width", qtl::writer::kWidthOffset, 0xFFFFFFFD, false, TWicFailure::BadHeader},
      {"negative_height", qtl::writer::kHeightOffset, 0xFFFFFFFF, false, TWicFailure::BadHeader},
      {"colour_mode_0", qtl::writer::kColorModeOffset, 0, false, TWicFailure::BadHeader},
      {"data_size_minus_1", qtl::writer::kDataSizeOffset, 0xFFFFFFFF, true, TWicFailure::BadImage},
      {"data_size_past_pixels", qtl::writer::kDataSizeOffset, byteCount + 1, true,
       TWicFailure::BadImage},
  };
  for (const auto& p : kPatches) {
    TBytes bytes = good;
    qtl::writer::PutLE32(bytes, p.offset, p.value);
    AddBroken(p.name, bytes, 3, p.allocates, p.wic);
  }
  // 65536 x 32768 pixels: 2 GiB, refused before anything is allocated.
  TBytes huge = good;
  qtl::writer::PutLE32(huge, qtl::writer::kWidthOffset, 65536);
  qtl::writer::PutLE32(huge, qtl::writer::kHeightOffset, 32768);
  AddBroken("pixels_2_gib", huge, 3, false, TWicFailure::BadHeader);
  TBytes lowerCase = good;
  lowerCase[0] = 'q';
  AddBroken("lower_case_magic", lowerCase, 3, false, TWicFailure::BadHeader);
  AddBroken("not_qtl", TBytes(1000, 'Q'), 3, false, TWicFailure::BadHeader);
  AddBroken("empty", TBytes(), 3, false, TWicFailure::BadHeader);
  AddBroken("shorter_than_header_and_palette", TBytes(good.begin(), good.begin() + 1183), 3, false,
            TWicFailure::BadHeader);
  TBytes overflow = qtl::writer::WriteQtl(Picture(4, 1, true));
  overflow.resize(qtl::writer::kPixelDataOffset);
  overflow.insert(overflow.end(), {7, 7, 5});
  AddBroken("run_past_the_end", overflow, 3, true, TWicFailure::BadImage);
  AddBroken("ends_in_block_header", TBytes(good.begin(), good.begin() + 1184 + 40), 6, true,
            TWicFailure::StreamRead);
  for (const bool coded : {false, true}) {
    const TBytes bytes = qtl::writer::WriteQtl(Picture(20, 10, coded));
    AddBroken(coded ? "coded_cut" : "raw_cut", TBytes(bytes.begin(), bytes.end() - 7), 6, true,
              TWicFailure::StreamRead);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_fixtures EXAMPLES_FOLDER OUT_FOLDER\n");
    return 2;
  }
  out = argv[2];
  WritePictures(argv[1]);
  WriteBroken();
  Save("pictures.txt", pictures);
  Save("broken.txt", broken);
  Save("wic_broken.txt", wicBroken);
  if (!ok) std::fprintf(stderr, "write_fixtures: could not write the fixtures into %s\n", argv[2]);
  return ok ? 0 : 1;
}
