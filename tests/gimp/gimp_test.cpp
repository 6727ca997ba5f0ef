// The GIMP plug-in file-qtl, driven through a headless GIMP.
//
// Every case is run by one start of gimp-console (the qtl_gimp_batch test
// runs this program with --batch DIR): the files and image descriptions of
// the tables below are written into DIR, the test driver plug-in
// (test_driver.cpp) runs each through GIMP's procedure database, and what
// each gave lands in DIR. The tests then compare it with what GetPicture
// and qtlpack give. GIMP runs with a profile, a home and XDG folders of its
// own in DIR; its plug-in path holds only file-qtl, the driver and Script-Fu.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "format/comment_utf8.h"
#include "tests/common/generated_pictures.h"
#include "tests/common/get_picture_result.h"
#include "tests/common/process.h"
#include "writer/qtl_writer.h"

namespace {

namespace fs = std::filesystem;
using qtl::testing::GetPictureResult;
using qtl::testing::LoadFile;
using qtl::testing::RunCommand;
using qtl::testing::SaveFile;
using qtl::testing::TIndexedPicture;
using TBytes = std::vector<uint8_t>;

const std::string kExamples = QTL_EXAMPLES;
// RunBatch deletes this whole folder before it starts, so it has to be a folder that holds nothing
// else. The batch run and the later test run find each other's files only through this path.
const std::string kRunDir = QTL_GIMP_RUN_DIR;

// Load and ThumbnailFailure compare these texts with the whole message, so a change of wording in
// the loader has to be made here too.
constexpr char kBroken[] = "The file is broken, or is not a QTL picture.";
constexpr char kTruncated[] = "The file ends too early.";

std::string InRun(const std::string& name) {
  return kRunDir + "/" + name;
}

TBytes Example(const std::string& name) {
  return LoadFile(kExamples + "/" + name);
}

// The by-value parameter is the copy that gets cut, so the caller's bytes stay whole. A length
// beyond the end would pad with zeros instead of cutting.
TBytes Prefix(TBytes bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

// Patches four bytes of a copy. Calls can be nested to change two fields, as too-wide.qtl does for
// width and height.
TBytes WithLE32(TBytes bytes, size_t offset, uint32_t value) {
  qtl::writer::PutLE32(bytes, offset, value);
  return bytes;
}

// --- The load table ------------------------------------------------------------------

struct TLoadCase {
  // Names the input, the dump and the round-trip files, and after CaseName the test as well, so
  // two cases must not share a name.
  std::string name;  // also the file's name in the run folder
  TBytes bytes;
  std::string error;    // the message it fails with; empty when it loads
  bool byGimp = false;  // through gimp-file-load: GIMP picks the loader
};

// Built once in the batch process and again in the test process, which compares the results of the
// first with the bytes of the second. It therefore has to give the same cases, with the same
// bytes, on each call.
std::vector<TLoadCase> LoadCases() {
  std::vector<TLoadCase> cases;
  for (const char* name : {"sprites.qtl", "sprites-raw.qtl", "yuuyake.qtl"}) {
    cases.push_back({name, Example(name), "", false});
  }
  struct TShape {
    int32_t width, height;
    bool coded;
  };
  // The names come out as, for instance, written-300x7-coded.qtl. kThumbCases refers to some of
  // these files by name, so removing a shape here can leave a thumbnail case without its input.
  for (const TShape& shape : {TShape{1, 1, false}, TShape{5, 3, true}, TShape{300, 7, true},
                              TShape{64, 64, false}, TShape{2000, 2, true}}) {
    cases.push_back({"written-" + std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                         (shape.coded ? "-coded" : "-raw") + ".qtl",
                     qtl::writer::WriteQtl(
                         qtl::writer::MakeTestPicture(shape.width, shape.height, shape.coded)),
                     "", false});
  }
  // The fixed seed makes the three generated pictures the same in the batch and in the tests. One
  // state runs through the loop, so their order matters too.
  qtl::testing::TGeneratorState random(27);
  for (int i = 0; i < 3; ++i) {
    cases.push_back({"generated-" + std::to_string(i) + ".qtl",
                     qtl::writer::WriteQtl(qtl::testing::GeneratedPicture(random)), "", false});
  }
  // Everything after the first two bytes stays that of a good picture, so what the loader refuses
  // here is the signature alone.
  TBytes notQtl = Example("sprites-raw.qtl");
  notQtl[0] = 'B';
  notQtl[1] = 'M';
  const TBytes sprites = Example("sprites.qtl");
  const TBytes raw = Example("sprites-raw.qtl");
  // Where the cut falls decides the message: at 1000 and 1183 bytes the file counts as broken,
  // while from 1200 bytes on it is taken for a picture that ends too early. The field cases patch
  // one value of a good file: 0xFFFFFFFF is -1 as a signed height, and the data size is one more
  // than 64 * 16 = 1024.
  const std::vector<TLoadCase> broken = {
      {"empty.qtl", TBytes{}, kBroken},
      {"header-only.qtl", Prefix(sprites, 1000), kBroken},
      {"cut-in-palette.qtl", Prefix(sprites, 1183), kBroken},
      {"coded-cut.qtl", Prefix(sprites, 1400), kTruncated},
      {"coded-cut-by-one.qtl", Prefix(sprites, sprites.size() - 1), kTruncated},
      {"raw-cut.qtl", Prefix(raw, 2000), kTruncated},
      {"raw-cut-in-block-header.qtl", Prefix(raw, 1200), kTruncated},
      {"width-0.qtl", WithLE32(sprites, qtl::writer::kWidthOffset, 0), kBroken},
      {"height-negative.qtl", WithLE32(sprites, qtl::writer::kHeightOffset, 0xFFFFFFFF), kBroken},
      {"color-mode-0.qtl", WithLE32(sprites, qtl::writer::kColorModeOffset, 0), kBroken},
      {"data-size-too-large.qtl", WithLE32(raw, qtl::writer::kDataSizeOffset, 64 * 16 + 1),
       kBroken},
      {"not-qtl.qtl", notQtl, kBroken},
      {"text.qtl", TBytes(2000, 'x'), kBroken},
      {"too-wide.qtl",
       WithLE32(WithLE32(sprites, qtl::writer::kWidthOffset, 600000), qtl::writer::kHeightOffset,
                1),
       "The picture is too large to open (600000 \u00D7 1 pixels)."},
  };
  cases.insert(cases.end(), broken.begin(), broken.end());
  // By content and by name, when GIMP chooses.
  cases.push_back({"sprites-by-magic.dat", Example("sprites.qtl"), "", true});
  // The content no longer matches the signature, so the .qtl extension is what leads GIMP to the
  // loader, whose own message is then expected.
  cases.push_back({"not-qtl-by-name.qtl", notQtl, kBroken, true});
  return cases;
}

// --- The export table ----------------------------------------------------------------

enum TBaseType { kRgb = 0, kGrey = 1, kIndexed = 2 };

// The vector of a recipe holds its layers from bottom to top: Flattened paints them in that order,
// later ones over earlier ones.
struct TLayer {
  int x = 0, y = 0, width = 0, height = 0;
  bool visible = true;
  bool alpha = false;
  bool grouped = false;  // in a layer group of its own
  // Rows from the top, without padding. WriteSpec stores no length for them, so the size has to
  // follow from width, height, image type and alpha: a 6x4 RGB layer takes 6 * 4 * 3 = 72 bytes.
  TBytes pixels;         // in the layer's format: 1 or 3 bytes, then alpha
};

// What an image to export is made of: GIMP builds it from this first.
struct TImageRecipe {
  // Written as a number into the recipe file. The values are also those that the dumps report as
  // the base type, where the tests expect 2 for indexed and 0 for RGB.
  TBaseType type = kIndexed;
  int width = 0, height = 0;
  TBytes colours;       // 3 bytes a colour
  std::string comment;  // UTF-8: the gimp-comment parasite
  std::vector<TLayer> layers;
};

struct TExportCase {
  std::string name;
  TImageRecipe recipe;
  bool raw = false;
  bool saveComment = true;
  // Compared as a prefix, unlike the message of a load case, so a case may leave out the variable
  // end of a message.
  std::string error;      // the start of the message it is refused with; empty: written
  bool existing = false;  // a file is there before
  // Has an effect only together with existing, since RunBatch sets the mode just after writing the
  // earlier file.
  bool readOnly = false;  // ... and has no write permission
};

// Pixel art of `colours` colours: index (x + 2y) / 3 mod colours.
TBytes Indices(int width, int height, int colours, uint8_t shift = 0) {
  TBytes pixels(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The integer division gives runs of three equal pixels that move by two from row to row.
      // The shift is added before the remainder, so the result stays below colours, which must not
      // be 0. At x = 4, y = 1 with 16 colours and shift 7 this is 6 / 3 + 7 = 9.
      pixels[size_t(y) * size_t(width) + size_t(x)] = uint8_t(((x + 2 * y) / 3 + shift) % colours);
    }
  }
  return pixels;
}

// Red and blue wrap at 256: colour 40 is (280 - 256, 215, 525 - 512) = (24, 215, 13). Green alone
// differs for all indices up to 255, so no colour occurs twice in a map of at most 256. That lets
// an index be found again from its colour, which the layer group case needs.
TBytes Colours(int count) {
  TBytes colours;
  for (int i = 0; i < count; ++i) {
    colours.push_back(uint8_t(i * 7));
    colours.push_back(uint8_t(255 - i));
    colours.push_back(uint8_t(i * 13 + 5));
  }
  return colours;
}

// The braces fill TLayer in the order of its fields: no alpha, no group. Callers that want either
// change the result afterwards.
TLayer Layer(int x, int y, int width, int height, TBytes pixels, bool visible = true) {
  return {x, y, width, height, visible, false, false, std::move(pixels)};
}

// Puts an alpha byte after each index, so it fits layers of one byte a pixel only. transparentAt
// counts pixels, not bytes, row by row; SIZE_MAX matches none and leaves the layer opaque.
TLayer WithAlpha(const TLayer& layer, size_t transparentAt) {
  TLayer result = layer;
  result.alpha = true;
  result.pixels.clear();
  for (size_t i = 0; i < layer.pixels.size(); ++i) {
    result.pixels.push_back(layer.pixels[i]);
    result.pixels.push_back(i == transparentAt ? 0 : 255);
  }
  return result;
}

// One opaque layer covers the whole canvas, so no pixel is transparent until a case adds alpha,
// shrinks the layer or hides it.
TImageRecipe Indexed(int width, int height, int colours, std::string comment = "") {
  TImageRecipe recipe{kIndexed, width, height, Colours(colours), std::move(comment), {}};
  recipe.layers.push_back(Layer(0, 0, width, height, Indices(width, height, colours)));
  return recipe;
}

// The empty error is what marks the case as one to be written; the Export test branches on it.
TExportCase Written(std::string name, TImageRecipe recipe, bool raw = false,
                    bool saveComment = true, bool existing = false) {
  return {std::move(name), std::move(recipe), raw, saveComment, "", existing, false};
}

// Exports coded and with the comment saved, so that a bad comment does get as far as being
// checked.
TExportCase Refused(std::string name, TImageRecipe recipe, std::string error, bool existing = false,
                    bool readOnly = false) {
  return {std::move(name), std::move(recipe), false, true, std::move(error), existing, readOnly};
}

std::vector<TExportCase> ExportCases() {
  // Five characters: 15 bytes in UTF-8, 10 in code page 932. The comment length cases below are
  // built on this difference.
  const std::string sunset = "\u5915\u713C\u3051\u306E\u7A7A";  // "夕焼けの空"
  std::vector<TExportCase> cases;
  cases.push_back(Written("plain", Indexed(40, 12, 256)));
  cases.push_back(Written("comment", Indexed(40, 12, 256, sunset)));
  cases.push_back(Written("comment-two-lines", Indexed(7, 5, 200, "first line\nsecond " + sunset)));
  cases.push_back(Written("comment-raw", Indexed(40, 12, 256, sunset), true));
  cases.push_back(Written("comment-not-saved", Indexed(40, 12, 256, sunset), false, false));
  cases.push_back(Written("five-colours", Indexed(33, 9, 5)));
  cases.push_back(Written("one-colour-1x1", Indexed(1, 1, 1)));
  cases.push_back(Written("wide-runs", Indexed(1000, 3, 2)));
  // Exactly fills the comment field; comment-125-bytes below is the same case one byte over.
  cases.push_back(Written("comment-124-bytes", Indexed(8, 8, 16, std::string(124, 'c'))));
  {
    // A visible layer over part of the background, and a hidden one over all.
    TImageRecipe recipe = Indexed(30, 20, 16);
    recipe.layers.push_back(Layer(5, 3, 10, 6, Indices(10, 6, 16, 7)));
    // 30 * 20 = 600 pixels of index 15. If the hidden layer were drawn, it would cover the whole
    // image, so the mistake could not go unnoticed.
    recipe.layers.push_back(Layer(0, 0, 30, 20, TBytes(600, 15), false));
    cases.push_back(Written("layers-flattened", recipe));
  }
  {
    // Layers that reach past the image's edges on every side.
    TImageRecipe recipe = Indexed(20, 10, 32);
    // Of this layer columns 5 to 9 and rows 3 to 7 fall on the canvas. The next one keeps its
    // first 5 columns and 4 rows, and the last loses 2 columns on the left and 8 on the right. The
    // last also covers row 4 of the first, which tests the stacking order.
    recipe.layers.push_back(Layer(-5, -3, 10, 8, Indices(10, 8, 32, 3)));
    recipe.layers.push_back(Layer(15, 6, 10, 10, Indices(10, 10, 32, 11)));
    recipe.layers.push_back(Layer(-2, 4, 30, 2, Indices(30, 2, 32, 20)));
    cases.push_back(Written("layers-clipped", recipe));
  }
  {
    // A layer in a group: GIMP's own merge (the colour map holds each colour once).
    TImageRecipe recipe = Indexed(30, 20, 16);
    recipe.layers.push_back(Layer(5, 3, 10, 6, Indices(10, 6, 16, 7)));
    // Flattened takes no notice of this flag, so the merged group has to give the same indices as
    // a plain layer in the same place.
    recipe.layers.back().grouped = true;
    cases.push_back(Written("layer-group-merged-by-gimp", recipe));
  }
  {
    // Alpha that shows nowhere.
    TImageRecipe recipe = Indexed(12, 4, 8);
    recipe.layers[0] = WithAlpha(recipe.layers[0], SIZE_MAX);
    cases.push_back(Written("opaque-alpha", recipe));
  }
  // RunBatch gives the earlier file mode 0600, and ExportReplacing checks that the new file has it
  // as well.
  cases.push_back(Written("replaces-a-file", Indexed(16, 16, 64, sunset), false, true, true));
  {
    // Counted in code page 932 (2 bytes a kanji), not in UTF-8 (3).
    std::string kanji;
    for (int i = 0; i < 10; ++i) kanji += sunset;  // 50 characters, 100 bytes in code page 932
    // 20 + 100 = 120 bytes fit into 124, and 30 + 100 = 130 do not. Counted in UTF-8 the first
    // would be 170 bytes, so an export that counted those would refuse it wrongly.
    cases.push_back(
        Written("comment-120-bytes-in-cp932", Indexed(8, 8, 16, std::string(20, 'x') + kanji)));
    cases.push_back(Refused("comment-130-bytes-in-cp932",
                            Indexed(8, 8, 16, std::string(30, 'x') + kanji),
                            "The comment takes 130 bytes in code page 932; the comment field of a "
                            "QTL picture holds 124."));
  }

  // Refused, with nothing written.
  TImageRecipe rgb{kRgb, 6, 4, {}, "", {}};
  rgb.layers.push_back(Layer(0, 0, 6, 4, TBytes(72, 200)));
  cases.push_back(Refused("rgb", rgb, "A QTL picture is an indexed image; this is an RGB image."));
  TImageRecipe grey{kGrey, 6, 4, {}, "", {}};
  grey.layers.push_back(Layer(0, 0, 6, 4, TBytes(24, 100)));
  cases.push_back(
      Refused("grey", grey, "A QTL picture is an indexed image; this is a greyscale image."));
  // The same refusal with a file already in place: the test then asks for that file unchanged
  // rather than for no file.
  cases.push_back(Refused("rgb-over-a-file", rgb, "A QTL picture is an indexed image", true));
  {
    TImageRecipe recipe = Indexed(12, 4, 8);
    // Pixel 12 * 2 + 5 = 29 of a 12 pixel wide image lies at x = 5, y = 2, the position that the
    // message has to name.
    recipe.layers[0] = WithAlpha(recipe.layers[0], 12 * 2 + 5);
    cases.push_back(
        Refused("transparent-pixel", recipe,
                "The image shows transparency (at pixel 5, 2); a QTL picture has none."));
  }
  {
    // The layer leaves the bottom row uncovered, so transparent.
    TImageRecipe recipe = Indexed(12, 4, 8);
    // Three of the four rows are covered, so the first pixel without a layer is the start of row
    // 3, reported as 0, 3.
    recipe.layers[0] = Layer(0, 0, 12, 3, Indices(12, 3, 8));
    cases.push_back(
        Refused("uncovered", recipe,
                "The image shows transparency (at pixel 0, 3); a QTL picture has none."));
  }
  {
    TImageRecipe recipe = Indexed(12, 4, 8);
    recipe.layers[0].visible = false;
    cases.push_back(
        Refused("nothing-visible", recipe, "The image has no visible layer to export."));
  }
  cases.push_back(Refused("comment-not-in-cp932", Indexed(8, 8, 16, "Caf\u00E9 au lait"),
                          "Code page 932, in which QTL comments are stored, has no place for "
                          "\"\u00E9\" (U+00E9) of the comment."));
  cases.push_back(Refused("comment-125-bytes", Indexed(8, 8, 16, std::string(125, 'c')),
                          "The comment takes 125 bytes in code page 932; the comment field of a "
                          "QTL picture holds 124."));
  cases.push_back(Refused("bad-comment-over-a-file", Indexed(8, 8, 16, std::string(200, 'c')),
                          "The comment takes 200 bytes", true));
  cases.push_back(Refused("read-only-file", Indexed(8, 8, 16), "Could not write", true, true));
  return cases;
}

// The image as it shows: for each pixel the topmost visible layer over it.
// Only for the indexed cases that are written (their layers are opaque).
TBytes Flattened(const TImageRecipe& recipe) {
  // A pixel under no visible layer keeps index 0. The written cases have none, since their first
  // layer fills the canvas.
  TBytes pixels(size_t(recipe.width) * size_t(recipe.height), 0);
  for (const TLayer& layer : recipe.layers) {
    if (!layer.visible) continue;
    // With alpha each index is followed by its alpha byte, so the step of 2 goes from index to
    // index and passes over the alpha.
    const size_t step = layer.alpha ? 2 : 1;
    for (int y = 0; y < layer.height; ++y) {
      for (int x = 0; x < layer.width; ++x) {
        const int ix = layer.x + x, iy = layer.y + y;
        // Layers may start at negative positions or reach past the far edges. Without this test
        // their pixels would land in another row or outside the vector.
        if (ix < 0 || iy < 0 || ix >= recipe.width || iy >= recipe.height) continue;
        // Pixel (2, 1) of a 10 wide layer at (5, 3) is the layer's pixel 12. In an image 30 wide
        // it goes to (7, 4), which is 4 * 30 + 7 = 127.
        pixels[size_t(iy) * size_t(recipe.width) + size_t(ix)] =
            layer.pixels[step * (size_t(y) * size_t(layer.width) + size_t(x))];
      }
    }
  }
  return pixels;
}

// An 8-bit BMP of the pixels (top-down rows, one index each) and colours,
// for qtlpack.
TBytes Bmp(int width, int height, const TBytes& indices, const TBytes& colours) {
  const size_t count = colours.size() / 3;
  // BMP rows are padded to a multiple of 4 bytes: a width of 33 takes 36 bytes, a width of 40
  // stays 40.
  const size_t stride = (size_t(width) + 3) & ~size_t{3};
  // The file header, the info header and 4 bytes for each colour come before the pixels: with 256
  // colours these start at 14 + 40 + 1024 = 1078.
  const size_t offset = 14 + 40 + 4 * count;
  // The zero fill also supplies the row padding, the fourth byte of each colour and the header
  // fields not set below, among them the compression, where 0 means none.
  TBytes file(offset + stride * size_t(height), 0);
  // Writes the lowest bytes of the value first, as BMP stores its numbers, whatever the byte order
  // of the machine.
  auto put = [&](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + size_t(i)] = uint8_t(value >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put(2, uint32_t(file.size()), 4);
  put(10, uint32_t(offset), 4);
  put(14, 40, 4);
  put(18, uint32_t(width), 4);
  put(22, uint32_t(height), 4);
  put(26, 1, 2);
  put(28, 8, 2);
  // The number of colours has to be given, because 0 would stand for a full table of 256 and the
  // pixels would then be looked for too far on.
  put(46, uint32_t(count), 4);
  for (size_t i = 0; i < count; ++i) {
    // BMP keeps blue first, the recipe red first, so the outer two bytes change places.
    file[54 + 4 * i] = colours[3 * i + 2];
    file[54 + 4 * i + 1] = colours[3 * i + 1];
    file[54 + 4 * i + 2] = colours[3 * i];
  }
  for (int y = 0; y < height; ++y) {
    // A positive height in the header means that the bottom row comes first. In a picture 12 rows
    // high, row 0 therefore goes to place 11.
    std::memcpy(&file[offset + stride * size_t(height - 1 - y)],
                &indices[size_t(y) * size_t(width)], size_t(width));
  }
  return file;
}

// Inside single quotes the shell takes everything literally, line breaks too, except the quote
// itself. That one is written as an end of the quotes, an escaped quote and a new start: a'b
// becomes 'a'\''b'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What qtlpack writes for the picture: its own file, or empty with a failure.
TBytes Qtlpack(const std::string& name, int width, int height, const TBytes& indices,
               const TBytes& colours, const std::string& comment, bool raw) {
  const std::string bmp = InRun(name + ".bmp");
  const std::string out = InRun(name + ".qtlpack.qtl");
  SaveFile(bmp, Bmp(width, height, indices, colours));
  // A file from an earlier run would otherwise be read as this run's result if qtlpack failed to
  // write one.
  fs::remove(out);
  // The comment is passed in UTF-8, hence the UTF-8 locale. An empty comment leaves the option out
  // altogether, which is how the export without a saved comment is compared.
  const auto run = RunCommand("LC_ALL=C.UTF-8 " + ShellQuoted(QTL_QTLPACK) + (raw ? " --raw" : "") +
                              (comment.empty() ? "" : " --comment " + ShellQuoted(comment)) +
                              " -o " + ShellQuoted(out) + " " + ShellQuoted(bmp));
  EXPECT_EQ(run.status, 0) << run.output;
  return LoadFile(out);
}

// --- What the driver wrote ------------------------------------------------------------

struct TDump {
  // Stays false for an error dump, although ReadDump returns true for it: that result only says
  // that the file could be read.
  bool loaded = false;
  int width = 0, height = 0, baseType = -1, layers = 0, colourCount = 0;
  std::string comment;
  TBytes colours;
  TBytes pixels;
  std::string error;
  // How many images GIMP held before and after a failed call. ReadDump fills them for errors only;
  // -1 means not reported.
  int imagesBefore = -1, imagesAfter = -1;
};

// Reads one header line with the sizes, then comment, colours and pixels back to back with no
// separators. An error dump has the two image counts in its first line and the message as the
// rest.
bool ReadDump(const std::string& path, TDump& dump) {
  const TBytes bytes = LoadFile(path);
  const std::string text(bytes.begin(), bytes.end());
  const size_t newline = text.find('\n');
  // No line break means that there is no complete first line, as with an empty file: the driver
  // left no usable result.
  if (newline == std::string::npos) return false;
  std::istringstream head(text.substr(0, newline));
  std::string kind;
  head >> kind;
  if (kind == "error") {
    head >> dump.imagesBefore >> dump.imagesAfter;
    dump.error = text.substr(newline + 1);
    return true;
  }
  size_t commentBytes = 0, pixelBytes = 0;
  head >> dump.width >> dump.height >> dump.baseType >> dump.layers >> dump.colourCount >>
      commentBytes >> pixelBytes;
  size_t at = newline + 1;
  const size_t colourBytes = size_t(dump.colourCount) * 3;
  // The parts have to add up to the file's exact size. This catches a dump that was cut short, and
  // it keeps the slices below within the bytes.
  if (kind != "image" || at + commentBytes + colourBytes + pixelBytes != bytes.size()) return false;
  dump.loaded = true;
  dump.comment = text.substr(at, commentBytes);
  at += commentBytes;
  dump.colours.assign(bytes.begin() + long(at), bytes.begin() + long(at + colourBytes));
  at += colourBytes;
  dump.pixels.assign(bytes.begin() + long(at), bytes.end());
  return true;
}

// GetPicture's colours as GIMP's colour map (red, green, blue).
TBytes ColourMap(const TIndexedPicture& picture) {
  // Each colour is a number with red in bits 16 to 23: 0x123456 gives the bytes 0x12, 0x34, 0x56.
  TBytes map;
  for (const uint32_t colour : picture.colours) {
    map.push_back(uint8_t(colour >> 16));
    map.push_back(uint8_t(colour >> 8));
    map.push_back(uint8_t(colour));
  }
  return map;
}

// The comment as the other UTF-8 faces give it.
std::string CommentOf(const TBytes& file) {
  qtl::TQtlFileHeader header;
  // Copying avoids reading the header through a pointer that may not be aligned for it. The file
  // has to be at least as long as the header, which holds for the cases that load.
  std::memcpy(&header, file.data(), sizeof header);
  char utf8[qtl::kMaxCommentUtf8Size];
  qtl::CommentUtf8(header, utf8);
  return utf8;
}

// --- The batch: every case through one start of GIMP ----------------------------------

// The recipe file that the driver makes an image of.
void WriteSpec(const std::string& path, const TImageRecipe& recipe) {
  // The first line gives the counts and the length of the comment in bytes. With that length
  // known, a comment may contain line breaks without being mistaken for the end of a part.
  std::string text = std::to_string(int(recipe.type)) + " " + std::to_string(recipe.width) + " " +
                     std::to_string(recipe.height) + " " +
                     std::to_string(recipe.colours.size() / 3) + " " +
                     std::to_string(recipe.layers.size()) + " " +
                     std::to_string(recipe.comment.size()) + "\n" + recipe.comment;
  text.append(recipe.colours.begin(), recipe.colours.end());
  for (const TLayer& layer : recipe.layers) {
    text += std::to_string(layer.x) + " " + std::to_string(layer.y) + " " +
            std::to_string(layer.width) + " " + std::to_string(layer.height) + " " +
            (layer.visible ? "1" : "0") + " " + (layer.alpha ? "1" : "0") + " " +
            (layer.grouped ? "1" : "0") + "\n";
    text.append(layer.pixels.begin(), layer.pixels.end());
  }
  SaveFile(path, TBytes(text.begin(), text.end()));
}

struct TThumbCase {
  const char* name;
  int size;
  int width, height;  // of the thumbnail
};

// The thumbnail keeps the proportions and is never larger than the picture: 64x64 stays so at size
// 128, and 300x7 at size 100 becomes 100 by 7 / 3, rounded to 2. The names must be those of load
// cases, because RunBatch writes no other pictures to the in folder.
const TThumbCase kThumbCases[] = {
    {"yuuyake.qtl", 64, 64, 36},
    {"yuuyake.qtl", 48, 48, 27},
    {"written-64x64-raw.qtl", 128, 64, 64},
    {"written-64x64-raw.qtl", 32, 32, 32},
    {"written-300x7-coded.qtl", 100, 100, 2},
    {"written-1x1-raw.qtl", 48, 1, 1},
};

// The round trip's file of a loaded case.
std::string RoundTripName(const TLoadCase& c, bool raw) {
  // RunBatch tells the driver to write here and the round trip tests read from here, so both have
  // to take the path from this function.
  return InRun("out/" + c.name + (raw ? ".roundtrip-raw.qtl" : ".roundtrip.qtl"));
}

// Whether a picture's pixels are stored raw (the coded flag, 0x20, of the block header clear).
bool IsRaw(const TBytes& file) {
  return (qtl::writer::GetLE32(&file[qtl::writer::kFlagsOffset]) & 0x20) == 0;
}

void Link(const std::string& target, const std::string& link) {
  // create_symlink makes no missing folders and throws if the link exists already; RunBatch clears
  // the run folder first, so it cannot.
  fs::create_directories(fs::path(link).parent_path());
  fs::create_symlink(target, link);
}

// Writes the inputs and one command line for each case, then starts GIMP once and returns its exit
// status, or 1 after a sanitizer report. It compares no results; that is left to the tests in a
// later process.
int RunBatch() {
  // Results of an earlier run must go, or a case that GIMP no longer gets to would be judged by
  // its old file.
  fs::remove_all(kRunDir);
  for (const char* dir :
       {"in", "out", "profile/gradients", "home/cache", "home/config", "home/data"}) {
    fs::create_directories(InRun(dir));
  }
  // GIMP's plug-ins: the one under test, the driver, and Script-Fu for -b.
  Link(QTL_FILE_QTL, InRun("profile/plug-ins/file-qtl/file-qtl"));
  Link(QTL_TEST_DRIVER, InRun("profile/plug-ins/qtl-test-driver/qtl-test-driver"));
  Link(std::string(QTL_GIMP_SYSTEM_PLUGINS) + "/script-fu", InRun("profile/plug-ins/script-fu"));
  SaveFile(InRun("profile/gimprc"), [] {
    const std::string text = "(plug-in-path \"${gimp_dir}/plug-ins\")\n";
    return TBytes(text.begin(), text.end());
  }());

  std::string commands;
  for (const TLoadCase& c : LoadCases()) {
    SaveFile(InRun("in/" + c.name), c.bytes);
    // Fields are separated by tabs and commands by line breaks, with no escaping, so case names
    // and the run folder must contain neither.
    commands += std::string(c.byGimp ? "open" : "load") + "\t" + InRun("in/" + c.name) + "\t" +
                InRun("out/" + c.name + ".dump");
    // What loads is exported again, coded, and raw as well where it was raw.
    if (c.error.empty() && !c.byGimp) {
      for (const bool raw : {false, true}) {
        // The line carries a pair of path and raw flag for each round trip. The test RoundTrip
        // skips by the same condition, and the two must stay alike, or it would look for a file
        // that was never ordered.
        if (raw && !IsRaw(c.bytes)) continue;
        commands += "\t" + RoundTripName(c, raw) + "\t" + (raw ? "1" : "0");
      }
    }
    commands += "\n";
  }
  for (const TThumbCase& c : kThumbCases) {
    commands += "thumb\t" + InRun("in/") + c.name + "\t" + std::to_string(c.size) + "\t" +
                InRun("out/") + c.name + ".thumb" + std::to_string(c.size) + "\n";
  }
  // The truncated picture has no entry in kThumbCases, as no size can be expected of it.
  // ThumbnailFailure reads this result.
  commands +=
      "thumb\t" + InRun("in/coded-cut.qtl") + "\t64\t" + InRun("out/coded-cut.qtl.thumb64") + "\n";
  for (const TExportCase& c : ExportCases()) {
    WriteSpec(InRun("in/" + c.name + ".recipe"), c.recipe);
    const std::string out = InRun("out/" + c.name + ".qtl");
    if (c.existing) {
      // Recognisable content that no export produces: after a refusal the test compares the file
      // with these 5000 bytes.
      SaveFile(out, TBytes(5000, 'o'));
      // The mode is set explicitly so that it does not depend on the umask; ExportReplacing
      // compares with both of these values.
      chmod(out.c_str(), c.readOnly ? 0444 : 0600);
    }
    commands += "export\t" + InRun("in/" + c.name + ".recipe") + "\t" + out + "\t" +
                (c.raw ? "1" : "0") + "\t" + (c.saveComment ? "1" : "0") + "\t" + out + ".result\n";
  }
  SaveFile(InRun("commands"), TBytes(commands.begin(), commands.end()));

  const std::string env = "GIMP2_DIRECTORY=" + ShellQuoted(InRun("profile")) +
                          " HOME=" + ShellQuoted(InRun("home")) +
                          " XDG_CACHE_HOME=" + ShellQuoted(InRun("home/cache")) +
                          " XDG_CONFIG_HOME=" + ShellQuoted(InRun("home/config")) +
                          " XDG_DATA_HOME=" + ShellQuoted(InRun("home/data")) +
                          // glib, GEGL and GIMP's libraries keep memory to the end.
                          " ASAN_OPTIONS=detect_leaks=0 LC_ALL=C.UTF-8";
  // The path goes into a Script-Fu string as it is, so it must contain no double quote or
  // backslash. The shell quoting below protects the expression as a whole.
  const std::string batch = "(qtl-test-run RUN-NONINTERACTIVE \"" + InRun("commands") + "\")";
  // The options start GIMP without interface, data and fonts. The second -b ends it; without that
  // the console would go on running after the cases.
  const auto run = RunCommand(env + " " + ShellQuoted(QTL_GIMP_CONSOLE) + " -i -d -f -b " +
                              ShellQuoted(batch) + " -b '(gimp-quit 0)'");
  SaveFile(InRun("gimp-output.txt"), TBytes(run.output.begin(), run.output.end()));
  std::fputs(run.output.c_str(), stdout);
  // The plug-ins' own sanitizer reports go to GIMP's output.
  if (run.output.find("runtime error") != std::string::npos ||
      run.output.find("AddressSanitizer") != std::string::npos) {
    // GIMP itself may well end with status 0 after a plug-in has reported an error, so its output
    // has to decide as well.
    return 1;
  }
  return run.status;
}

// --- Registration -----------------------------------------------------------------------

TEST(Registration, PluginrcListsTheProceduresAsGimpUsesThem) {
  // GIMP writes this file into its profile when it has queried the plug-ins, so it shows what was
  // really registered.
  const TBytes bytes = LoadFile(InRun("profile/pluginrc"));
  const std::string rc(bytes.begin(), bytes.end());
  ASSERT_NE(rc.find("file-qtl"), std::string::npos) << "GIMP did not register the plug-in";
  const size_t load = rc.find("(proc-def \"file-qtl-load\"");
  const size_t save = rc.find("(proc-def \"file-qtl-save\"");
  ASSERT_NE(load, std::string::npos);
  ASSERT_NE(save, std::string::npos);
  // Cuts out the text from this definition up to the next, so that a part found in another
  // procedure does not count. For the last definition find gives npos, and substr then takes the
  // rest of the text.
  const std::string loadDef = rc.substr(load, rc.find("(proc-def", load + 1) - load);
  const std::string saveDef = rc.substr(save, rc.find("(proc-def", save + 1) - save);
  for (const char* part :
       {"(extensions \"qtl\")", "(magics \"0,string,QTL\")", "(mime-types \"image/x-qtl\")",
        "(thumb-loader \"file-qtl-load-thumb\")"}) {
    EXPECT_NE(loadDef.find(part), std::string::npos) << part << " in\n" << loadDef;
  }
  for (const char* part :
       {"(save-proc", "(extensions \"qtl\")", "(mime-types \"image/x-qtl\")", "\"INDEXED*\""}) {
    EXPECT_NE(saveDef.find(part), std::string::npos) << part << " in\n" << saveDef;
  }
}

// --- Loading -----------------------------------------------------------------------------

class Load : public ::testing::TestWithParam<TLoadCase> {};

TEST_P(Load, GivesWhatGetPictureGivesOrTheLoadersMessage) {
  const TLoadCase& c = GetParam();
  TDump dump;
  ASSERT_TRUE(ReadDump(InRun("out/" + c.name + ".dump"), dump)) << "no result for " << c.name;
  if (!c.error.empty()) {
    EXPECT_FALSE(dump.loaded);
    EXPECT_EQ(dump.error, c.error);
    // A loader that fails halfway has to delete the image it had begun, which would show here as a
    // higher count.
    EXPECT_EQ(dump.imagesAfter, dump.imagesBefore) << "a failed load left an image behind";
    return;
  }
  ASSERT_TRUE(dump.loaded) << dump.error;
  const TIndexedPicture expected = GetPictureResult(c.bytes);
  EXPECT_EQ(dump.baseType, 2) << "not an indexed image";
  EXPECT_EQ(dump.layers, 1);
  EXPECT_EQ(dump.width, expected.width);
  EXPECT_EQ(dump.height, expected.height);
  // The colour map is full even where a picture uses few colours; the Export test pads its colours
  // to 256 for the same reason.
  EXPECT_EQ(dump.colourCount, 256);
  EXPECT_EQ(dump.colours, ColourMap(expected));
  EXPECT_EQ(dump.pixels, expected.indices) << "the layer's indices differ";
  EXPECT_EQ(dump.comment, CommentOf(c.bytes));
}

// A load case's name as GoogleTest takes it: letters and digits, the rest '_'.
std::string CaseName(const ::testing::TestParamInfo<TLoadCase>& info) {
  std::string name = info.param.name;
  // GoogleTest allows no dots or hyphens in names. The cast matters because isalnum is undefined
  // for negative values, which a plain char can have.
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(uint8_t(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, Load, ::testing::ValuesIn(LoadCases()), CaseName);

TEST(LoadComment, IsUtf8WithLineBreaks) {
  TDump dump;
  ASSERT_TRUE(ReadDump(InRun("out/yuuyake.qtl.dump"), dump));
  // Compared with a literal rather than with CommentOf, so that an error in the shared conversion
  // would be seen too.
  EXPECT_EQ(dump.comment,
            "\u5915\u713C\u3051\u306E\u7A7A\n\u30C9\u30C3\u30C8\u7D75\u3000\u4F5C\u8005");
}

// --- Thumbnails ----------------------------------------------------------------------

// The expected thumbnail: each pixel the rounded mean of the colours of the
// block it covers, for sizes that divide the picture evenly.
TBytes MeanOfBlocks(const TIndexedPicture& picture, int factor) {
  TBytes rgb;
  for (int ty = 0; ty < picture.height / factor; ++ty) {
    for (int tx = 0; tx < picture.width / factor; ++tx) {
      // Red, green and blue are averaged separately, from the colours and not from the indices,
      // whose mean would have no meaning.
      for (int shift : {16, 8, 0}) {
        unsigned sum = 0;
        for (int y = 0; y < factor; ++y) {
          for (int x = 0; x < factor; ++x) {
            const uint8_t index = picture.indices[size_t(ty * factor + y) * size_t(picture.width) +
                                                  size_t(tx * factor + x)];
            sum += (picture.colours[index] >> shift) & 0xFF;
          }
        }
        const unsigned count = unsigned(factor * factor);
        // Adding half the count rounds to the nearest value: 10, 11, 11, 11 sum to 43, and (43 +
        // 2) / 4 is 11 where plain division gives 10. With a factor of 1 the colour comes out
        // unchanged.
        rgb.push_back(uint8_t((sum + count / 2) / count));
      }
    }
  }
  return rgb;
}

class Thumbnail : public ::testing::TestWithParam<TThumbCase> {};

// A thumbnail gives two files: the values the procedure returned, as one line of text, and beside
// it the image as a dump. The returned size is that of the full picture, not of the thumbnail.
TEST_P(Thumbnail, ReportsThePictureSizeAndFitsTheSize) {
  const TThumbCase& c = GetParam();
  const std::string out = InRun("out/") + c.name + ".thumb" + std::to_string(c.size);
  const TBytes file = LoadFile(InRun("in/") + c.name);
  const TIndexedPicture picture = GetPictureResult(file);
  const TBytes text = LoadFile(out);
  std::istringstream head(std::string(text.begin(), text.end()));
  std::string kind;
  int width = 0, height = 0, type = -1, layers = 0;
  head >> kind >> width >> height >> type >> layers;
  ASSERT_EQ(kind, "thumb") << std::string(text.begin(), text.end());
  EXPECT_EQ(width, picture.width);
  EXPECT_EQ(height, picture.height);
  EXPECT_EQ(type, 4) << "not INDEXED-IMAGE";
  EXPECT_EQ(layers, 1);
  TDump image;
  ASSERT_TRUE(ReadDump(out + ".image", image));
  EXPECT_EQ(image.width, c.width);
  EXPECT_EQ(image.height, c.height);
  EXPECT_EQ(image.baseType, 0) << "not an RGB image";
  // Where the size divides the picture, the means of whole blocks.
  if (picture.width % c.width == 0 && picture.height % c.height == 0 &&
      picture.width / c.width == picture.height / c.height) {
    // Reached only when both sides shrink by the same whole factor, such as 2 for 64x64 at size
    // 32. For 300x7 at size 100 it is skipped, since 7 is not a multiple of 2, and just the size
    // is checked.
    EXPECT_EQ(image.pixels, MeanOfBlocks(picture, picture.width / c.width));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Thumbnail, ::testing::ValuesIn(kThumbCases));

TEST(ThumbnailBlocks, AreThePictureItselfWhenItFits) {
  const TIndexedPicture picture = GetPictureResult(LoadFile(InRun("in/written-64x64-raw.qtl")));
  TDump image;
  ASSERT_TRUE(ReadDump(InRun("out/written-64x64-raw.qtl.thumb128.image"), image));
  EXPECT_EQ(image.pixels, MeanOfBlocks(picture, 1));
}

TEST(ThumbnailFailure, GivesTheLoadersMessage) {
  // A failed thumbnail writes its error to the main file in the form that ReadDump knows, so the
  // same reader serves here.
  TDump dump;
  ASSERT_TRUE(ReadDump(InRun("out/coded-cut.qtl.thumb64"), dump));
  EXPECT_EQ(dump.error, kTruncated);
  EXPECT_EQ(dump.imagesAfter, dump.imagesBefore);
}

// --- Export ----------------------------------------------------------------------------

class Export : public ::testing::TestWithParam<TExportCase> {};

std::string ResultOf(const std::string& out) {
  const TBytes bytes = LoadFile(out + ".result");
  return std::string(bytes.begin(), bytes.end());
}

TEST_P(Export, WritesWhatQtlpackWritesOrRefusesWithNothingWritten) {
  const TExportCase& c = GetParam();
  const std::string out = InRun("out/" + c.name + ".qtl");
  const std::string result = ResultOf(out);
  if (!c.error.empty()) {
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // the word.
    ASSERT_EQ(result.rfind("error", 0), 0u) << "written, not refused";
    const std::string message = result.substr(result.find('\n') + 1);
    EXPECT_EQ(message.rfind(c.error, 0), 0u) << message;
    if (c.existing) {
      EXPECT_EQ(LoadFile(out), TBytes(5000, 'o')) << "the file that was there changed";
    } else {
      EXPECT_FALSE(fs::exists(out)) << "a refused export left a file";
    }
  } else {
    ASSERT_EQ(result, "ok\n");
    const TBytes written = LoadFile(out);
    // The expected file comes by another way than the plug-in's: the layers are merged here, and
    // qtlpack then packs the result from a BMP.
    const TBytes flattened = Flattened(c.recipe);
    const TBytes expected = Qtlpack(c.name, c.recipe.width, c.recipe.height, flattened,
                                    c.recipe.colours, c.saveComment ? c.recipe.comment : "", c.raw);
    EXPECT_EQ(written, expected) << "not what qtlpack writes";
    // And back: the same pixels and colours, padded with black.
    const TIndexedPicture picture = GetPictureResult(written);
    EXPECT_EQ(picture.indices, flattened);
    TBytes colours = c.recipe.colours;
    // 256 colours of 3 bytes make 768; the entries that the recipe lacks are expected as zeros.
    colours.resize(768, 0);
    EXPECT_EQ(ColourMap(picture), colours);
  }
  // No temporary file stays beside it.
  for (const auto& entry : fs::directory_iterator(InRun("out"))) {
    // The dot after the extension keeps cases apart: a leftover of comment-raw does not begin with
    // ".comment.qtl.", so it is not blamed on the case comment.
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.rfind("." + c.name + ".qtl.", 0), 0u) << name << " was left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Images, Export, ::testing::ValuesIn(ExportCases()),
                         [](const ::testing::TestParamInfo<TExportCase>& info) {
                           std::string name = info.param.name;
                           // Only hyphens are replaced, so a new export case may have letters,
                           // digits, hyphens and underscores in its name and nothing else.
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(ExportReplacing, TheNewFileHasTheModeOfTheOldOne) {
  struct stat status;
  ASSERT_EQ(stat(InRun("out/replaces-a-file.qtl").c_str(), &status), 0);
  // The mask drops the file type bits that st_mode holds as well.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(InRun("out/read-only-file.qtl").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0444u);
}

// --- Round trips -----------------------------------------------------------------------

class RoundTrip : public ::testing::TestWithParam<TLoadCase> {};

// Load, then export: what qtlpack writes for the same pixels, colours and
// comment, coded and raw.
TEST_P(RoundTrip, LoadThenExportGivesQtlpacksFile) {
  const TLoadCase& c = GetParam();
  const TIndexedPicture picture = GetPictureResult(c.bytes);
  const std::string comment = CommentOf(c.bytes);
  for (const bool raw : {false, true}) {
    if (raw && !IsRaw(c.bytes)) continue;
    const std::string out = RoundTripName(c, raw);
    ASSERT_EQ(ResultOf(out), "ok\n") << out;
    EXPECT_EQ(LoadFile(out),
              Qtlpack(c.name + (raw ? ".raw" : ".coded"), picture.width, picture.height,
                      picture.indices, ColourMap(picture), comment, raw))
        << (raw ? "raw" : "coded");
  }
}

// Has to select the same cases for which RunBatch orders round trips: those that load and were not
// opened through GIMP's own choice.
std::vector<TLoadCase> LoadedCases() {
  std::vector<TLoadCase> cases;
  for (const TLoadCase& c : LoadCases()) {
    if (c.error.empty() && !c.byGimp) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, RoundTrip, ::testing::ValuesIn(LoadedCases()), CaseName);

TEST(RoundTripExamples, GiveTheExampleFilesBack) {
  // Written with the shortest coding and a comment with LF breaks, as the
  // plug-in writes them.
  for (const char* name : {"sprites.qtl", "yuuyake.qtl"}) {
    // Here the files themselves are the expectation, byte for byte, without qtlpack in between, so
    // an error common to it and the plug-in would show.
    EXPECT_EQ(LoadFile(InRun(std::string("out/") + name + ".roundtrip.qtl")), Example(name))
        << name;
  }
  EXPECT_EQ(LoadFile(InRun("out/sprites-raw.qtl.roundtrip-raw.qtl")), Example("sprites-raw.qtl"));
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before GoogleTest sees the arguments. The batch has to have run before the tests, as
  // they only read what it left in the run folder.
  if (argc == 2 && std::strcmp(argv[1], "--batch") == 0) return RunBatch();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
