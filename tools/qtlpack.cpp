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

#if defined(QTL_WITH_PNG)
#include <png.h>
#endif

#include "tools/comment_codec.h"
#include "tools/true_colour.h"
#include "writer/qtl_writer.h"

namespace {

using qtl::tools::TExactPalette;
using qtl::writer::TQtlPicture;
using TBytes = std::vector<uint8_t>;

// The comment field of a QTL file: bytes 3 to 126 of its header.
constexpr size_t kCommentField = 124;

// The plug-in takes pixel data below 2 GiB.
constexpr uint64_t kMaxPixelBytes = uint64_t{1} << 31;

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

// Sets the picture's size when a QTL file can hold it.
bool TakeSize(uint64_t width, uint64_t height, TQtlPicture& picture, std::string& problem) {
  if (width < 1 || width > 65536 || height < 1 || height > 65536) {
    problem = "the picture's dimensions are out of range";
    return false;
  }
  if (uint64_t{qtl::writer::Stride(int32_t(width))} * height >= kMaxPixelBytes) {
    problem = "the picture is too large for a QTL file (2 GiB of pixels at most)";
    return false;
  }
  picture.width = int32_t(width);
  picture.height = int32_t(height);
  return true;
}

// --- BMP -----------------------------------------------------------------------------

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

// A channel of a 32-bit BMP: eight contiguous bits of each pixel, or none.
struct TChannel {
  uint32_t mask = 0;
  int shift = 0;
  uint8_t Of(uint32_t pixel, uint8_t none) const {
    return mask == 0 ? none : uint8_t((pixel & mask) >> shift);
  }
};

bool MakeChannel(uint32_t mask, TChannel& channel) {
  channel.mask = mask;
  if (mask == 0) return true;
  while (((mask >> channel.shift) & 1) == 0) ++channel.shift;
  return mask >> channel.shift == 0xFF;
}

// The bit masks of a 32-bit BMP. Only BI_BITFIELDS and BI_ALPHABITFIELDS
// have them; without an alpha mask, every pixel is opaque.
bool ReadMasks(const TBytes& file, uint32_t infoSize, uint32_t compression, TChannel (&rgba)[4],
               std::string& problem) {
  uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  if (compression != kBiRgb) {
    // At byte 54 either way: the fields of a header of 52 bytes or more (56
    // with the alpha mask), or what follows a 40-byte header.
    const size_t count = compression == kBiAlphaBitfields || infoSize >= 56 ? 4 : 3;
    if (54 + 4 * count > file.size()) {
      problem = "the BMP's bit masks are cut off";
      return false;
    }
    for (size_t i = 0; i < count; ++i) masks[i] = LE32(file, 14 + 40 + 4 * i);
  }
  for (size_t i = 0; i < 4; ++i) {
    if (!MakeChannel(masks[i], rgba[i]) || (i < 3 && masks[i] == 0)) {
      problem = "only BMP files with 8 bits for each colour are taken";
      return false;
    }
  }
  return true;
}

// An uncompressed BMP of 8 (paletted), 24 or 32 bits per pixel, bottom-up or
// top-down. Every offset is checked against the file's length before use.
bool FromBmp(const TBytes& file, TQtlPicture& picture, std::string& problem) {
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') {
    problem = "not a BMP file";
    return false;
  }
  const uint32_t offBits = LE32(file, 10);
  const uint32_t infoSize = LE32(file, 14);
  const int32_t width = int32_t(LE32(file, 18));
  const int32_t height = int32_t(LE32(file, 22));
  const uint16_t bits = LE16(file, 28);
  const uint32_t compression = LE32(file, 30);
  const bool paletted = bits == 8 && compression == kBiRgb;
  const bool trueColour = (bits == 24 && compression == kBiRgb) ||
                          (bits == 32 && (compression == kBiRgb || compression == kBiBitfields ||
                                          compression == kBiAlphaBitfields));
  if (infoSize < 40 || (!paletted && !trueColour)) {
    problem = "only uncompressed BMP files of 8, 24 or 32 bits per pixel are taken";
    return false;
  }
  const int64_t signedRows = height;
  const uint64_t rows = uint64_t(signedRows < 0 ? -signedRows : signedRows);
  if (width < 1 || !TakeSize(uint64_t(width), rows, picture, problem)) {
    problem = "the BMP's dimensions are out of range";
    return false;
  }
  const uint64_t stride = (uint64_t(width) * bits / 8 + 3) & ~uint64_t{3};
  if (uint64_t{offBits} + stride * rows > file.size()) {
    problem = "the BMP's pixels are cut off";
    return false;
  }
  // Row y from the top of the picture.
  auto rowAt = [&](uint64_t y) {
    const uint64_t stored = height > 0 ? rows - 1 - y : y;
    return file.data() + offBits + stored * stride;
  };

  if (paletted) {
    uint32_t colours = LE32(file, 46);
    if (colours == 0 || colours > 256) colours = 256;
    const uint64_t paletteAt = 14 + uint64_t{infoSize};
    if (paletteAt + 4 * uint64_t{colours} > file.size()) {
      problem = "the BMP's palette is cut off";
      return false;
    }
    std::memcpy(picture.palette.data(), file.data() + paletteAt, 4 * colours);
    const uint32_t qtlStride = qtl::writer::Stride(width);
    picture.pixels.assign(size_t{qtlStride} * rows, 0);
    for (uint64_t y = 0; y < rows; ++y) {
      // QTL rows are bottom-up.
      std::memcpy(&picture.pixels[size_t(rows - 1 - y) * qtlStride], rowAt(y), size_t(width));
    }
    return true;
  }

  TChannel rgba[4];
  if (bits == 32 && !ReadMasks(file, infoSize, compression, rgba, problem)) return false;
  TExactPalette palette(picture);
  for (uint64_t y = 0; y < rows; ++y) {
    const uint8_t* row = rowAt(y);
    for (int32_t x = 0; x < width; ++x) {
      bool taken;
      if (bits == 24) {
        const uint8_t* p = row + 3 * size_t(x);
        taken = palette.Add(x, int32_t(y), p[2], p[1], p[0], 0xFF, problem);
      } else {
        const uint8_t* p = row + 4 * size_t(x);
        const uint32_t pixel = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        taken = palette.Add(x, int32_t(y), rgba[0].Of(pixel, 0), rgba[1].Of(pixel, 0),
                            rgba[2].Of(pixel, 0), rgba[3].Of(pixel, 0xFF), problem);
      }
      if (!taken) return false;
    }
  }
  return palette.Finish(problem);
}

#if defined(QTL_WITH_PNG)
// --- PNG -----------------------------------------------------------------------------

// libpng reports its failures with longjmp, past the frames between; the
// steps that call it hold no memory of their own, so nothing is lost.

// The file's header: false when the file is broken.
bool ReadPngInfo(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

// The rows, after the transforms asked for: false when the file is broken.
bool ReadPngRows(png_structp png, png_infop info, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_update_info(png, info);
  png_read_image(png, rows.data());
  return true;
}

// The palette of a paletted PNG.
void TakePngPalette(png_structp png, png_infop info, TQtlPicture& picture) {
  png_colorp colours = nullptr;
  int count = 0;
  png_get_PLTE(png, info, &colours, &count);
  for (int i = 0; i < count && i < 256; ++i) {
    picture.palette[size_t(i * 4)] = colours[i].blue;
    picture.palette[size_t(i * 4 + 1)] = colours[i].green;
    picture.palette[size_t(i * 4 + 2)] = colours[i].red;
  }
}

// RGB or RGBA rows of 8 or 16 bits a sample, top-down. A 16-bit sample is
// taken only when it is an 8-bit value × 257 (both bytes equal); a colour
// that matches the tRNS chunk's is transparent.
bool PaletteOfTrueColour(const std::vector<png_bytep>& rows, size_t channels, size_t sampleBytes,
                         const png_color_16* key, TQtlPicture& picture, std::string& problem) {
  TExactPalette palette(picture);
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = rows[size_t(y)] + size_t(x) * channels * sampleBytes;
      uint8_t sample[4] = {0, 0, 0, 0xFF};
      uint16_t wide[4] = {0, 0, 0, 0};
      for (size_t c = 0; c < channels; ++c) {
        const uint8_t* s = p + c * sampleBytes;
        wide[c] = sampleBytes == 2 ? uint16_t(s[0] << 8 | s[1]) : s[0];
        if (sampleBytes == 2 && s[0] != s[1]) {
          problem = "the pixel at (" + std::to_string(x) + ", " + std::to_string(y) +
                    ") has a 16-bit value that is no 8-bit value × 257: there is no exact "
                    "palette for it";
          return false;
        }
        sample[c] = s[0];
      }
      if (key != nullptr && channels == 3 && wide[0] == key->red && wide[1] == key->green &&
          wide[2] == key->blue) {
        sample[3] = 0;
      }
      if (!palette.Add(x, y, sample[0], sample[1], sample[2], sample[3], problem)) return false;
    }
  }
  return palette.Finish(problem);
}

// A paletted PNG of 1, 2, 4 or 8 bits a pixel, or an RGB or RGBA PNG of 8 or
// 16 bits a sample, interlaced or not.
bool ReadPng(png_structp png, png_infop info, TQtlPicture& picture, std::string& problem) {
  if (!ReadPngInfo(png, info)) {
    problem = "the PNG file is broken";
    return false;
  }
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (!TakeSize(png_get_image_width(png, info), png_get_image_height(png, info), picture,
                problem)) {
    return false;
  }
  const bool paletted = type == PNG_COLOR_TYPE_PALETTE;
  if (!paletted && !((type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA) &&
                     (depth == 8 || depth == 16))) {
    problem = "only paletted, RGB and RGBA PNG files are taken";
    return false;
  }
  png_set_interlace_handling(png);
  if (paletted) png_set_packing(png);
  const size_t channels = png_get_channels(png, info);
  const size_t sampleBytes = size_t(depth) / 8;
  // A paletted picture's rows go straight into the QTL rows, the last one first.
  const size_t rowBytes = paletted ? qtl::writer::Stride(picture.width)
                                   : size_t(picture.width) * channels * sampleBytes;
  std::vector<uint8_t> image(rowBytes * size_t(picture.height), 0);
  std::vector<png_bytep> rows;
  for (int32_t y = 0; y < picture.height; ++y) {
    const int32_t stored = paletted ? picture.height - 1 - y : y;
    rows.push_back(&image[rowBytes * size_t(stored)]);
  }
  if (!ReadPngRows(png, info, rows)) {
    problem = "the PNG file is broken";
    return false;
  }
  if (paletted) {
    TakePngPalette(png, info, picture);
    picture.pixels = std::move(image);
    return true;
  }
  png_color_16p key = nullptr;
  if (png_get_tRNS(png, info, nullptr, nullptr, &key) == 0) key = nullptr;
  return PaletteOfTrueColour(rows, channels, sampleBytes, key, picture, problem);
}

bool FromPng(const std::string& path, TQtlPicture& picture, std::string& problem) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    problem = "the file could not be opened";
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  const bool read = ReadPng(png, info, picture, problem);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return read;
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

bool ReadPicture(const std::string& input, TQtlPicture& picture, std::string& problem) {
  if (EndsWith(input, ".png")) {
#if defined(QTL_WITH_PNG)
    return FromPng(input, picture, problem);
#else
    problem = "PNG files are taken only by the Linux build";
    return false;
#endif
  }
  TBytes file;
  if (!ReadFile(input, file)) {
    problem = "the file could not be opened";
    return false;
  }
  return FromBmp(file, picture, problem);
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
