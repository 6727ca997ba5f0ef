// The Qt image plug-in as programs meet it: through QImageReader, with the
// module of this test's Qt version from the build tree as the only QTL reader.
// Built once for Qt 6 and once for Qt 5 from this source. Every picture is
// compared, index for index and colour for colour, with what the plug-in's
// GetPicture gives for the same bytes; every refusal with the reason the
// module logs to its category "qtlimp".
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/comment_utf8.h"
#include "format/palette_colours.h"
#include "io/local_heap.h"
#include "plugin/susie.h"
#include "tests/common/get_picture_result.h"
#include "tests/common/process.h"
#include "writer/qtl_writer.h"

// Qt's strings in the tests' messages, as text.
void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace {

using TBytes = std::vector<uint8_t>;
using qtl::writer::PutLE32;

const std::string kExamples = QTL_EXAMPLES;

constexpr char kBrokenMessage[] = "The file is broken, or is not a QTL picture.";
constexpr char kTruncatedMessage[] = "The file ends too early.";

// --- The messages of the category "qtlimp" ------------------------------------------

QStringList& Logged() {
  static QStringList messages;
  return messages;
}

QtMessageHandler& PreviousHandler() {
  static QtMessageHandler previous = nullptr;
  return previous;
}

// The module's messages are kept for the tests; Qt's own go on as before.
void CollectMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (context.category != nullptr && std::strcmp(context.category, "qtlimp") == 0) {
    Logged().append(message);
  } else if (PreviousHandler() != nullptr) {
    PreviousHandler()(type, context, message);
  }
}

class QtPluginTest : public ::testing::Test {
 protected:
  void SetUp() override { Logged().clear(); }
};

// --- Pictures to compare --------------------------------------------------------------

using qtl::testing::TIndexedPicture;

// What GetPicture gives for the bytes.
TIndexedPicture ExpectedPicture(const TBytes& bytes) {
  return qtl::testing::GetPictureResult(bytes);
}

TIndexedPicture PictureOf(const QImage& image) {
  TIndexedPicture picture;
  EXPECT_EQ(image.format(), QImage::Format_Indexed8);
  picture.width = image.width();
  picture.height = image.height();
  for (int y = 0; y < picture.height; ++y) {
    const uchar* row = image.constScanLine(y);
    picture.indices.insert(picture.indices.end(), row, row + picture.width);
  }
  for (QRgb colour : image.colorTable()) picture.colours.push_back(colour);
  return picture;
}

QByteArray ByteArrayOf(const TBytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

TBytes ReadFile(const std::string& path) {
  return qtl::testing::LoadFile(path);
}

TBytes Example(const char* name) {
  return ReadFile(kExamples + "/" + name);
}

// A folder of its own for each test, removed afterwards.
class TTempDir {
 public:
  std::string File(const std::string& name, const TBytes& bytes) const {
    const std::string path = QDir(dir_.path()).filePath(QString::fromStdString(name)).toStdString();
    qtl::testing::SaveFile(path, bytes);
    return path;
  }

 private:
  QTemporaryDir dir_;
};

// What QImageReader gives for bytes in a buffer, with a format named or not.
struct TRead {
  QImage image;
  QImageReader::ImageReaderError error = QImageReader::UnknownError;
  QByteArray format;     // the format the reader chose
  qint64 position = -1;  // the buffer's position afterwards
};

TRead ReadBytes(const TBytes& bytes, const char* format = "qtl") {
  QByteArray data = ByteArrayOf(bytes);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  TRead read;
  read.format = reader.format();
  read.image = reader.read();
  read.error = reader.error();
  read.position = buffer.pos();
  return read;
}

TRead ReadPath(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  TRead read;
  read.format = reader.format();
  read.image = reader.read();
  read.error = reader.error();
  return read;
}

// A device that cannot seek and delivers at most 7 bytes a read, like a pipe.
class TTrickleDevice final : public QIODevice {
 public:
  explicit TTrickleDevice(TBytes bytes) : bytes_(std::move(bytes)) { open(QIODevice::ReadOnly); }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    return qint64(bytes_.size() - at_) + QIODevice::bytesAvailable();
  }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const size_t count = std::min({size_t(maxSize), bytes_.size() - at_, size_t{7}});
    if (count > 0) std::memcpy(data, bytes_.data() + at_, count);
    at_ += count;
    return qint64(count);
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  TBytes bytes_;
  size_t at_ = 0;
};

// --- The module -------------------------------------------------------------------------

using Module = QtPluginTest;

TEST_F(Module, IsFoundWithItsFormatAndMimeType) {
  EXPECT_TRUE(QImageReader::supportedImageFormats().contains("qtl"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-qtl"));
  EXPECT_EQ(QImageReader::imageFormatsForMimeType("image/x-qtl"), QList<QByteArray>{"qtl"});
}

// --- The example pictures ---------------------------------------------------------------

class Examples : public QtPluginTest, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string Path() const { return kExamples + "/" + GetParam(); }
};

TEST_P(Examples, GiveWhatGetPictureGivesFromFileAndBuffer) {
  const TBytes bytes = ReadFile(Path());
  const TIndexedPicture expected = ExpectedPicture(bytes);
  ASSERT_GT(expected.width, 0);
  const TRead file = ReadPath(Path());
  ASSERT_FALSE(file.image.isNull()) << file.error;
  EXPECT_EQ(file.format, "qtl");
  EXPECT_EQ(PictureOf(file.image), expected);
  // From the content alone.
  const TRead buffer = ReadBytes(bytes, "");
  ASSERT_FALSE(buffer.image.isNull()) << buffer.error;
  EXPECT_EQ(buffer.format, "qtl");
  EXPECT_EQ(PictureOf(buffer.image), expected);
  EXPECT_TRUE(Logged().isEmpty()) << Logged().join(QStringLiteral("; ")).toStdString();
}

TEST_P(Examples, SizeAndFormatComeFromTheHeadAlone) {
  const TIndexedPicture expected = ExpectedPicture(ReadFile(Path()));
  QByteArray head = ByteArrayOf(ReadFile(Path())).left(qtl::kHeaderAndPaletteSize);
  QBuffer buffer(&head);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  EXPECT_TRUE(reader.canRead());
  EXPECT_EQ(reader.format(), "qtl");
  EXPECT_EQ(reader.size(), QSize(expected.width, expected.height));
  EXPECT_EQ(reader.imageFormat(), QImage::Format_Indexed8);
  EXPECT_EQ(buffer.pos(), 0) << "the head was consumed";
}

TEST_P(Examples, TheCommentIsTheConvertedComment) {
  const TBytes bytes = ReadFile(Path());
  qtl::TQtlFileHeader header;
  std::memcpy(&header, bytes.data(), sizeof header);
  char utf8[qtl::kMaxCommentUtf8Size];
  ASSERT_GT(qtl::CommentUtf8(header, utf8), 0u);
  const TRead read = ReadBytes(bytes);
  ASSERT_FALSE(read.image.isNull());
  EXPECT_EQ(read.image.text(QStringLiteral("Comment")).toStdString(), utf8);
  EXPECT_EQ(read.image.text(QStringLiteral("Description")).toStdString(), utf8);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Examples,
                         ::testing::Values("sprites.qtl", "sprites-raw.qtl", "yuuyake.qtl"),
                         [](const auto& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The picture is read where the device stands: sprites.qtl after 512 bytes.
TEST_F(QtPluginTest, ThePictureIsReadAtTheDevicesPosition) {
  QByteArray data = ByteArrayOf(Example("embedded-at-512.bin"));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  ASSERT_TRUE(buffer.seek(512));
  QImageReader reader(&buffer);
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(PictureOf(image), ExpectedPicture(Example("sprites.qtl")));
}

// --- Pictures of the writer ---------------------------------------------------------------

struct TShape {
  int32_t width;
  int32_t height;
  bool coded;
  int32_t headerSize;  // of the block header: below 128 the pixel data overlaps it
};

void PrintTo(const TShape& shape, std::ostream* out) {
  *out << shape.width << " x " << shape.height << (shape.coded ? " coded" : " raw")
       << ", block header " << shape.headerSize;
}

class Written : public QtPluginTest, public ::testing::WithParamInterface<TShape> {
 protected:
  TBytes Bytes() const {
    qtl::writer::TQtlPicture picture =
        qtl::writer::MakeTestPicture(GetParam().width, GetParam().height, GetParam().coded);
    picture.headerSize = GetParam().headerSize;
    return qtl::writer::WriteQtl(picture);
  }
};

TEST_P(Written, GiveWhatGetPictureGivesFromEveryDevice) {
  const TBytes bytes = Bytes();
  const TIndexedPicture expected = ExpectedPicture(bytes);
  ASSERT_GT(expected.width, 0);
  const TRead buffer = ReadBytes(bytes);
  ASSERT_FALSE(buffer.image.isNull()) << buffer.error;
  EXPECT_EQ(PictureOf(buffer.image), expected);

  TTempDir dir;
  const TRead file = ReadPath(dir.File("picture.qtl", bytes));
  ASSERT_FALSE(file.image.isNull()) << file.error;
  EXPECT_EQ(PictureOf(file.image), expected);

  TTrickleDevice pipe(bytes);
  QImageReader reader(&pipe, "qtl");
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(PictureOf(image), expected);
  EXPECT_TRUE(Logged().isEmpty()) << Logged().join(QStringLiteral("; ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Shapes, Written,
                         ::testing::Values(TShape{1, 1, false, 128}, TShape{3, 2, false, 128},
                                           TShape{3, 2, true, 128}, TShape{5, 3, true, 128},
                                           TShape{130, 70, false, 128}, TShape{130, 70, true, 128},
                                           TShape{257, 33, true, 128}, TShape{257, 33, false, 128},
                                           TShape{64, 16, true, 200}, TShape{64, 16, false, 300},
                                           TShape{64, 16, true, 100}, TShape{64, 16, false, 64}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height) +
                                  (info.param.coded ? "_coded" : "_raw") + "_header" +
                                  std::to_string(info.param.headerSize);
                         });

// --- The comment ------------------------------------------------------------------------

using Comment = QtPluginTest;

// QTL comments are in code page 932: the texts are UTF-8, with U+FFFD for
// each byte that is not valid there, and LF line breaks, as CommentUtf8 gives them.
TEST_F(Comment, IsTheTextOfCommentAndDescription) {
  struct {
    std::string stored;  // the bytes of the file's comment field
    const char* text;    // nullptr: no text at all
  } const cases[] = {
      {"Sprite sheet", "Sprite sheet"},
      {"\x97\x5b\x8f\xc4\x82\xaf\r\x83\x68\x83\x62\x83\x67", "夕焼け\nドット"},
      {"half-width \xb6\xc5", "half-width ｶﾅ"},
      {"ab\x81 cd", "ab\xEF\xBF\xBD cd"},
      {"end\x82", "end\xEF\xBF\xBD"},
      {"  ", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    qtl::writer::TQtlPicture picture = qtl::writer::MakeTestPicture(3, 2, true);
    picture.comment = c.stored;
    const TBytes bytes = qtl::writer::WriteQtl(picture);
    const TRead read = ReadBytes(bytes);
    ASSERT_FALSE(read.image.isNull());
    qtl::TQtlFileHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    char utf8[qtl::kMaxCommentUtf8Size];
    const size_t length = qtl::CommentUtf8(header, utf8);
    if (c.text == nullptr) {
      EXPECT_EQ(length, 0u);
      EXPECT_TRUE(read.image.textKeys().isEmpty())
          << read.image.textKeys().join(QStringLiteral(", ")).toStdString();
      continue;
    }
    EXPECT_STREQ(utf8, c.text);
    EXPECT_EQ(read.image.text(QStringLiteral("Comment")).toStdString(), c.text);
    EXPECT_EQ(read.image.text(QStringLiteral("Description")).toStdString(), c.text);
  }
}

// --- Which reader takes a file -----------------------------------------------------------

using CanRead = QtPluginTest;

// The head decides, not the name.
TEST_F(CanRead, TheHeadDecidesWhateverTheName) {
  TTempDir dir;
  const TBytes qtl = Example("yuuyake.qtl");
  const std::string qtlAsPng = dir.File("picture.png", qtl);
  QImageReader reader(QString::fromStdString(qtlAsPng));
  EXPECT_TRUE(reader.canRead());
  EXPECT_EQ(reader.format(), "qtl");
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(PictureOf(image), ExpectedPicture(qtl));

  const std::string pngAsQtl = dir.File("picture.qtl", Example("sunset.png"));
  QImageReader png(QString::fromStdString(pngAsQtl));
  EXPECT_TRUE(png.canRead());
  EXPECT_EQ(png.format(), "png");
  EXPECT_FALSE(png.read().isNull());
  EXPECT_TRUE(Logged().isEmpty()) << Logged().join(QStringLiteral("; ")).toStdString();
}

// A head the decoder would refuse is no QTL picture to canRead, and its size unknown.
TEST_F(CanRead, ABrokenHeadIsNotTaken) {
  TBytes wrongMagic = Example("sprites.qtl");
  wrongMagic[2] = 'X';
  TBytes widthZero = Example("sprites.qtl");
  PutLE32(widthZero, qtl::writer::kWidthOffset, 0);
  TBytes cut = Example("sprites.qtl");
  cut.resize(qtl::kHeaderAndPaletteSize - 1);
  for (const TBytes& bytes : {wrongMagic, widthZero, cut}) {
    QByteArray data = ByteArrayOf(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_FALSE(reader.canRead());
    QImageReader named(&buffer, "qtl");
    EXPECT_FALSE(named.canRead());
    EXPECT_FALSE(named.size().isValid());
    EXPECT_EQ(buffer.pos(), 0);
  }
  EXPECT_TRUE(Logged().isEmpty()) << Logged().join(QStringLiteral("; ")).toStdString();
}

// --- Files that do not open ------------------------------------------------------------

TBytes Prefix(TBytes bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

TBytes WithLE32(TBytes bytes, size_t offset, uint32_t value) {
  PutLE32(bytes, offset, value);
  return bytes;
}

// A coded picture of one colour, whose header then says it has one row: its
// only run is longer than the block.
TBytes RunPastTheEnd() {
  qtl::writer::TQtlPicture picture = qtl::writer::MakeTestPicture(16, 4, true);
  std::fill(picture.pixels.begin(), picture.pixels.end(), uint8_t{5});
  return WithLE32(qtl::writer::WriteQtl(picture), qtl::writer::kHeightOffset, 1);
}

struct TBadFile {
  const char* name;
  TBytes bytes;
  std::string message;
};

void PrintTo(const TBadFile& file, std::ostream* out) {
  *out << file.name << " (" << file.bytes.size() << " bytes)";
}

std::vector<TBadFile> TheBadFiles() {
  const TBytes coded = Example("sprites.qtl");
  const TBytes raw = Example("sprites-raw.qtl");
  TBytes notQtl = raw;
  notQtl[0] = 'B';
  notQtl[1] = 'M';
  return {
      {"empty", TBytes{}, kBrokenMessage},
      {"cut_in_the_magic", Prefix(coded, 2), kBrokenMessage},
      {"cut_in_the_header", Prefix(coded, 159), kBrokenMessage},
      {"cut_after_the_header", Prefix(coded, 160), kBrokenMessage},
      {"cut_in_the_palette", Prefix(coded, 1183), kBrokenMessage},
      {"cut_after_the_palette", Prefix(coded, 1184), kTruncatedMessage},
      {"cut_in_the_block_header", Prefix(raw, 1200), kTruncatedMessage},
      {"coded_cut", Prefix(coded, 1400), kTruncatedMessage},
      {"coded_cut_before_the_end", Prefix(coded, coded.size() - 1), kTruncatedMessage},
      {"raw_cut", Prefix(raw, 2000), kTruncatedMessage},
      {"raw_cut_before_the_end", Prefix(raw, raw.size() - 1), kTruncatedMessage},
      {"wrong_magic", notQtl, kBrokenMessage},
      {"text", TBytes(2000, 'x'), kBrokenMessage},
      {"width_0", WithLE32(coded, qtl::writer::kWidthOffset, 0), kBrokenMessage},
      {"height_0", WithLE32(coded, qtl::writer::kHeightOffset, 0), kBrokenMessage},
      {"height_negative", WithLE32(coded, qtl::writer::kHeightOffset, 0xFFFFFFFF), kBrokenMessage},
      {"color_mode_0", WithLE32(coded, qtl::writer::kColorModeOffset, 0), kBrokenMessage},
      {"huge",
       WithLE32(WithLE32(raw, qtl::writer::kWidthOffset, 65536), qtl::writer::kHeightOffset, 65536),
       "The picture is too large to open (65536 × 65536 pixels)."},
      {"data_size_negative", WithLE32(raw, qtl::writer::kDataSizeOffset, 0xFFFFFFFF),
       kBrokenMessage},
      {"data_size_too_large", WithLE32(raw, qtl::writer::kDataSizeOffset, 64 * 16 + 1),
       kBrokenMessage},
      {"run_past_the_end", RunPastTheEnd(), kBrokenMessage},
  };
}

class BadFile : public QtPluginTest, public ::testing::WithParamInterface<TBadFile> {};

// Named as QTL, the picture reaches the module, which refuses it with its
// reason, from a buffer, a file and a sequential device alike.
TEST_P(BadFile, IsRefusedWithItsReason) {
  const QStringList reason{QString::fromStdString(GetParam().message)};
  const TRead read = ReadBytes(GetParam().bytes);
  EXPECT_TRUE(read.image.isNull());
  EXPECT_EQ(read.error, QImageReader::InvalidDataError);
  EXPECT_EQ(Logged(), reason);

  Logged().clear();
  TTempDir dir;
  QImageReader file(QString::fromStdString(dir.File("bad.qtl", GetParam().bytes)), "qtl");
  EXPECT_TRUE(file.read().isNull());
  EXPECT_EQ(file.error(), QImageReader::InvalidDataError);
  EXPECT_EQ(Logged(), reason);

  Logged().clear();
  TTrickleDevice pipe(GetParam().bytes);
  QImageReader piped(&pipe, "qtl");
  EXPECT_TRUE(piped.read().isNull());
  EXPECT_EQ(piped.error(), QImageReader::InvalidDataError);
  EXPECT_EQ(Logged(), reason);
}

INSTANTIATE_TEST_SUITE_P(Files, BadFile, ::testing::ValuesIn(TheBadFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every prefix of a raw and of a coded picture is refused, with the reason of
// its length, from a buffer and from a sequential device.
TEST_F(QtPluginTest, EveryTruncationIsRefused) {
  for (const char* name : {"sprites.qtl", "sprites-raw.qtl"}) {
    const TBytes bytes = Example(name);
    for (size_t length = 0; length < bytes.size(); ++length) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
      Logged().clear();
      const TRead read = ReadBytes(Prefix(bytes, length));
      ASSERT_TRUE(read.image.isNull());
      ASSERT_EQ(read.error, QImageReader::InvalidDataError);
      ASSERT_EQ(Logged(),
                QStringList{QString::fromLatin1(
                    length < qtl::kHeaderAndPaletteSize ? kBrokenMessage : kTruncatedMessage)});
    }
  }
}

// --- The memory limits ------------------------------------------------------------------

// A file of the head alone, whose header gives the size.
TBytes HeadWithSize(uint32_t width, uint32_t height) {
  return Prefix(WithLE32(WithLE32(Example("sprites-raw.qtl"), qtl::writer::kWidthOffset, width),
                         qtl::writer::kHeightOffset, height),
                qtl::kHeaderAndPaletteSize);
}

std::string TooLarge(uint32_t width, uint32_t height) {
  return "The picture is too large to open (" + std::to_string(width) + " × " +
         std::to_string(height) + " pixels).";
}

struct TLimitCase {
  uint32_t width;
  uint32_t height;
  bool refused;  // for its size; otherwise the decoder finds the pixel data missing
};

class Limits : public QtPluginTest {
 protected:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  void SetUp() override {
    QtPluginTest::SetUp();
    limit_ = QImageReader::allocationLimit();
  }
  void TearDown() override {
    QImageReader::setAllocationLimit(limit_);
  }
  int limit_ = 0;
#endif

  // A refused picture is refused before the rest of the device is read, as
  // before its image is allocated.
  static void Check(const std::vector<TLimitCase>& cases) {
    for (const TLimitCase& c : cases) {
      SCOPED_TRACE(std::to_string(c.width) + " × " + std::to_string(c.height));
      Logged().clear();
      const TRead read = ReadBytes(HeadWithSize(c.width, c.height));
      EXPECT_TRUE(read.image.isNull());
      EXPECT_EQ(read.error, QImageReader::InvalidDataError);
      EXPECT_EQ(Logged(), QStringList{QString::fromStdString(c.refused ? TooLarge(c.width, c.height)
                                                                       : kTruncatedMessage)});
      if (c.refused) {
        EXPECT_EQ(read.position, 0);
      }
    }
  }
};

// The image's bytes, its rows 32-bit aligned, stay below 1 GiB in every Qt
// (in Qt 6, without an allocation limit of the reader's).
TEST_F(Limits, TheImageStaysBelowAGibibyte) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  QImageReader::setAllocationLimit(0);
#endif
  Check({
      {16384, 65536, true},        // exactly 1 GiB
      {16381, 65536, true},        // rows of 16384 bytes
      {65535, 32768, true},        // past 2^31 bytes
      {16384, 65535, false},       // 16 KiB below it
      {1, (1u << 28) - 1, false},  // 4 bytes a row
      {1, 1u << 28, true},
  });
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// Qt 6's allocation limit, in MiB, as QImageIOHandler::allocateImage applies
// it: to 4 bytes a pixel, refused past the limit.
TEST_F(Limits, TheReadersAllocationLimitIsHonoured) {
  QImageReader::setAllocationLimit(1);
  Check({
      {512, 512, false},  // exactly 1 MiB
      {512, 513, true},
      {3, 87381, false},  // 12 bytes below
      {3, 87382, true},   // 8 bytes past
      {1024, 1024, true},
  });
  QImageReader::setAllocationLimit(256);  // Qt's default
  Check({{8192, 8192, false}, {8192, 8193, true}, {16384, 16384, true}});
}
#endif

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Headless, with this build's module for this Qt as the only QTL reader.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication application(argc, argv);
  QCoreApplication::addLibraryPath(QStringLiteral(QTL_QT_PLUGIN_PATH));
  PreviousHandler() = qInstallMessageHandler(CollectMessage);
  return RUN_ALL_TESTS();
}
