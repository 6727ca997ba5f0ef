// Writes the seed corpus of the fuzz targets, one directory per target:
//
//   qtl_fuzz_make_corpus DIR          writes DIR/<target>/<seed>
//   qtl_fuzz_make_corpus --check DIR  fails unless every seed is in DIR as written
//
// The seeds are small (under 8 KiB): valid raw and coded pictures of a few
// sizes, truncated ones, the block-header fields at their edges, headers that
// must be refused, and the coded streams of the format's corner cases. A
// GetPicture or GetPictureInfo seed's last byte also chooses the target's
// options; complete pictures get a byte of their own appended for that, which
// the plug-in never reads.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "writer/qtl_writer.h"

namespace {

using TBytes = std::vector<uint8_t>;
using namespace qtl::writer;

// One file of the corpus: main joins the directory, target and name into the path DIR/target/name,
// and bytes is its entire content.
struct TSeed {
  std::string target;
  std::string name;
  TBytes bytes;
};

// Filled by the four ...Seeds functions, which main must run before its loop over this list.
std::vector<TSeed> seeds;

// Nothing looks for duplicates. A target and name used twice would give two seeds one path:
// writing keeps the later one, and --check then reports the earlier one if their bytes differ.
void Add(const char* target, const std::string& name, const TBytes& bytes) {
  seeds.push_back({target, name, bytes});
}

TBytes Picture(int32_t width, int32_t height, bool coded) {
  return WriteQtl(MakeTestPicture(width, height, coded));
}

// Takes its argument by value, as WithField does, so a caller can derive many seeds from one
// picture without changing it.
TBytes Appended(TBytes bytes, std::initializer_list<uint8_t> more) {
  bytes.insert(bytes.end(), more);
  return bytes;
}

// The length must not exceed bytes.size(), as the end iterator is computed without a check.
TBytes Truncated(const TBytes& bytes, size_t length) {
  return TBytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
}

// Overwrites four bytes in place, lowest byte first, so the file keeps its length and its other
// fields.
TBytes WithField(TBytes bytes, size_t offset, uint32_t value) {
  PutLE32(bytes, offset, value);
  return bytes;
}

// A coded picture of the given size whose pixel data is `code`.
TBytes WithCodedData(int32_t width, int32_t height, const TBytes& code) {
  TBytes file = WriteQtl(MakeTestPicture(width, height, true));
  // Keeps what the writer put before the pixel data and drops its own coded stream, so that `code`
  // starts exactly at that offset.
  file.resize(kPixelDataOffset);
  file.insert(file.end(), code.begin(), code.end());
  // The field is 0 whatever the length of `code`, so these seeds differ in their streams and not
  // in DataSize.
  PutLE32(file, kDataSizeOffset, 0);
  return file;
}

void GetPictureSeeds() {
  const char* t = "get_picture";
  // Valid pictures of a few sizes; the appended 0 byte asks for no options.
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {3, 2}, {4, 1}, {13, 7}, {37, 21}};
  for (auto [w, h] : sizes) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    Add(t, "raw-" + size, Appended(Picture(w, h, false), {0}));
    Add(t, "coded-" + size, Appended(Picture(w, h, true), {0}));
  }
  Add(t, "coded-64x32", Appended(Picture(64, 32, true), {0}));

  // The options byte: callbacks and local-heap failures.
  const TBytes coded = Picture(13, 7, true);
  const TBytes raw = Picture(13, 7, false);
  Add(t, "coded-13x7-callback", Appended(coded, {0x01}));
  // The low two bits are the callback's mode and the next three the exponent n of the stopping
  // call 1 << n: 2 << 2 stops at call 4, and 7 << 2 below at call 128.
  Add(t, "coded-13x7-stop-at-4", Appended(coded, {0x02 | 2 << 2}));
  Add(t, "coded-13x7-stop-at-128", Appended(coded, {0x02 | 7 << 2}));
  Add(t, "coded-13x7-always-stop", Appended(coded, {0x03}));
  Add(t, "raw-13x7-always-stop", Appended(raw, {0x03}));
  Add(t, "coded-13x7-fail-allocation-1", Appended(coded, {0x80}));
  Add(t, "coded-13x7-fail-allocation-2", Appended(coded, {0xA0}));
  Add(t, "raw-13x7-fail-lock-1", Appended(raw, {0xC0}));
  Add(t, "raw-13x7-fail-lock-2", Appended(raw, {0xE1}));

  // Truncated.
  for (size_t length : {size_t{0}, size_t{1000}, size_t{1183}, size_t{1184}, size_t{1200},
                        size_t{1311}, size_t{1312}, raw.size() - 1}) {
    // No options byte is appended, since it would lengthen the data again: 1183 bytes would become
    // 1184. The last byte kept serves as the options instead.
    Add(t, "raw-13x7-first-" + std::to_string(length), Truncated(raw, length));
  }
  for (size_t cut : {size_t{1}, size_t{2}, size_t{5}}) {
    Add(t, "coded-13x7-less-" + std::to_string(cut), Truncated(coded, coded.size() - cut));
  }

  // HeaderSize, DataSize and Flags at their edges.
  const TBytes small = Picture(4, 2, false);
  for (uint32_t headerSize :
       {120u, 136u, 29u, 0u, 200u, uint32_t(-5000), 0x80000000u, 0x8000007Fu}) {
    TQtlPicture moved = MakeTestPicture(4, 2, false);
    moved.headerSize = int32_t(headerSize);
    // The comparison is unsigned, so values that are negative as int32_t, such as -5000, take the
    // second branch. There the field alone is patched in a finished file; for sizes up to 200 the
    // writer builds the file with that header size.
    TBytes file =
        headerSize <= 200 ? WriteQtl(moved) : WithField(small, kHeaderSizeOffset, headerSize);
    char name[48];
    std::snprintf(name, sizeof name, "raw-4x2-header-size-%08x", headerSize);
    Add(t, name, Appended(file, {0}));
  }
  {
    TQtlPicture moved = MakeTestPicture(9, 3, true);
    moved.headerSize = 100;
    Add(t, "coded-9x3-header-size-100", Appended(WriteQtl(moved), {0x01}));
  }
  for (uint32_t dataSize : {uint32_t(-1), 0u, 8u, 9u, uint32_t(INT32_MAX), 0x80000000u}) {
    char name[48];
    std::snprintf(name, sizeof name, "raw-4x2-data-size-%08x", dataSize);
    Add(t, name, Appended(WithField(small, kDataSizeOffset, dataSize), {0}));
  }
  // The two flag values differ only in bit 0x20, clear for the raw picture and set for the coded
  // one; every other bit is set in both.
  Add(t, "raw-4x2-flags-ffffffdf", Appended(WithField(small, kFlagsOffset, 0xFFFFFFDF), {0}));
  Add(t, "coded-4x2-flags-ffffffff",
      Appended(WithField(Picture(4, 2, true), kFlagsOffset, 0xFFFFFFFF), {0}));
  Add(t, "coded-6x3-color-mode-5",
      Appended(WithField(Picture(6, 3, true), kColorModeOffset, 5), {0}));

  // Headers that are refused before anything is allocated.
  Add(t, "wrong-magic", WithField(small, 0, 0x004C5471));
  Add(t, "width-0", WithField(small, kWidthOffset, 0));
  Add(t, "height-0", WithField(small, kHeightOffset, 0));
  Add(t, "color-mode-0", WithField(small, kColorModeOffset, 0));
  Add(t, "width-minus-4", WithField(small, kWidthOffset, uint32_t(-4)));
  // The product is 2^32, which is 0 in 32-bit arithmetic.
  Add(t, "65536x65536", WithField(WithField(small, kWidthOffset, 65536), kHeightOffset, 65536));
  // Rounding this width up to a multiple of 4 gives 2^31, one more than an int32_t can hold.
  Add(t, "2147483645x1", WithField(small, kWidthOffset, 2147483645));
  // Unpadded, the product is 2^32 - 1 and still fits 32 bits. With rows padded to 65536 bytes it
  // is 2^32 + 65536, which wraps to a harmless-looking 65536.
  Add(t, "65535x65537", WithField(WithField(small, kWidthOffset, 65535), kHeightOffset, 65537));

  // Coded streams of the format's corner cases, in a 4 x 2 picture.
  TBytes emptyRuns;
  // Each triple is a run of length 0: it consumes three bytes and writes none. The last run then
  // fills all 8 bytes of the picture.
  for (int i = 0; i < 300; ++i) emptyRuns.insert(emptyRuns.end(), {9, 9, 0});
  emptyRuns.insert(emptyRuns.end(), {2, 2, 8});
  Add(t, "coded-4x2-empty-runs", Appended(WithCodedData(4, 2, emptyRuns), {0x01}));
  Add(t, "coded-4x2-run-overflow", Appended(WithCodedData(4, 2, {7, 7, 9}), {0}));
  // Every unit is read through a three-byte window, so the eighth literal, at offset 7, needs
  // offsets 8 and 9 to exist. The 9 and 0 are there only for that.
  Add(t, "coded-4x2-literals",
      Appended(WithCodedData(4, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}), {0x01}));
  // Without the two extra bytes the window at offset 6 runs past the end, so decoding fails after
  // six literals.
  Add(t, "coded-4x2-literals-no-look-ahead", WithCodedData(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}));
  // Rows of 5 pixels are padded to 8 bytes, so one run of 0x10 = 16 covers both rows with their
  // padding. The 0x0A = 10 of the next seed counts the pixels alone and leaves 6 bytes unfilled.
  Add(t, "coded-5x2-run-across-rows", Appended(WithCodedData(5, 2, {0x33, 0x33, 0x10}), {0}));
  Add(t, "coded-5x2-short-run", WithCodedData(5, 2, {0x33, 0x33, 0x0A}));

  // A picture inside larger data, and one with a palette and comment of note.
  Add(t, "raw-4x2-trailing-bytes", Appended(small, {0x55, 0x66, 0x77, 0x00}));
  TQtlPicture marked = MakeTestPicture(5, 3, true);
  marked.comment = "  Sunset\n\nby me  ";
  // The sum wraps at 256 (i = 19 gives 0x03), but as i is always 3 more than a multiple of 4, no
  // fourth byte becomes zero.
  for (size_t i = 3; i < marked.palette.size(); i += 4) marked.palette[i] = uint8_t(0xF0 + i);
  Add(t, "coded-5x3-palette-fourth-bytes", Appended(WriteQtl(marked), {0x01}));
}

// A 160-byte header whose offsets 3 on hold `comment` (NUL-ended if shorter).
TBytes Header(const std::string& comment) {
  TQtlPicture picture = MakeTestPicture(4, 2, false);
  picture.comment = comment;
  return Truncated(WriteQtl(picture), 160);
}

// In the last byte, the low two bits choose the failure (2 the allocation, 3 the lock) and bit 4
// the lead bytes of code page 932. Seeds with nothing appended use their own last byte: the 'L' of
// "qtl" is 0x4C and so turns the lead bytes on.
void GetPictureInfoSeeds() {
  const char* t = "get_picture_info";
  Add(t, "empty", {});
  Add(t, "q", {'Q'});
  Add(t, "qtl", {'Q', 'T', 'L'});
  // Ends before offset 136, so width, height and colour mode are all read as zero, which gives a
  // colour depth of 8.
  Add(t, "first-100", Truncated(Header("a comment"), 100));
  Add(t, "first-159", Truncated(Header("a comment"), 159));
  Add(t, "header", Header("a comment"));
  Add(t, "raw-13x7", Picture(13, 7, false));
  Add(t, "sunset", Header(std::string("  Sunset\n\nby me  ")));
  Add(t, "nul-at-3", Header(std::string(1, '\0')));
  // Writes 'Q' and three NULs, so the scan ends at offset 1, before the comment text would begin,
  // and the text is empty.
  Add(t, "nul-at-1", WithField(Header("x"), 0, 0x00000051));
  // 124 characters fill offsets 3 to 126 exactly. The 'Z' at 127 removes the last NUL but lies
  // outside the text, so it must not appear in the result.
  TBytes noNul = Header(std::string(124, 'A'));
  noNul[127] = 'Z';  // no NUL among the first 128 bytes
  Add(t, "no-nul", noNul);
  // CR LF is one break but LF CR is two, so the 9 bytes become 12: four letters and four CR LF
  // pairs.
  Add(t, "line-breaks", Header("a\rb\r\nc\n\rd"));
  Add(t, "blanks-only", Header(" \t\r\n \x01 "));
  // Each 0x82 takes the LF or CR after it along, so the 5 bytes come out unchanged. Without lead
  // bytes, as in the seed two lines below, both breaks are expanded and the text has 7 bytes.
  Add(t, "lead-byte-before-lf", Appended(Header("\x82\n\x82\r\x82"), {0x04}));
  Add(t, "lead-byte-last", Appended(Header("ab\x82"), {0x04}));
  Add(t, "lead-byte-before-lf-no-lead-bytes", Appended(Header("\x82\n\x82\r\x82"), {0x00}));
  // 0xE0 takes the CR along, so the LF after it counts as a break of its own; the final 0x9F has
  // no byte to take and is copied alone.
  Add(t, "lead-bytes-everywhere", Appended(Header("\x81\x40\xE0\r\n\xFC\xFC\n \x9F"), {0x04}));
  Add(t, "color-mode-2", WithField(Header("c"), 144, 2));
  Add(t, "color-mode-0", WithField(Header("c"), 144, 0));
  // The mode is compared as a signed number: -5 is not above 1 and gives depth 8, where an
  // unsigned comparison would give 24.
  Add(t, "color-mode-minus-5", WithField(Header("c"), 144, uint32_t(-5)));
  Add(t, "width-minus-3", WithField(Header("w"), 136, uint32_t(-3)));
  Add(t, "fail-allocation", Appended(Header("text"), {0x02}));
  Add(t, "fail-lock", Appended(Header("text"), {0x03}));
  // An empty text has no bytes to copy and so needs no lock; the armed failure must leave the
  // result at 0.
  Add(t, "fail-lock-empty-text", Appended(Header(""), {0x03}));
  Add(t, "fail-lock-lead-bytes", Appended(Header("\x82\xA0"), {0x07}));
}

void IsSupportedSeeds() {
  const char* t = "is_supported";
  Add(t, "empty", {});
  Add(t, "q", {'Q'});
  Add(t, "qt", {'Q', 'T'});
  Add(t, "qtl", {'Q', 'T', 'L'});
  Add(t, "qtlx", {'Q', 'T', 'L', 'x'});
  Add(t, "lower-case", {'q', 't', 'l'});
  // In the zero-padded buffer this equals "qt", but through the file handle three bytes can be
  // read here and only two there.
  Add(t, "qt-nul", {'Q', 'T', 0});
  Add(t, "qtm", {'Q', 'T', 'M'});
  Add(t, "header", Truncated(Picture(4, 2, false), 200));
}

// A decoder seed: count, options, stream.
TBytes Decoder(uint32_t count, uint8_t options, const TBytes& code) {
  // The count is stored less one in 16 bits, low byte first, so 1 to 65536 can be expressed: 4
  // becomes 3, 0 and 65536 becomes 0xFF, 0xFF. Higher bits would be lost.
  TBytes bytes = {uint8_t((count - 1) & 0xFF), uint8_t((count - 1) >> 8), options};
  bytes.insert(bytes.end(), code.begin(), code.end());
  return bytes;
}

void DecodeRunLengthSeeds() {
  const char* t = "decode_run_length";
  Add(t, "run-4", Decoder(4, 0x01, {5, 5, 4}));
  Add(t, "literals-then-pair", Decoder(4, 0x01, {1, 2, 3, 4, 7, 7}));
  Add(t, "literals-no-look-ahead", Decoder(4, 0x00, {1, 2, 3, 4}));
  Add(t, "empty-run-then-run", Decoder(4, 0x01, {9, 9, 0, 5, 5, 4}));
  Add(t, "run-overflow", Decoder(4, 0x00, {7, 7, 5}));
  // The run {1, 1, 1} writes one byte, then the window {1, 2, 0} is a literal 1. The next seed
  // lacks the final 0, so that second window cannot be read.
  Add(t, "run-of-one-then-literal", Decoder(2, 0x01, {1, 1, 1, 1, 2, 0}));
  Add(t, "run-of-one-then-literal-short", Decoder(2, 0x00, {1, 1, 1, 1, 2}));
  // Three literals leave room for one byte, which {4, 4, 1} fills exactly; the 5 in the next seed
  // overflows it.
  Add(t, "pair-after-literals", Decoder(4, 0x00, {1, 2, 3, 4, 4, 1}));
  Add(t, "pair-overflow-after-literals", Decoder(4, 0x00, {1, 2, 3, 4, 4, 5}));
  // Two equal literals read as a run: {1, 1, 2} writes two bytes and 3 a third, then only two
  // bytes are left for the next window and the read fails.
  Add(t, "literals-miscoded", Decoder(4, 0x00, {1, 1, 2, 3, 0, 0}));
  Add(t, "run-across-rows", Decoder(16, 0x00, {0x33, 0x33, 0x10}));
  Add(t, "run-across-rows-short", Decoder(16, 0x01, {0x33, 0x33, 0x0A}));
  TBytes emptyRuns;
  for (int i = 0; i < 1000; ++i) emptyRuns.insert(emptyRuns.end(), {0, 0, 0});
  emptyRuns.insert(emptyRuns.end(), {2, 2, 4});
  // The callback is asked once at the start and once after each unit, empty runs included: 1002
  // calls for 4 bytes.
  Add(t, "thousand-empty-runs", Decoder(4, 0x01, emptyRuns));
  Add(t, "thousand-empty-runs-no-callback", Decoder(4, 0x00, emptyRuns));

  // Pictures' streams, over each kind of source and with each callback.
  const TQtlPicture small = MakeTestPicture(13, 7, true);
  const TBytes smallCode = EncodeRunLength(small.pixels.data(), small.pixels.size());
  const uint32_t smallCount = uint32_t(small.pixels.size());
  const struct {
    const char* name;
    uint8_t options;
  } variants[] = {
      {"memory", 0x00},           {"callback", 0x01},        {"stop-at-1", 0x02},
      {"stop-at-8", 0x0E},        {"always-stop", 0x03},     {"one-byte-reads", 0x80},
      {"three-byte-reads", 0xA1}, {"4097-byte-reads", 0xC0}, {"count-not-positive", 0xE0},
  };
  for (const auto& v : variants) {
    Add(t, std::string("13x7-") + v.name, Decoder(smallCount, v.options, smallCode));
  }
  const TQtlPicture large = MakeTestPicture(64, 32, true);
  const TBytes largeCode = EncodeRunLength(large.pixels.data(), large.pixels.size());
  Add(t, "64x32", Decoder(uint32_t(large.pixels.size()), 0x00, largeCode));
  Add(t, "64x32-one-byte-reads", Decoder(uint32_t(large.pixels.size()), 0x81, largeCode));

  // The largest count, filled by full runs.
  TBytes fullRuns;
  // 257 runs of 255 make 65535 bytes, and the run of one after them completes 65536.
  for (int i = 0; i < 257; ++i) fullRuns.insert(fullRuns.end(), {0x44, 0x44, 0xFF});
  fullRuns.insert(fullRuns.end(), {0x45, 0x45, 0x01});
  Add(t, "count-65536", Decoder(65536, 0x00, fullRuns));
  Add(t, "count-65536-4097-byte-reads", Decoder(65536, 0xC1, fullRuns));
}

// Returns false only if the file cannot be opened. The stream-buffer iterators copy raw bytes,
// without skipping whitespace.
bool ReadFile(const std::string& path, TBytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (!(argc == 2 || check)) {
    std::fprintf(stderr, "usage: %s [--check] DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[argc - 1];
  GetPictureSeeds();
  GetPictureInfoSeeds();
  IsSupportedSeeds();
  DecodeRunLengthSeeds();

  int problems = 0;
  for (const TSeed& seed : seeds) {
    const std::string path = dir + "/" + seed.target + "/" + seed.name;
    // Applies in both modes, and an oversized seed is neither written nor compared. Like the other
    // problems it is counted and the loop goes on, so one run reports them all.
    if (seed.bytes.size() >= 8192) {
      std::fprintf(stderr, "%s: %zu bytes, too large for a seed\n", path.c_str(),
                   seed.bytes.size());
      ++problems;
      continue;
    }
    if (check) {
      TBytes found;
      // Only the generated seeds are looked up, so additional files in the directories go
      // unreported.
      if (!ReadFile(path, found) || found != seed.bytes) {
        std::fprintf(stderr, "%s: missing or not as generated\n", path.c_str());
        ++problems;
      }
      continue;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()),
              static_cast<std::streamsize>(seed.bytes.size()));
    // One test covers both steps, as writing to a stream whose file could not be opened also
    // leaves it failed. Directories are not created here.
    if (!out) {
      std::fprintf(stderr, "%s: cannot write (does the directory exist?)\n", path.c_str());
      ++problems;
    }
  }
  if (problems == 0) std::printf("%zu seeds %s\n", seeds.size(), check ? "checked" : "written");
  return problems == 0 ? 0 : 1;
}
