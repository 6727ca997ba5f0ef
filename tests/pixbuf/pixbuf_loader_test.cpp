// libpixbufloader-qtl.so as programs meet it: through gdk-pixbuf itself, with
// a loaders cache that lists only this module and a MIME database that knows
// only image/x-qtl (both written by the qtl_pixbuf_environment test). Every
// picture is compared with what the plug-in's GetPicture gives for the same
// bytes, with the palette applied and the rows turned top-down.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/local_heap.h"
#include "plugin/susie.h"
#include "tests/common/get_picture_result.h"
#include "tests/common/process.h"
#include "writer/qtl_writer.h"

namespace {

using TBytes = std::vector<uint8_t>;
using qtl::writer::PutLE32;

// The path comes from the build as a macro. This string must stay above the two built from it,
// because globals of one source file are initialised in the order of their definitions.
const std::string kEnvironment = QTL_PIXBUF_ENV;
const std::string kLoadersCache = kEnvironment + "/loaders.cache";
const std::string kExamples = QTL_EXAMPLES;

// These two texts must match the module's messages letter for letter. The tests expect the first
// when the header is cut short or holds bad values, and the second when the header is whole but
// the data after it stops early.
constexpr char kBrokenMessage[] = "The file is broken, or is not a QTL picture.";
constexpr char kTruncatedMessage[] = "The file ends too early.";

// --- Small helpers -----------------------------------------------------------------

struct TUnref {
  // Gives back one reference, so a pointer put into a TPixbuf must bring a reference of its own. A
  // borrowed pixbuf needs g_object_ref first, as LoadInChunks does. unique_ptr skips the deleter
  // for null.
  void operator()(gpointer object) const { g_object_unref(object); }
};
using TPixbuf = std::unique_ptr<GdkPixbuf, TUnref>;

struct TErrorFree {
  // Lets a GError that a call returned through its GError** be freed on every way out of a test,
  // including the early return of a failed ASSERT.
  void operator()(GError* error) const { g_error_free(error); }
};
using TError = std::unique_ptr<GError, TErrorFree>;

TBytes ReadFile(const std::string& path) {
  return qtl::testing::LoadFile(path);
}
void WriteFile(const std::string& path, const TBytes& bytes) {
  qtl::testing::SaveFile(path, bytes);
}
using qtl::testing::RunCommand;
using qtl::testing::TRun;

// Wraps a text in single quotes for the shell, where nothing but the single quote itself is
// special. Each one inside closes the quoting, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'. Paths and URIs go through here before they reach RunCommand.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// An RGB picture, rows top-down, three bytes a pixel and no padding.
struct TRgbPicture {
  int width = 0;
  int height = 0;
  TBytes rgb;
  // Compares sizes as well as bytes: a 2 x 3 and a 3 x 2 picture both hold 18 bytes and could
  // otherwise pass as equal.
  bool operator==(const TRgbPicture& other) const {
    return width == other.width && height == other.height && rgb == other.rgb;
  }
};

// GoogleTest prints a value with this operator when a comparison fails. Without it the failure of
// a large picture would list its members or raw bytes instead of one short line.
std::ostream& operator<<(std::ostream& out, const TRgbPicture& picture) {
  return out << picture.width << " x " << picture.height << " RGB picture";
}

// What GetPicture gives for the bytes, as RGB: each index through the colours.
TRgbPicture ExpectedPicture(const TBytes& bytes) {
  const qtl::testing::TIndexedPicture indexed = qtl::testing::GetPictureResult(bytes);
  TRgbPicture picture{indexed.width, indexed.height, {}};
  for (const uint8_t index : indexed.indices) {
    // A colour holds red in bits 16 to 23, green in bits 8 to 15 and blue in the lowest eight, so
    // 0x00112233 is appended as 11 22 33. The top byte is dropped, since the expected pixbuf has
    // no alpha.
    const uint32_t colour = indexed.colours[index];
    picture.rgb.insert(picture.rgb.end(),
                       {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)});
  }
  return picture;
}

// Copies a pixbuf into the form ExpectedPicture gives, so that the two can be compared with ==.
// The format checks are EXPECTs and do not stop the copy; the loop below relies on the three
// channels of eight bits that they check.
TRgbPicture PictureOf(GdkPixbuf* pixbuf) {
  TRgbPicture picture;
  EXPECT_EQ(gdk_pixbuf_get_colorspace(pixbuf), GDK_COLORSPACE_RGB);
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
  EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
  picture.width = gdk_pixbuf_get_width(pixbuf);
  picture.height = gdk_pixbuf_get_height(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Rows may be padded, so the step from row to row is the rowstride and not 3 * width: with rows
  // padded to 4 bytes, a picture 3 pixels wide has 9 bytes of pixels in a stride of 12.
  const size_t rowstride = size_t(gdk_pixbuf_get_rowstride(pixbuf));
  for (int y = 0; y < picture.height; ++y) {
    const guint8* row = pixels + size_t(y) * rowstride;
    // Copies the pixels without the padding. The padding has no defined content, and gdk-pixbuf
    // does not promise that it is there after the last row.
    picture.rgb.insert(picture.rgb.end(), row, row + 3 * size_t(picture.width));
  }
  return picture;
}

// A folder of its own for each test, removed afterwards.
class TTempDir {
 public:
  TTempDir() {
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. The path is taken from it after the call.
    char name[] = "/tmp/qtlimp-pixbuf-XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    path_ = name;
  }
  // Removes the folder with all that the test or a program it started has put there. It also runs
  // when a failed ASSERT leaves the test early.
  ~TTempDir() { RunCommand("rm -rf " + Quoted(path_)); }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // Writes the bytes into a file of the folder and returns its path.
  std::string File(const std::string& name, const TBytes& bytes) const {
    WriteFile(Path(name), bytes);
    return Path(name);
  }

 private:
  std::string path_;
};

// The message of an error, for the test's own messages.
const char* Message(const TError& error) {
  // The text belongs to the error and is valid while that error lives. The fallback is there
  // because these messages are streamed in checks of the pixbuf, where the error may be null.
  return error != nullptr ? error->message : "no error";
}

struct TFileLoad {
  TPixbuf pixbuf;
  TError error;
};

// Loads through the module's file entry, where LoadInChunks goes through the incremental one. The
// error is received in a plain pointer, as the C call needs, and handed to its owner at once; on
// success it stays null.
TFileLoad LoadFromFile(const std::string& path) {
  GError* error = nullptr;
  TFileLoad load;
  load.pixbuf.reset(gdk_pixbuf_new_from_file(path.c_str(), &error));
  load.error.reset(error);
  return load;
}

// What GdkPixbufLoader reports while the bytes are written in chunks.
struct TStreamLoad {
  TPixbuf pixbuf;
  TError error;
  size_t written = 0;  // bytes accepted before a write failed, or all of them
  bool writeFailed = false;
  std::vector<std::string> signals;  // in the order they came
  // Stays -1 when size-prepared never comes, which the limit tests use to show that a refused
  // picture reported no size.
  int sizeWidth = -1;                // what size-prepared reported
  int sizeHeight = -1;
  // Zero means that no size is requested, so a request for a size of 0 x 0 cannot be made through
  // these fields. Set both before the load starts.
  int requestWidth = 0;  // when set, the size asked for in size-prepared
  int requestHeight = 0;
};

void OnSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* load = static_cast<TStreamLoad*>(data);
  // The signal and the size from the header are recorded before any other size is requested, so
  // sizeWidth and sizeHeight keep the picture's own size even when the pixbuf comes out scaled.
  load->signals.push_back("size-prepared");
  load->sizeWidth = width;
  load->sizeHeight = height;
  if (load->requestWidth != 0) {
    gdk_pixbuf_loader_set_size(loader, load->requestWidth, load->requestHeight);
  }
}

void OnAreaPrepared(GdkPixbufLoader*, gpointer data) {
  static_cast<TStreamLoad*>(data)->signals.push_back("area-prepared");
}

void OnAreaUpdated(GdkPixbufLoader*, gint, gint, gint, gint, gpointer data) {
  // One entry is added for each emission, so a picture announced in several areas would show up as
  // a longer list and fail the comparison of the signal order.
  static_cast<TStreamLoad*>(data)->signals.push_back("area-updated");
}

void OnClosed(GdkPixbufLoader*, gpointer data) {
  static_cast<TStreamLoad*>(data)->signals.push_back("closed");
}

// Loads through GdkPixbufLoader, `chunk` bytes a write. With `type`, the
// loader is made for that format instead of recognising the data.
void LoadInChunks(TStreamLoad& load, const TBytes& bytes, size_t chunk,
                  const char* type = nullptr) {
  // The result is filled through a reference for two reasons: the ASSERT below needs a function
  // that returns void, and a caller can set the requested size first. The address of `load` is
  // also the data of the four handlers, so it must not move while the loader exists.
  GError* error = nullptr;
  GdkPixbufLoader* loader =
      type != nullptr ? gdk_pixbuf_loader_new_with_type(type, &error) : gdk_pixbuf_loader_new();
  ASSERT_NE(loader, nullptr) << (error != nullptr ? error->message : "");
  // The handlers are connected before the first write, because signals can already come from
  // inside gdk_pixbuf_loader_write.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &load);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(OnAreaPrepared), &load);
  g_signal_connect(loader, "area-updated", G_CALLBACK(OnAreaUpdated), &load);
  g_signal_connect(loader, "closed", G_CALLBACK(OnClosed), &load);
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    // The last write takes what is left: 10 bytes in chunks of 7 are written as 7 and 3.
    const size_t count = std::min(chunk, bytes.size() - at);
    if (!gdk_pixbuf_loader_write(loader, bytes.data() + at, count, &error)) {
      load.writeFailed = true;  // the loader has closed itself
      break;
    }
    // Reached only after an accepted write, so the bytes of a failed write are not counted.
    load.written = at + count;
  }
  // After a failed write the error is already set and must not be passed to a second call.
  // Otherwise close is the step that tells the module no more data will come, so the error of a
  // file cut short can appear here. With no bytes at all the loop does nothing and close alone
  // brings the error.
  if (!load.writeFailed) gdk_pixbuf_loader_close(loader, &error);
  load.error.reset(error);
  // The loader lends its pixbuf, so a reference is taken before the loader is released. This is
  // done after an error too: the tests that expect null thereby show that no pixbuf was handed out
  // before the failure.
  if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
    load.pixbuf.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
  }
  g_object_unref(loader);
}

// For loads that need no requested size. Tests that request one fill a TStreamLoad themselves and
// call the other overload.
TStreamLoad LoadInChunks(const TBytes& bytes, size_t chunk, const char* type = nullptr) {
  TStreamLoad load;
  LoadInChunks(load, bytes, chunk, type);
  return load;
}

// The environment must exist before anything of gdk-pixbuf runs.
class PixbufTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so a missing cache gives this one
  // message and not a row of misleading load errors.
  void SetUp() override {
    ASSERT_TRUE(g_file_test(kLoadersCache.c_str(), G_FILE_TEST_EXISTS))
        << kLoadersCache << " is missing: run the tests through ctest (qtl_pixbuf_environment)";
  }
};

const std::vector<std::string> kExampleNames = {"sprites.qtl", "sprites-raw.qtl", "yuuyake.qtl"};

// --- The environment and the module -----------------------------------------------------

using Environment = PixbufTest;

TEST_F(Environment, LoadersCacheListsOnlyTheModule) {
  const TBytes bytes = ReadFile(kLoadersCache);
  std::istringstream cache(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> modules;
  for (std::string line; std::getline(cache, line);) {
    // A module's entry starts with its quoted path; the format lines follow it.
    if (line.size() > 4 && line.front() == '"' && line.find(".so\"") != std::string::npos &&
        line.find(".so\"") + 4 == line.size()) {
      // Only a line that begins with a quote and ends in .so" gets here; a format line begins with
      // a quote too, but does not end that way. The substr drops both quotes: "/a/b.so" has 9
      // characters, of which the 7 from position 1 are kept.
      modules.push_back(line.substr(1, line.size() - 2));
    }
  }
  EXPECT_EQ(modules, std::vector<std::string>{QTL_PIXBUF_MODULE});
  EXPECT_STREQ(g_getenv("GDK_PIXBUF_MODULE_FILE"), kLoadersCache.c_str());
}

TEST_F(Environment, TheFormatIsRegistered) {
  // The caller owns the list but not the formats in it. That is why `qtl` can still be used after
  // the list is freed, and why only the strings and arrays asked from it are freed.
  GSList* formats = gdk_pixbuf_get_formats();
  GdkPixbufFormat* qtl = nullptr;
  for (GSList* item = formats; item != nullptr; item = item->next) {
    auto* format = static_cast<GdkPixbufFormat*>(item->data);
    gchar* name = gdk_pixbuf_format_get_name(format);
    if (std::strcmp(name, "qtl") == 0) qtl = format;
    g_free(name);
  }
  g_slist_free(formats);
  ASSERT_NE(qtl, nullptr) << "no format named qtl";

  gchar* description = gdk_pixbuf_format_get_description(qtl);
  EXPECT_STREQ(description, "Q-Tessel Image");
  g_free(description);
  gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(qtl);
  ASSERT_NE(mimeTypes, nullptr);
  // This check does not stop the test. An empty array would still be handled below, since its
  // first element is the closing null and EXPECT_STREQ takes null as a mismatch.
  EXPECT_EQ(g_strv_length(mimeTypes), 1u);
  EXPECT_STREQ(mimeTypes[0], "image/x-qtl");
  g_strfreev(mimeTypes);
  gchar** extensions = gdk_pixbuf_format_get_extensions(qtl);
  ASSERT_NE(extensions, nullptr);
  EXPECT_EQ(g_strv_length(extensions), 1u);
  EXPECT_STREQ(extensions[0], "qtl");
  g_strfreev(extensions);
  gchar* license = gdk_pixbuf_format_get_license(qtl);
  EXPECT_STREQ(license, "MIT");
  g_free(license);
  EXPECT_FALSE(gdk_pixbuf_format_is_writable(qtl));
  EXPECT_FALSE(gdk_pixbuf_format_is_disabled(qtl));
}

TEST_F(Environment, TheCacheGivesTheSignatureAndTheLicence) {
  const TBytes bytes = ReadFile(kLoadersCache);
  const std::string cache(bytes.begin(), bytes.end());
  // The three spaces are the mask of the signature: a space means that the byte at that place must
  // match exactly. 100 is the highest relevance a pattern can have. The line breaks at both ends
  // make the search match one whole line of the cache.
  EXPECT_NE(cache.find("\n\"QTL\" \"   \" 100\n"), std::string::npos) << cache;
  EXPECT_NE(cache.find("\n\"qtl\" 4 \"qtlimp\" \"Q-Tessel Image\" \"MIT\"\n"), std::string::npos)
      << cache;
}

TEST(Module, ExportsOnlyTheEntryPoints) {
  // Lists the dynamic symbols that the module defines, which are the names other code in the same
  // process can see.
  const TRun run = RunCommand("nm -D --defined-only " + Quoted(QTL_PIXBUF_MODULE));
  ASSERT_EQ(run.status, 0) << run.output;
  std::set<std::string> names;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.rfind(' ');
    // The name is the last word of a line of nm, after the address and the type letter.
    if (space != std::string::npos) names.insert(line.substr(space + 1));
  }
  // The sets must be equal, so a missing entry point fails the test as much as a helper that has
  // become visible.
  EXPECT_EQ(names, (std::set<std::string>{"fill_info", "fill_vtable"})) << run.output;
}

TEST(Module, NeedsNoLibraryOfThisProject) {
  const TRun run = RunCommand("readelf -d " + Quoted(QTL_PIXBUF_MODULE));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("libgdk_pixbuf-2.0.so"), std::string::npos) << run.output;
  // Searches the whole dynamic section and not just the needed libraries, so a soname or run path
  // containing these letters fails the test as well.
  EXPECT_EQ(run.output.find("qtl"), std::string::npos) << run.output;
}

// --- The example pictures ---------------------------------------------------------------

class Examples : public PixbufTest, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string Path() const { return kExamples + "/" + GetParam(); }
};

TEST_P(Examples, FromFileGiveWhatGetPictureGives) {
  const TRgbPicture expected = ExpectedPicture(ReadFile(Path()));
  // Keeps an example that GetPicture could not read from passing as an expected picture of no
  // size.
  ASSERT_GT(expected.width, 0);
  const TFileLoad load = LoadFromFile(Path());
  ASSERT_NE(load.pixbuf, nullptr) << Message(load.error);
  EXPECT_EQ(load.error, nullptr);
  EXPECT_EQ(PictureOf(load.pixbuf.get()), expected);
}

TEST_P(Examples, InChunksGiveTheSamePixbuf) {
  const TBytes bytes = ReadFile(Path());
  const TRgbPicture expected = ExpectedPicture(bytes);
  // One byte a write puts a boundary inside every field of the file, and 7 makes the boundaries
  // drift against fields of 4 bytes. 4096 is the number of bytes gdk-pixbuf gathers before it
  // chooses a module, so such a write fills that buffer in one go.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    const TStreamLoad load = LoadInChunks(bytes, chunk);
    ASSERT_NE(load.pixbuf, nullptr) << Message(load.error);
    EXPECT_EQ(load.error, nullptr);
    EXPECT_EQ(PictureOf(load.pixbuf.get()), expected);
  }
}

TEST_P(Examples, FileInfoGivesFormatAndSize) {
  const TRgbPicture expected = ExpectedPicture(ReadFile(Path()));
  gint width = 0;
  gint height = 0;
  // Finds the format from the file and learns the size from the header. The format belongs to
  // gdk-pixbuf and is not freed; its name is a copy and is.
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(Path().c_str(), &width, &height);
  ASSERT_NE(format, nullptr);
  gchar* name = gdk_pixbuf_format_get_name(format);
  EXPECT_STREQ(name, "qtl");
  g_free(name);
  EXPECT_EQ(width, expected.width);
  EXPECT_EQ(height, expected.height);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Examples, ::testing::ValuesIn(kExampleNames),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in the name of
                           // a parameterised test, so sprites-raw.qtl becomes sprites_raw.
                           std::string name = info.param.substr(0, info.param.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// --- The comment, as the pixbuf option "comment" --------------------------------------------

// The option of a pixbuf, or "(none)".
std::string CommentOption(GdkPixbuf* pixbuf) {
  // The option's text belongs to the pixbuf and is copied on return. A missing option becomes a
  // visible word, so that it differs from an option that is present but empty.
  const gchar* comment = gdk_pixbuf_get_option(pixbuf, "comment");
  return comment != nullptr ? comment : "(none)";
}

using Comment = PixbufTest;

// QTL comments are in code page 932: the option is UTF-8, with U+FFFD for
// each byte that is not valid there, and LF line breaks.
TEST_F(Comment, IsGivenAsUtf8) {
  // In the unassigned pair only the first byte becomes U+FFFD, while 0x40 stays as the @ it is in
  // ASCII; the space after the lone lead byte stays in the same way. Some literals are split in
  // two because a hex escape takes every hex digit that follows: written in one piece, \xa0b would
  // be a single escape.
  struct {
    std::string stored;  // the bytes of the file's comment field
    std::string option;
  } const cases[] = {
      {"Sprite sheet", "Sprite sheet"},
      {"\x97\x5b\x8f\xc4\x82\xaf\r\x83\x68\x83\x62\x83\x67", "夕焼け\nドット"},
      {"half-width \xb6\xc5", "half-width ｶﾅ"},
      {"ab\x81 cd", "ab\xEF\xBF\xBD cd"},  // a lead byte without its second byte
      {"a\xa0"
       "b\xfd",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},                // bytes code page 932 does not use
      {"a\x85\x40", "a\xEF\xBF\xBD@"},  // an unassigned pair
      {"end\x82", "end\xEF\xBF\xBD"},   // cut off after a lead byte
      {"  ", "(none)"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    qtl::writer::TQtlPicture picture = qtl::writer::MakeTestPicture(3, 2, true);
    picture.comment = c.stored;
    const TBytes bytes = qtl::writer::WriteQtl(picture);
    // Each case is loaded both as a file and in chunks, since these reach the module through
    // different entry points and each must attach the option itself.
    const TFileLoad file = LoadFromFile(dir.File("comment.qtl", bytes));
    ASSERT_NE(file.pixbuf, nullptr) << Message(file.error);
    EXPECT_EQ(CommentOption(file.pixbuf.get()), c.option);
    const TStreamLoad load = LoadInChunks(bytes, 7);
    ASSERT_NE(load.pixbuf, nullptr) << Message(load.error);
    EXPECT_EQ(CommentOption(load.pixbuf.get()), c.option);
  }
  const TFileLoad example = LoadFromFile(kExamples + "/yuuyake.qtl");
  ASSERT_NE(example.pixbuf, nullptr) << Message(example.error);
  EXPECT_EQ(CommentOption(example.pixbuf.get()), "夕焼けの空\nドット絵　作者");
}

// --- Pictures of the writer: larger than gdk-pixbuf's first 4096 bytes ---------------------

struct TShape {
  int32_t width;
  int32_t height;
  bool coded;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay in the
// namespace of TShape. Without it a failing test would show the parameter as raw bytes.
void PrintTo(const TShape& shape, std::ostream* out) {
  *out << shape.width << " x " << shape.height << (shape.coded ? " coded" : " raw");
}

class Written : public PixbufTest, public ::testing::WithParamInterface<TShape> {
 protected:
  TBytes Bytes() const {
    const TShape shape = GetParam();
    return qtl::writer::WriteQtl(
        qtl::writer::MakeTestPicture(shape.width, shape.height, shape.coded));
  }
};

TEST_P(Written, FromFileAndInChunksGiveWhatGetPictureGives) {
  // The bytes are made once and used for the expected picture and for both ways of loading, so
  // each comparison is about the same file.
  const TBytes bytes = Bytes();
  const TRgbPicture expected = ExpectedPicture(bytes);
  TTempDir dir;
  const TFileLoad file = LoadFromFile(dir.File("picture.qtl", bytes));
  ASSERT_NE(file.pixbuf, nullptr) << Message(file.error);
  EXPECT_EQ(PictureOf(file.pixbuf.get()), expected);
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    const TStreamLoad load = LoadInChunks(bytes, chunk);
    ASSERT_NE(load.pixbuf, nullptr) << Message(load.error);
    EXPECT_EQ(PictureOf(load.pixbuf.get()), expected);
  }
}

// None of the widths is a multiple of 4, so rows in both forms need padding: 130 pixels take 132
// bytes as indices and 392 instead of 390 as RGB. The raw 130 x 70 picture has 9100 pixels of one
// byte, more than the first 4096 bytes, so the module has to collect data over several writes.
INSTANTIATE_TEST_SUITE_P(Shapes, Written,
                         ::testing::Values(TShape{1, 1, false}, TShape{3, 2, false},
                                           TShape{3, 2, true}, TShape{130, 70, false},
                                           TShape{130, 70, true}, TShape{257, 33, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height) +
                                  (info.param.coded ? "_coded" : "_raw");
                         });

// --- The size, before the picture ---------------------------------------------------------

using SizePrepared = PixbufTest;

TEST_F(SizePrepared, ReportsTheHeaderSizeBeforeThePicture) {
  const TBytes bytes = qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(130, 70, true));
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    const TStreamLoad load = LoadInChunks(bytes, chunk);
    ASSERT_NE(load.pixbuf, nullptr);
    EXPECT_EQ(load.sizeWidth, 130);
    EXPECT_EQ(load.sizeHeight, 70);
    // The whole list is compared, so a signal that is missing, repeated or out of place fails, for
    // instance an area announced before the picture is prepared.
    const std::vector<std::string> order = {"size-prepared", "area-prepared", "area-updated",
                                            "closed"};
    EXPECT_EQ(load.signals, order);
  }
}

TEST_F(SizePrepared, ARequestedSizeIsWhatComesOut) {
  const TBytes bytes = ReadFile(kExamples + "/sprites.qtl");
  TStreamLoad load;
  // Half the size of the example, 64 x 16. The handler passes it on during size-prepared, before
  // the pixbuf is made.
  load.requestWidth = 32;
  load.requestHeight = 8;
  LoadInChunks(load, bytes, 7);
  ASSERT_NE(load.pixbuf, nullptr);
  EXPECT_EQ(load.sizeWidth, 64);
  EXPECT_EQ(load.sizeHeight, 16);
  EXPECT_EQ(gdk_pixbuf_get_width(load.pixbuf.get()), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(load.pixbuf.get()), 8);
}

// A size of nothing asks for no picture, as gdk_pixbuf_get_file_info does.
TEST_F(SizePrepared, ASizeOfNothingDecodesNothing) {
  // LoadInChunks cannot be used here: a requestWidth of 0 means no request there. The loader is
  // therefore driven by hand, with a handler that asks for 0 x 0.
  TStreamLoad load;
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The plus turns the lambda, which captures nothing, into a plain function pointer, which
  // G_CALLBACK can cast. It reuses OnSizePrepared for the record and then makes its own request.
  g_signal_connect(loader, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* self, gint width, gint height, gpointer data) {
                     OnSizePrepared(self, width, height, data);
                     gdk_pixbuf_loader_set_size(self, 0, 0);
                   }),
                   &load);
  g_signal_connect(loader, "area-prepared", G_CALLBACK(OnAreaPrepared), &load);
  const TBytes bytes = qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(130, 70, true));
  // The writes go on to the end of the file although no picture is wanted after the header, and
  // each one must still be accepted. The message after << is read only if the check fails, when
  // the error is set.
  for (size_t at = 0; at < bytes.size(); ++at) {
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, &bytes[at], 1, &error)) << error->message;
  }
  // Closing without a picture must count as success here, because none was asked for.
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader, &error)) << error->message;
  EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(loader), nullptr);
  EXPECT_EQ(load.signals, std::vector<std::string>{"size-prepared"});
  EXPECT_EQ(load.sizeWidth, 130);
  g_object_unref(loader);
}

TEST_F(SizePrepared, AtScaleKeepsTheAspect) {
  GError* error = nullptr;
  TPixbuf pixbuf(gdk_pixbuf_new_from_file_at_scale((kExamples + "/yuuyake.qtl").c_str(), 90, 90,
                                                   TRUE, &error));
  TError owned(error);
  ASSERT_NE(pixbuf, nullptr) << Message(owned);
  // 160 x 90 into 90 x 90: 50.6 rows, rounded.
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 90);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 51);
}

// --- Files that do not open ---------------------------------------------------------------

struct TBadFile {
  const char* name;
  TBytes bytes;
  GdkPixbufError code;
  // The module's own text. A load in chunks must give exactly this, while a load from a file puts
  // its own words in front.
  const char* message;
};

TBytes Example(const char* name) {
  return ReadFile(kExamples + "/" + name);
}

TBytes Prefix(TBytes bytes, size_t length) {
  // The length must not exceed the size, as resize would otherwise add zeros and not cut. The
  // vector is taken by value, so the caller's bytes stay as they were.
  bytes.resize(length);
  return bytes;
}

TBytes WithLE32(TBytes bytes, size_t offset, uint32_t value) {
  // Replaces four bytes in a copy and leaves the rest of the file alone, so a case differs from a
  // good example in a single header field.
  PutLE32(bytes, offset, value);
  return bytes;
}

std::vector<TBadFile> TheBadFiles() {
  // GoogleTest calls this function while it registers the tests, before any SetUp, so the example
  // files must be readable by then.
  TBytes notQtl = Example("sprites-raw.qtl");
  notQtl[0] = 'B';
  notQtl[1] = 'M';
  // Longer than the 1184 bytes below which every file counts as broken, so it is the content that
  // is refused here and not the length.
  TBytes text(2000, 'x');
  // The cuts lie on both sides of 1184 bytes: 1000 ends inside the header and is broken, while
  // 1200, 1400 and 2000 have a whole header and end too early. 0xFFFFFFFF is -1 as a signed
  // height. A data size of 64 * 16 + 1 is one byte more than the pixels of the 64 x 16 example.
  return {
      {"header_only", Prefix(Example("sprites.qtl"), 1000), GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
       kBrokenMessage},
      {"coded_cut", Prefix(Example("sprites.qtl"), 1400), GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
       kTruncatedMessage},
      {"raw_cut", Prefix(Example("sprites-raw.qtl"), 2000), GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
       kTruncatedMessage},
      {"raw_cut_in_block_header", Prefix(Example("sprites-raw.qtl"), 1200),
       GDK_PIXBUF_ERROR_CORRUPT_IMAGE, kTruncatedMessage},
      {"width_0", WithLE32(Example("sprites.qtl"), qtl::writer::kWidthOffset, 0),
       GDK_PIXBUF_ERROR_CORRUPT_IMAGE, kBrokenMessage},
      {"height_negative", WithLE32(Example("sprites.qtl"), qtl::writer::kHeightOffset, 0xFFFFFFFF),
       GDK_PIXBUF_ERROR_CORRUPT_IMAGE, kBrokenMessage},
      {"color_mode_0", WithLE32(Example("sprites.qtl"), qtl::writer::kColorModeOffset, 0),
       GDK_PIXBUF_ERROR_CORRUPT_IMAGE, kBrokenMessage},
      {"data_size_too_large",
       WithLE32(Example("sprites-raw.qtl"), qtl::writer::kDataSizeOffset, 64 * 16 + 1),
       GDK_PIXBUF_ERROR_CORRUPT_IMAGE, kBrokenMessage},
      {"not_qtl", notQtl, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, kBrokenMessage},
      {"text", text, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, kBrokenMessage},
      {"empty", TBytes{}, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, kBrokenMessage},
  };
}

void PrintTo(const TBadFile& file, std::ostream* out) {
  *out << file.name << " (" << file.bytes.size() << " bytes)";
}

// gdk_pixbuf_new_from_file puts "Failed to load image “NAME”: " before the
// module's message.
::testing::AssertionResult EndsWith(const char* message, const std::string& end) {
  const std::string text = message;
  // The lengths are compared first, because the subtraction is unsigned and would wrap round for a
  // text shorter than the ending.
  if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "\"" << text << "\" does not end with \"" << end << "\"";
}

using BadFiles = PixbufTest;
// Tests with parameters need a fixture that has WithParamInterface, so they are kept apart from
// the plain BadFiles tests, which pick their own files.
class BadFile : public PixbufTest, public ::testing::WithParamInterface<TBadFile> {};

// A file named *.qtl goes to this module whatever it holds (by its name, when
// its content says nothing), and gets the module's message.
TEST_P(BadFile, FromFileGivesItsError) {
  TTempDir dir;
  const TFileLoad load = LoadFromFile(dir.File("bad.qtl", GetParam().bytes));
  EXPECT_EQ(load.pixbuf, nullptr);
  ASSERT_NE(load.error, nullptr);
  EXPECT_EQ(load.error->domain, GDK_PIXBUF_ERROR);
  if (GetParam().bytes.empty()) return;  // gdk-pixbuf's own error for an empty file
  EXPECT_EQ(load.error->code, GetParam().code);
  // Compares the ending only, because gdk-pixbuf puts the file's name in front of the message.
  EXPECT_TRUE(EndsWith(load.error->message, GetParam().message));
}

TEST_P(BadFile, InChunksGiveItsError) {
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    // Naming the type skips the recognition of the data. Without it the cases with a wrong
    // signature would be turned down by gdk-pixbuf as an unknown type and never reach the module's
    // own check.
    const TStreamLoad load = LoadInChunks(GetParam().bytes, chunk, "qtl");
    EXPECT_EQ(load.pixbuf, nullptr);
    ASSERT_NE(load.error, nullptr);
    EXPECT_EQ(load.error->domain, GDK_PIXBUF_ERROR);
    EXPECT_EQ(load.error->code, GetParam().code);
    EXPECT_STREQ(load.error->message, GetParam().message);
  }
}

// The case names become parts of test names, so each must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, BadFile, ::testing::ValuesIn(TheBadFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

// Neither its name nor its content makes it a QTL picture: not for this module.
TEST_F(BadFiles, NotQtlUnderAnotherNameIsNotTaken) {
  TBytes bytes = Example("sprites-raw.qtl");
  // These are the same bytes as in the not_qtl case. Only the file name differs, and with it the
  // error: an unknown type here, a broken picture there.
  bytes[0] = 'B';
  bytes[1] = 'M';
  TTempDir dir;
  const TFileLoad load = LoadFromFile(dir.File("picture.bin", bytes));
  EXPECT_EQ(load.pixbuf, nullptr);
  ASSERT_NE(load.error, nullptr);
  EXPECT_EQ(load.error->domain, GDK_PIXBUF_ERROR);
  EXPECT_EQ(load.error->code, GDK_PIXBUF_ERROR_UNKNOWN_TYPE) << load.error->message;
}

// The signature is enough, whatever the name.
TEST_F(BadFiles, QtlUnderAnotherNameIsTaken) {
  TTempDir dir;
  const TFileLoad load = LoadFromFile(dir.File("picture.bin", Example("yuuyake.qtl")));
  ASSERT_NE(load.pixbuf, nullptr) << Message(load.error);
  EXPECT_EQ(PictureOf(load.pixbuf.get()), ExpectedPicture(Example("yuuyake.qtl")));
}

// Every prefix of a raw and of a coded picture fails, with the message of its length.
TEST_F(BadFiles, EveryTruncationGivesAnError) {
  for (const char* name : {"sprites.qtl", "sprites-raw.qtl"}) {
    const TBytes bytes = Example(name);
    // Stops one byte short of the full file, which would load. The large chunk keeps this loop
    // over all lengths affordable, as each load needs few writes.
    for (size_t length = 0; length < bytes.size(); ++length) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
      const TStreamLoad load = LoadInChunks(Prefix(bytes, length), 4096, "qtl");
      EXPECT_EQ(load.pixbuf, nullptr);
      ASSERT_NE(load.error, nullptr);
      // For no data at all just the presence of an error is checked here; its text is covered by
      // the empty case of BadFile.
      if (length == 0) continue;
      // 1184 is the first length with a whole header: a cut to 1183 bytes is a broken file, a cut
      // to 1184 is one that ends too early.
      EXPECT_STREQ(load.error->message, length < 1184 ? kBrokenMessage : kTruncatedMessage);
    }
  }
}

// --- The memory limit ---------------------------------------------------------------------

// A short file whose header gives the size; the rest is the example's.
TBytes WithSize(uint32_t width, uint32_t height) {
  return WithLE32(WithLE32(Example("sprites-raw.qtl"), qtl::writer::kWidthOffset, width),
                  qtl::writer::kHeightOffset, height);
}

void ExpectTooLarge(const GError* error, const std::string& size) {
  // This ASSERT leaves only the helper, and the calling test goes on with its remaining checks.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
  EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
  // Comparing the ending lets one helper serve loads from a file, which have words in front, and
  // loads in chunks, which have none.
  EXPECT_TRUE(EndsWith(error->message, "The picture is too large to open (" + size + " pixels)."))
      << error->message;
}

using Limits = PixbufTest;

TEST_F(Limits, AnOversizedHeaderIsRefusedAtOnce) {
  // The pixels number 2^32, which is 0 in 32-bit arithmetic. A size computed in 32 bits would look
  // tiny and pass the limit.
  const TBytes bytes = WithSize(65536, 65536);
  TTempDir dir;
  const auto start = std::chrono::steady_clock::now();
  const TFileLoad file = LoadFromFile(dir.File("huge.qtl", bytes));
  EXPECT_EQ(file.pixbuf, nullptr);
  ExpectTooLarge(file.error.get(), "65536 × 65536");
  const TStreamLoad load = LoadInChunks(bytes, 7);
  EXPECT_EQ(load.pixbuf, nullptr);
  ExpectTooLarge(load.error.get(), "65536 × 65536");
  EXPECT_EQ(load.sizeWidth, -1) << "the size of a refused picture was reported";
  // The time covers both loads. It would show if a refusal came only after work in proportion to
  // the claimed size.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// The DIB (rows padded to 4 bytes) and the RGB pixbuf (3 bytes a pixel, rows
// padded to 4) together stay below 1 GiB.
TEST_F(Limits, TheLimitIsAGibibyteForTheDibAndThePixbuf) {
  struct {
    uint32_t width, height;
    const char* size;
  } const refused[] = {
      {16384, 16384, "16384 × 16384"},       // 256 MiB + 768 MiB
      {1, 1u << 28, "1 × 268435456"},        // 1 GiB + 1 GiB
      {1, (1u << 28) - 1, "1 × 268435455"},  // 2^28 pixels less one, 8 bytes each
      {1, 1u << 27, "1 × 134217728"},        // 4 + 4 bytes a row: exactly 1 GiB
      {65535, 65537, "65535 × 65537"},       // past 2^32 bytes
  };
  // A row costs its width rounded up to 4 plus three times its width rounded up to 4. The first
  // case is 16384 * (16384 + 49152) = 2^30 bytes, so a sum of exactly 1 GiB is already refused.
  // For a width of 1 the padding matters: 8 bytes a row, though a pixel needs only 1 + 3.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.size);
    const TStreamLoad load = LoadInChunks(WithSize(c.width, c.height), 4096);
    ExpectTooLarge(load.error.get(), c.size);
  }
  // Just below the limit: the picture reaches the decoder, which finds the
  // pixel data missing.
  struct {
    uint32_t width, height;
  } const accepted[] = {{16384, 16383}, {1, (1u << 27) - 1}};
  // One row less than the refused sizes: 16383 rows of 65536 bytes stay 64 KiB below 1 GiB, and
  // 2^27 - 1 rows of 8 bytes stay 8 bytes below. The error must now be about missing data, and the
  // size must have been reported first.
  for (const auto& c : accepted) {
    SCOPED_TRACE(std::to_string(c.width) + " × " + std::to_string(c.height));
    const TStreamLoad below = LoadInChunks(WithSize(c.width, c.height), 4096);
    ASSERT_NE(below.error, nullptr);
    EXPECT_STREQ(below.error->message, kTruncatedMessage);
    EXPECT_EQ(below.sizeWidth, int(c.width));
    EXPECT_EQ(below.sizeHeight, int(c.height));
  }
}

TEST_F(Limits, AnOversizedPictureIsRefusedBeforeTheRestArrives) {
  TBytes bytes = WithSize(65536, 65536);
  // Pads the short example to 64 KiB, so that there is plenty of data left to write when the
  // refusal is due. A module that waited for the end would report its error from close, and
  // writeFailed would stay false.
  bytes.resize(64 * 1024, 0x55);
  const TStreamLoad load = LoadInChunks(bytes, 1);
  EXPECT_TRUE(load.writeFailed);
  // gdk-pixbuf gathers up to 4096 bytes to choose the module; the module then
  // refuses the picture in the first write it gets.
  EXPECT_LE(load.written, 4096u);
  ExpectTooLarge(load.error.get(), "65536 × 65536");
}

TEST_F(Limits, ABrokenHeaderIsRefusedBeforeTheRestArrives) {
  TBytes bytes = WithLE32(Example("sprites.qtl"), qtl::writer::kWidthOffset, 0);
  bytes.resize(64 * 1024, 0x55);
  const TStreamLoad load = LoadInChunks(bytes, 1);
  EXPECT_TRUE(load.writeFailed);
  // As one byte goes in each write, this bounds how much of the 65536 bytes was taken before the
  // width of 0 was noticed.
  EXPECT_LE(load.written, 4096u);
  ASSERT_NE(load.error, nullptr);
  EXPECT_STREQ(load.error->message, kBrokenMessage);
}

// --- The MIME type ------------------------------------------------------------------------

using Mime = PixbufTest;

// With a null file name only the content decides, and with empty data only the name. An empty
// vector is passed as null, since its data() may be any pointer. Both strings returned by GIO
// belong to the caller, so the result is copied before they are freed.
std::string GuessedType(const char* fileName, const TBytes& data) {
  gchar* type =
      g_content_type_guess(fileName, data.empty() ? nullptr : data.data(), data.size(), nullptr);
  gchar* mime = g_content_type_get_mime_type(type);
  std::string result = mime != nullptr ? mime : "";
  g_free(mime);
  g_free(type);
  return result;
}

TEST_F(Mime, NamesAndContentGiveTheType) {
  EXPECT_EQ(GuessedType("picture.qtl", {}), "image/x-qtl");
  EXPECT_EQ(GuessedType("PICTURE.QTL", {}), "image/x-qtl");
  EXPECT_EQ(GuessedType(nullptr, Example("yuuyake.qtl")), "image/x-qtl");
  // The three letters of the signature are enough without a valid header behind them, and changing
  // the last of them in the next check must lose the type.
  EXPECT_EQ(GuessedType(nullptr, TBytes{'Q', 'T', 'L', 0, 1, 2, 3}), "image/x-qtl");
  EXPECT_NE(GuessedType(nullptr, TBytes{'Q', 'T', 'X', 0, 1, 2, 3}), "image/x-qtl");
}

TEST_F(Mime, TheTypeIsDescribed) {
  gchar* type = g_content_type_from_mime_type("image/x-qtl");
  gchar* description = g_content_type_get_description(type);
  // The text comes from the MIME database, and is the same as the description that the module
  // registers with gdk-pixbuf.
  EXPECT_STREQ(description, "Q-Tessel Image");
  g_free(description);
  g_free(type);
}

// --- The thumbnailer ----------------------------------------------------------------------

struct TThumbnailerEntry {
  std::string exec;
  std::vector<std::string> mimeTypes;
};

TThumbnailerEntry ReadThumbnailerEntry() {
  TThumbnailerEntry entry;
  GKeyFile* keys = g_key_file_new();
  GError* error = nullptr;
  // An unreadable file does not stop the function. The entry then stays empty, and the comparisons
  // in the tests fail as well.
  EXPECT_TRUE(g_key_file_load_from_file(keys, QTL_THUMBNAILER_ENTRY, G_KEY_FILE_NONE, &error))
      << (error != nullptr ? error->message : "");
  TError owned(error);
  gchar* exec = g_key_file_get_string(keys, "Thumbnailer Entry", "Exec", nullptr);
  if (exec != nullptr) entry.exec = exec;
  g_free(exec);
  gchar** types =
      g_key_file_get_string_list(keys, "Thumbnailer Entry", "MimeType", nullptr, nullptr);
  // The list is null when the key is missing, so the loop tests the array before it looks at an
  // element.
  for (gchar** type = types; type != nullptr && *type != nullptr; ++type) {
    entry.mimeTypes.emplace_back(*type);
  }
  g_strfreev(types);
  g_key_file_free(keys);
  return entry;
}

// The entry's command with the desktop's arguments in place of %s, %u and %o.
std::string ThumbnailerCommand(const std::string& exec, int size, const std::string& uri,
                               const std::string& output) {
  std::string command;
  for (size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '%' && i + 1 < exec.size()) {
      // The index moves on to the letter after the percent sign, so that letter is not copied as
      // text. %s becomes 128 for a size of 128, and %% becomes one percent sign. A code that is
      // not handled here disappears, and a lone percent sign at the end is copied as it is.
      const char field = exec[++i];
      if (field == 's') command += std::to_string(size);
      if (field == 'u') command += Quoted(uri);
      if (field == 'o') command += Quoted(output);
      if (field == '%') command += '%';
    } else {
      command += exec[i];
    }
  }
  return command;
}

// The width and height in a PNG file's IHDR chunk; -1 for a file that is no PNG.
std::pair<int, int> PngSize(const TBytes& png) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A PNG starts with 8 bytes of signature, then the first chunk's length (4), its type (4), the
  // width (4) and the height (4), 24 bytes in all. The size is tested first, so neither memcmp nor
  // the reads below go past the end.
  if (png.size() < 24 || std::memcmp(png.data(), kSignature, 8) != 0 ||
      std::memcmp(png.data() + 12, "IHDR", 4) != 0) {
    return {-1, -1};
  }
  auto be32 = [&](size_t at) {
    // The bytes are stored with the highest first: 00 00 01 2C is 300. Each is widened before the
    // shift, because a byte moved up by 24 bits could overflow a signed int.
    return int(uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
               uint32_t(png[at + 3]));
  };
  // The width follows the signature, length and type, at 8 + 4 + 4 = 16, and the height comes four
  // bytes later.
  return {be32(16), be32(20)};
}

using Thumbnailer = PixbufTest;

TEST_F(Thumbnailer, TheEntryRunsGdkPixbufThumbnailerForTheType) {
  const TThumbnailerEntry entry = ReadThumbnailerEntry();
  EXPECT_EQ(entry.exec, "gdk-pixbuf-thumbnailer -s %s %u %o");
  EXPECT_EQ(entry.mimeTypes, std::vector<std::string>{"image/x-qtl"});
}

TEST_F(Thumbnailer, WritesAPngOfTheRequestedSize) {
  // The path may be empty when the build did not find the program, or point to one that cannot be
  // run here. Either way the test is skipped and not failed.
  if (std::string(QTL_GDK_PIXBUF_THUMBNAILER).empty() ||
      access(QTL_GDK_PIXBUF_THUMBNAILER, X_OK) != 0) {
    GTEST_SKIP() << "gdk-pixbuf-thumbnailer is not installed";
  }
  TTempDir dir;
  struct TCase {
    std::string path;
    int width;  // of the thumbnail: the longer side becomes 128
    int height;
  };
  // Smaller pictures are enlarged as well: 64 x 16 becomes 128 x 32. The other side is rounded:
  // 300 x 200 gives 85.3 rows, so 85, and 20 x 400 gives 6.4 columns, so 6.
  const std::vector<TCase> cases = {
      {kExamples + "/sprites.qtl", 128, 32},
      {kExamples + "/yuuyake.qtl", 128, 72},
      {dir.File("large.qtl", qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(300, 200, true))),
       128, 85},
      {dir.File("tall.qtl", qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(20, 400, false))), 6,
       128},
  };
  const std::string exec = ReadThumbnailerEntry().exec;
  // Run as a desktop runs it, with the program found on the PATH; a module built
  // with AddressSanitizer needs its run-time loaded first.
  std::string environment = "GDK_PIXBUF_MODULE_FILE=" + Quoted(kLoadersCache) + " ";
  if (std::string(QTL_SANITIZER_PRELOAD).size() > 0) {
    // Leak checking is switched off because a leak reported when the program exits would change
    // the exit status, which the test reads as the result of the thumbnail.
    environment += "LD_PRELOAD=" + Quoted(QTL_SANITIZER_PRELOAD) + " ASAN_OPTIONS=detect_leaks=0 ";
  }
  int index = 0;
  for (const TCase& picture : cases) {
    SCOPED_TRACE(picture.path);
    gchar* uri = g_filename_to_uri(picture.path.c_str(), nullptr, nullptr);
    ASSERT_NE(uri, nullptr);
    // Every picture gets an output file of its own, so a thumbnail left by an earlier one cannot
    // be taken for the result.
    const std::string output = dir.Path("thumbnail" + std::to_string(index++) + ".png");
    const TRun run = RunCommand("env " + environment + ThumbnailerCommand(exec, 128, uri, output));
    g_free(uri);
    // Stops before the output is read if the program failed, and shows what it printed.
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(PngSize(ReadFile(output)), std::make_pair(picture.width, picture.height))
        << run.output;
  }
}

TEST_F(Thumbnailer, FailsWithoutOutputOnABrokenFile) {
  if (std::string(QTL_GDK_PIXBUF_THUMBNAILER).empty() ||
      access(QTL_GDK_PIXBUF_THUMBNAILER, X_OK) != 0) {
    GTEST_SKIP() << "gdk-pixbuf-thumbnailer is not installed";
  }
  TTempDir dir;
  // At 1400 bytes the header is whole and the coded data is cut, so the module fails while
  // decoding and not at the signature or the size.
  const std::string path = dir.File("cut.qtl", Prefix(Example("sprites.qtl"), 1400));
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string environment = "GDK_PIXBUF_MODULE_FILE=" + Quoted(kLoadersCache) + " ";
  if (std::string(QTL_SANITIZER_PRELOAD).size() > 0) {
    environment += "LD_PRELOAD=" + Quoted(QTL_SANITIZER_PRELOAD) + " ASAN_OPTIONS=detect_leaks=0 ";
  }
  const std::string output = dir.Path("thumbnail.png");
  const TRun run = RunCommand("env " + environment +
                              ThumbnailerCommand(ReadThumbnailerEntry().exec, 128, uri, output));
  g_free(uri);
  EXPECT_NE(run.status, 0) << run.output;
  // The module's own message has to come through the thumbnailer to its output; a failure for
  // another reason, such as a module that was not found, does not pass.
  EXPECT_NE(run.output.find(kTruncatedMessage), std::string::npos) << run.output;
  // No partial or empty thumbnail may stay behind, as a file at this path could be taken for a
  // result.
  EXPECT_FALSE(g_file_test(output.c_str(), G_FILE_TEST_EXISTS));
}

}  // namespace

// gdk-pixbuf and GIO read their environment once, at their first use: the
// loaders cache and the MIME database of this test tree are set before that.
int main(int argc, char** argv) {
  // TRUE replaces any value already set by the user. The data home is moved too, so MIME types
  // installed for the user cannot influence the guesses. Programs started by the tests inherit
  // these settings.
  g_setenv("GDK_PIXBUF_MODULE_FILE", kLoadersCache.c_str(), TRUE);
  g_setenv("XDG_DATA_DIRS", (kEnvironment + "/share").c_str(), TRUE);
  g_setenv("XDG_DATA_HOME", (kEnvironment + "/data-home").c_str(), TRUE);
  // A critical warning of GLib is a misuse: it fails the test.
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
