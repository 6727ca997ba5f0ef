// Writes the example pictures of examples/ (run from the build; the output is
// committed, so that the examples are the same on every machine).
//
//   make_examples FOLDER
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

  const bool ok =
      Save(folder + "sprites.qtl", spriteFile) &&
      Save(folder + "sprites-raw.qtl", qtl::writer::WriteQtl(raw)) &&
      Save(folder + "yuuyake.qtl", qtl::writer::WriteQtl(qtl::writer::ExampleJapaneseComment())) &&
      Save(folder + "embedded-at-512.bin", embedded);
  if (!ok) std::fprintf(stderr, "make_examples: could not write to %s\n", folder.c_str());
  return ok ? 0 : 1;
}
