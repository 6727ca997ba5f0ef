// Writes the example pictures of examples/ (run from the build; the output is
// committed, so that the examples are the same on every machine).
//
//   make_examples FOLDER
//
// sunset.png is the evening sky of yuuyake.qtl as a paint program would save
// it (8-bit paletted, a palette of the colours it uses): the input of the
// README's qtlpack example.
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

// The picture as an 8-bit paletted PNG whose palette holds its first
// `colours` entries; false if libpng fails. Everything with a destructor is
// made before libpng may jump back to its setjmp.
bool PalettedPng(const TQtlPicture& picture, int colours, std::vector<uint8_t>& file) {
  std::vector<png_color> palette(static_cast<size_t>(colours));
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {picture.palette[i * 4 + 2], picture.palette[i * 4 + 1], picture.palette[i * 4]};
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &file, AppendToVector, FlushNothing);
  png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette.data(), colours);
  png_write_info(png, info);
  // Top-down, where the picture's rows are stored bottom-up.
  const uint32_t stride = qtl::writer::Stride(picture.width);
  for (int32_t y = picture.height - 1; y >= 0; --y) {
    png_write_row(png, picture.pixels.data() + size_t(y) * stride);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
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
  std::vector<uint8_t> sunset;

  const bool ok = PalettedPng(sky, qtl::writer::kEveningSkyColours, sunset) &&
                  Save(folder + "sprites.qtl", spriteFile) &&
                  Save(folder + "sprites-raw.qtl", qtl::writer::WriteQtl(raw)) &&
                  Save(folder + "yuuyake.qtl", qtl::writer::WriteQtl(sky)) &&
                  Save(folder + "sunset.png", sunset) &&
                  Save(folder + "embedded-at-512.bin", embedded);
  if (!ok) std::fprintf(stderr, "make_examples: could not write to %s\n", folder.c_str());
  return ok ? 0 : 1;
}
