// Writes the example pictures of examples/ (run from the build; the output is
// committed, so that the examples are the same on every machine).
//
//   make_examples FOLDER
//
// The PNG files are the inputs of the README's qtlpack examples: the evening
// sky of yuuyake.qtl to pack, and two pictures that qtlpack refuses.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "writer/example_pictures.h"
#include "writer/qtl_writer.h"

namespace {

using qtl::writer::TQtlPicture;

bool Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

void AppendToVector(png_structp png, png_bytep bytes, png_size_t count) {
  auto* file = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  file->insert(file->end(), bytes, bytes + count);
}

void FlushNothing(png_structp) {}

// A PNG of 8 bits a sample from `rows`, top row first, without padding:
// paletted (one index a pixel) when `palette` is not empty, else RGB or RGBA
// by `colourType`. False if libpng fails. Everything with a destructor is
// made before libpng may jump back to its setjmp.
bool EncodePng(int32_t width, int32_t height, int colourType, const std::vector<png_color>& palette,
               const std::vector<uint8_t>& rows, std::vector<uint8_t>& file) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &file, AppendToVector, FlushNothing);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colourType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  png_write_info(png, info);
  const size_t rowBytes = rows.size() / size_t(height);
  for (int32_t y = 0; y < height; ++y) png_write_row(png, rows.data() + size_t(y) * rowBytes);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

png_color PaletteColour(const TQtlPicture& picture, uint8_t index) {
  const uint8_t* entry = &picture.palette[size_t{index} * 4];  // blue, green, red, 0
  return {entry[2], entry[1], entry[0]};
}

// The picture's indices top-down, without the rows' padding.
std::vector<uint8_t> TopDownIndices(const TQtlPicture& picture) {
  std::vector<uint8_t> rows;
  const uint32_t stride = qtl::writer::Stride(picture.width);
  for (int32_t y = picture.height - 1; y >= 0; --y) {
    const uint8_t* row = picture.pixels.data() + size_t(y) * stride;
    rows.insert(rows.end(), row, row + picture.width);
  }
  return rows;
}

// sunset.png: the evening sky as a paint program saves it, 8-bit paletted
// with a palette of the colours it uses.
bool SunsetPng(const TQtlPicture& sky, std::vector<uint8_t>& file) {
  std::vector<png_color> palette;
  for (int i = 0; i < qtl::writer::kEveningSkyColours; ++i) {
    palette.push_back(PaletteColour(sky, uint8_t(i)));
  }
  return EncodePng(sky.width, sky.height, PNG_COLOR_TYPE_PALETTE, palette, TopDownIndices(sky),
                   file);
}

// gradient.png: red across, green down, 64 x 64 in RGB: 4096 colours, more
// than a palette holds.
bool GradientPng(std::vector<uint8_t>& file) {
  std::vector<uint8_t> rows;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x)
      rows.insert(rows.end(), {uint8_t(4 * x + 2), uint8_t(4 * y + 2), 160});
  }
  return EncodePng(64, 64, PNG_COLOR_TYPE_RGB, {}, rows, file);
}

// sprites-alpha.png: the sprite sheet as a sprite editor exports it, in RGBA
// with the ground transparent.
bool SpritesAlphaPng(const TQtlPicture& sheet, std::vector<uint8_t>& file) {
  std::vector<uint8_t> rows;
  for (const uint8_t index : TopDownIndices(sheet)) {
    const png_color colour = PaletteColour(sheet, index);
    if (index == 0) {
      rows.insert(rows.end(), {0, 0, 0, 0});
    } else {
      rows.insert(rows.end(), {colour.red, colour.green, colour.blue, 0xFF});
    }
  }
  return EncodePng(sheet.width, sheet.height, PNG_COLOR_TYPE_RGB_ALPHA, {}, rows, file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_examples FOLDER\n");
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  TQtlPicture sprites = qtl::writer::ExampleSpriteSheet();
  TQtlPicture raw = sprites;
  raw.coded = false;
  raw.comment = "Sprite sheet, stored raw";
  // The same picture inside a larger file, at offset 512.
  std::vector<uint8_t> embedded(512, 0);
  const std::vector<uint8_t> spriteFile = qtl::writer::WriteQtl(sprites);
  embedded.insert(embedded.end(), spriteFile.begin(), spriteFile.end());
  const TQtlPicture sky = qtl::writer::ExampleEveningSky();
  std::vector<uint8_t> sunset, gradient, spritesAlpha;

  const bool ok = SunsetPng(sky, sunset) && GradientPng(gradient) &&
                  SpritesAlphaPng(sprites, spritesAlpha) &&
                  Save(folder + "sprites.qtl", spriteFile) &&
                  Save(folder + "sprites-raw.qtl", qtl::writer::WriteQtl(raw)) &&
                  Save(folder + "yuuyake.qtl", qtl::writer::WriteQtl(sky)) &&
                  Save(folder + "sunset.png", sunset) && Save(folder + "gradient.png", gradient) &&
                  Save(folder + "sprites-alpha.png", spritesAlpha) &&
                  Save(folder + "embedded-at-512.bin", embedded);
  if (!ok) std::fprintf(stderr, "make_examples: could not write to %s\n", folder.c_str());
  return ok ? 0 : 1;
}
