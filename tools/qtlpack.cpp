// qtlpack: writes a QTL picture from an 8-bit paletted BMP (or, on Linux, a
// paletted PNG), with a comment, run-length coded or raw.
//
//   qtlpack [--raw] [--comment TEXT] -o OUT.qtl IN.bmp|IN.png
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(QTL_WITH_PNG)
#include <png.h>
#endif

#include "writer/qtl_writer.h"

namespace {

using qtl::writer::TQtlPicture;
using TBytes = std::vector<uint8_t>;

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

uint32_t LE32(const TBytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t LE16(const TBytes& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

// An uncompressed 8-bit BMP, bottom-up or top-down. Every offset is checked
// against the file's length before it is used.
const char* FromBmp(const TBytes& file, TQtlPicture& picture) {
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return "not a BMP file";
  const uint32_t offBits = LE32(file, 10);
  const uint32_t infoSize = LE32(file, 14);
  const int32_t width = int32_t(LE32(file, 18));
  const int32_t height = int32_t(LE32(file, 22));
  if (infoSize < 40 || LE16(file, 28) != 8 || LE32(file, 30) != 0) {
    return "only uncompressed BMP files with 8 bits per pixel are taken";
  }
  if (width < 1 || width > 65536 || height == 0 || height < -65536 || height > 65536) {
    return "the BMP's dimensions are out of range";
  }
  uint32_t colours = LE32(file, 46);
  if (colours == 0 || colours > 256) colours = 256;
  const uint64_t paletteAt = 14 + uint64_t{infoSize};
  if (paletteAt + 4 * uint64_t{colours} > file.size()) return "the BMP's palette is cut off";
  const uint32_t rows = uint32_t(height < 0 ? -height : height);
  const uint32_t stride = qtl::writer::Stride(width);
  if (uint64_t{offBits} + uint64_t{stride} * rows > file.size())
    return "the BMP's pixels are cut off";

  picture.width = width;
  picture.height = int32_t(rows);
  std::memcpy(picture.palette.data(), file.data() + paletteAt, 4 * colours);
  picture.pixels.assign(size_t{stride} * rows, 0);
  for (uint32_t y = 0; y < rows; ++y) {
    // QTL rows are bottom-up, as in a BMP with a positive height.
    const uint32_t from = height > 0 ? y : rows - 1 - y;
    std::memcpy(&picture.pixels[size_t{y} * stride], &file[offBits + size_t{from} * stride],
                size_t(width));
  }
  return nullptr;
}

#if defined(QTL_WITH_PNG)
// A paletted PNG of 1, 2, 4 or 8 bits per pixel.
const char* FromPng(const std::string& path, TQtlPicture& picture) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "the file could not be opened";
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const char* error = nullptr;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    error = "the PNG file is broken";
  } else {
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) {
      error = "only paletted PNG files are taken";
    } else if (width > 65536 || height > 65536) {
      error = "the PNG's dimensions are out of range";
    } else {
      png_set_packing(png);
      png_colorp palette = nullptr;
      int colours = 0;
      png_get_PLTE(png, info, &palette, &colours);
      for (int i = 0; i < colours && i < 256; ++i) {
        picture.palette[size_t(i * 4)] = palette[i].blue;
        picture.palette[size_t(i * 4 + 1)] = palette[i].green;
        picture.palette[size_t(i * 4 + 2)] = palette[i].red;
      }
      picture.width = int32_t(width);
      picture.height = int32_t(height);
      const uint32_t stride = qtl::writer::Stride(picture.width);
      picture.pixels.assign(size_t{stride} * height, 0);
      // PNG rows are top-down; the last one is the first stored row.
      for (png_uint_32 y = 0; y < height; ++y) {
        rows.push_back(&picture.pixels[size_t{height - 1 - y} * stride]);
      }
      png_read_image(png, rows.data());
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return error;
}
#endif

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i])
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TQtlPicture picture;
  picture.coded = true;
  std::string input, output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--raw") {
      picture.coded = false;
    } else if (arg == "--comment" && i + 1 < argc) {
      picture.comment = argv[++i];
    } else if (arg == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (input.empty() && !arg.empty() && arg[0] != '-') {
      input = arg;
    } else {
      input.clear();
      break;
    }
  }
  if (input.empty() || output.empty()) {
    std::fprintf(stderr, "usage: qtlpack [--raw] [--comment TEXT] -o OUT.qtl IN.bmp|IN.png\n");
    return 2;
  }
  if (picture.comment.size() > 124) {
    std::fprintf(stderr, "qtlpack: the comment is longer than 124 bytes and was cut\n");
  }

  const char* error = nullptr;
  if (EndsWith(input, ".png")) {
#if defined(QTL_WITH_PNG)
    error = FromPng(input, picture);
#else
    error = "PNG files are taken only by the Linux build";
#endif
  } else {
    TBytes file;
    error = ReadFile(input, file) ? FromBmp(file, picture) : "the file could not be opened";
  }
  if (error != nullptr) {
    std::fprintf(stderr, "qtlpack: %s: %s\n", input.c_str(), error);
    return 1;
  }

  const TBytes qtl = qtl::writer::WriteQtl(picture);
  FILE* file = std::fopen(output.c_str(), "wb");
  const bool written =
      file != nullptr && std::fwrite(qtl.data(), 1, qtl.size(), file) == qtl.size();
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "qtlpack: %s: the file could not be written\n", output.c_str());
    return 1;
  }
  return 0;
}
