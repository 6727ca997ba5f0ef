// PNG files through libpng: read into a QTL picture (qtlpack), and written
// from the plug-in's bitmap (qtlconv). Both work in memory; libpng prints
// nothing of its own.
#include <png.h>

#include <cstring>
#include <utility>

#include "format/palette_colours.h"
#include "tools/picture_formats.h"
#include "tools/true_colour.h"

namespace qtl::tools {

using writer::TQtlPicture;

namespace {

// libpng's complaints are the tools' to word: none reaches the terminal.
void Quiet(png_structp png, png_const_charp /*message*/) {
  png_longjmp(png, 1);
}
void QuietWarning(png_structp /*png*/, png_const_charp /*message*/) {}

// The file being read, in memory.
struct TPngInput {
  const TBytes& file;
  size_t at = 8;  // the signature is checked before
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* input = static_cast<TPngInput*>(png_get_io_ptr(png));
  if (count > input->file.size() - input->at) png_error(png, "the file ends too early");
  std::memcpy(out, input->file.data() + input->at, count);
  input->at += count;
}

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
  picture.palette.fill(0);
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
        if (sampleBytes == 2 && !Narrow16(wide[c], sample[c])) {
          problem = NotAWidened8BitValue(x, y);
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

// Greyscale rows, top-down: one byte a pixel below 8 bits (unpacked), else
// the level and, with `channels` 2, its alpha, of 8 or 16 bits each. A level
// that matches the tRNS chunk's is transparent.
bool PaletteOfGrey(const std::vector<png_bytep>& rows, size_t channels, int depth,
                   const png_color_16* key, TQtlPicture& picture, std::string& problem) {
  const size_t sampleBytes = depth == 16 ? 2 : 1;
  const auto opaque = uint16_t((1u << depth) - 1);
  TGreyPalette palette(picture, depth);
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = rows[size_t(y)] + size_t(x) * channels * sampleBytes;
      auto sample = [&](size_t c) {
        const uint8_t* s = p + c * sampleBytes;
        return sampleBytes == 2 ? uint16_t(s[0] << 8 | s[1]) : uint16_t{s[0]};
      };
      const uint16_t level = sample(0);
      uint16_t alpha = channels == 2 ? sample(1) : opaque;
      if (key != nullptr && channels == 1 && level == key->gray) alpha = 0;
      if (!palette.Add(x, y, level, alpha, problem)) return false;
    }
  }
  return true;
}

// A paletted PNG of 1, 2, 4 or 8 bits a pixel, a greyscale one of 1 to 16
// bits, or a grey-and-alpha, RGB or RGBA one of 8 or 16 bits a sample,
// interlaced or not.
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
  // libpng has checked that the depth is one the colour type allows.
  const bool paletted = type == PNG_COLOR_TYPE_PALETTE;
  const bool grey = type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA;
  if (!paletted && !grey && type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA) {
    problem = "only paletted, greyscale, RGB and RGBA PNG files are taken";
    return false;
  }
  png_set_interlace_handling(png);
  // A byte a pixel below 8 bits, the levels or indices unchanged.
  if (depth < 8) png_set_packing(png);
  const size_t channels = png_get_channels(png, info);
  const size_t sampleBytes = depth == 16 ? 2 : 1;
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
  if (grey) return PaletteOfGrey(rows, channels, depth, key, picture, problem);
  return PaletteOfTrueColour(rows, channels, sampleBytes, key, picture, problem);
}

void WriteToMemory(png_structp png, png_bytep bytes, png_size_t count) {
  auto* file = static_cast<TBytes*>(png_get_io_ptr(png));
  file->insert(file->end(), bytes, bytes + count);
}
void FlushNothing(png_structp /*png*/) {}

// The bottom-up rows as a paletted PNG's top-down ones.
bool EncodePng(TBytes& file, const png_color* palette, const uint8_t* pixels, int32_t width,
               int32_t height, size_t stride) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Quiet, QuietWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &file, WriteToMemory, FlushNothing);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, 256);
  png_write_info(png, info);
  for (int32_t y = height - 1; y >= 0; --y) {
    png_write_row(png, pixels + static_cast<size_t>(y) * stride);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool IsPng(const TBytes& file) {
  return file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0;
}

bool PictureFromPng(const TBytes& file, TQtlPicture& picture, std::string& problem) {
  if (!IsPng(file)) {
    problem = "not a PNG file";
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Quiet, QuietWarning);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, &info, nullptr);
    problem = "there is not enough memory for the picture";
    return false;
  }
  TPngInput input{file};
  // Any size a PNG can state: TakeSize says what a QTL file holds, in the
  // same words as for BMP files and on every build.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_read_fn(png, &input, ReadFromMemory);
  png_set_sig_bytes(png, 8);
  const bool read = ReadPng(png, info, picture, problem);
  png_destroy_read_struct(&png, &info, nullptr);
  return read;
}

bool PngOfDib(const TDib& dib, TBytes& file, std::string& problem) {
  int32_t width = 0, height = 0;
  if (!PalettedDibSize(dib, width, height)) {
    problem = "the plug-in gave a bitmap that is not 8-bit and paletted";
    return false;
  }
  uint8_t rgb[3 * kColourCount];
  RgbOf(dib.info + 40, rgb);
  png_color palette[kColourCount];
  for (size_t i = 0; i < kColourCount; ++i)
    palette[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  file.clear();
  if (!EncodePng(file, palette, dib.bits, width, height, writer::Stride(width))) {
    problem = "there is not enough memory for the PNG file";
    return false;
  }
  return true;
}

}  // namespace qtl::tools
