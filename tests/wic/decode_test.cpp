// The codec as applications use it: every way of handing a picture to WIC,
// compared pixel for pixel with GetPicture of the plug-in for the same file;
// the frame in pieces; the conversion to 32bppBGRA; broken files; files of
// other formats.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "forwarding_stream.h"
#include "tests/common/generated_pictures.h"
#include "tests/common/picture_model.h"
#include "wic_client.h"
#include "writer/qtl_writer.h"

// After windows.h, which wic_client.h brings in.
#include <psapi.h>

namespace qtltest {
namespace {

using qtl::writer::TQtlPicture;

// A missing file is not reported here: the stream then yields nothing and the result is empty.
// Callers have to notice it themselves, by testing for empty bytes or by asserting that the
// plug-in could decode them.
TBytes ReadExample(const std::string& name) {
  std::ifstream in(std::string(QTL_EXAMPLES_DIR) + "/" + name, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fixture picture whose palette's fourth bytes are not zero (they are no alpha).
TBytes Fixture(int32_t width, int32_t height, bool coded, int32_t headerSize = 128) {
  TQtlPicture picture = qtl::writer::MakeTestPicture(width, height, coded);
  // Entry i gets i as its fourth byte, so the values run from 0 to 255. A decoder that took them
  // for alpha would make entry 0 fully transparent and entry 128 about half so, and the colour
  // comparisons would show it.
  for (size_t i = 0; i < 256; ++i) picture.palette[i * 4 + 3] = static_cast<uint8_t>(i);
  // The block header's length is stored in the file, and pixel data follows it. Lengths other than
  // the default 128 (GoodFiles uses 100 and 200) catch a decoder that takes the length for granted
  // and so starts reading pixels at the wrong byte.
  picture.headerSize = headerSize;
  return qtl::writer::WriteQtl(picture);
}

// Works on its own copy, so the caller's picture stays whole and can be cut again. The size has to
// be below the picture's own: resize would otherwise append zero bytes instead of cutting.
TBytes Cut(TBytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

struct TNamedFile {
  std::string name;
  TBytes bytes;
};

// Pairs raw with coded pictures and favours odd sizes such as 13 x 7 and 37 x 21, where a mix-up
// between the visible width and the length of a stored row shifts the pixels. The names go into
// the failure messages, as the loops run through all of the files in one test.
std::vector<TNamedFile> GoodFiles() {
  std::vector<TNamedFile> files;
  for (const char* example : {"sprites.qtl", "sprites-raw.qtl", "yuuyake.qtl"}) {
    files.push_back({example, ReadExample(example)});
  }
  files.push_back({"raw 1 x 1", Fixture(1, 1, false)});
  files.push_back({"coded 3 x 2", Fixture(3, 2, true)});
  files.push_back({"raw 13 x 7", Fixture(13, 7, false)});
  files.push_back({"coded 37 x 21", Fixture(37, 21, true)});
  files.push_back({"coded 64 x 32", Fixture(64, 32, true)});
  files.push_back({"raw 300 x 200", Fixture(300, 200, false)});
  files.push_back({"coded, block header of 200 bytes", Fixture(9, 3, true, 200)});
  files.push_back({"raw, block header of 100 bytes", Fixture(6, 5, false, 100)});
  return files;
}

// --- The good files ------------------------------------------------------------------

class WicDecodeTest : public WicTest {};

TEST_F(WicDecodeTest, EverySourceGivesWhatGetPictureGives) {
  for (const TNamedFile& file : GoodFiles()) {
    // An example that could not be read comes back empty. Stopping here names that file, rather
    // than letting it show up as a decoding failure.
    ASSERT_FALSE(file.bytes.empty()) << file.name;
    const TPluginDecode expected = DecodeWithPlugin(plugin_, file.bytes);
    // The plug-in is the reference, so its own success has to be settled first. Otherwise two
    // failures with equally empty pictures could pass for agreement.
    ASSERT_EQ(expected.result, 0) << file.name;
    // Written once per picture and kept until the inner loop ends, because the file has to exist
    // for as long as a decoder may read from it.
    TTempFile temp(file.bytes, "wic");
    ASSERT_TRUE(temp.Written());
    for (TWicSource source :
         {TWicSource::FileName, TWicSource::FileStream, TWicSource::MemoryStream}) {
      SCOPED_TRACE(file.name + ", " + SourceName(source));
      const TWicDecode decoded = DecodeWithWic(factory_.Get(), source, file.bytes, temp.Path());
      // The results are checked in the order the stages run: decoder, frame, pixels. A later one
      // means nothing once an earlier one has failed, hence the asserts; the container is checked
      // with an expectation, so a wrong GUID still lets the pixels be compared.
      ASSERT_HRESULT_SUCCEEDED(decoded.created);
      EXPECT_TRUE(IsEqualGUID(decoded.container, qtl::wic::kContainerFormatQtl));
      ASSERT_HRESULT_SUCCEEDED(decoded.frame);
      ASSERT_HRESULT_SUCCEEDED(decoded.pixels);
      EXPECT_EQ(decoded.picture, expected.picture);
    }
  }
}

// The frame's rectangles, in tiles of odd sizes and strides wider than the
// tile, put together again.
TEST_F(WicDecodeTest, PiecesMakeTheWhole) {
  // An example file is used instead of a fixture, and its size is taken from the plug-in's answer
  // below, so the tile loops make no assumption about its dimensions.
  const TBytes file = ReadExample("yuuyake.qtl");
  const TPluginDecode expected = DecodeWithPlugin(plugin_, file);
  ASSERT_EQ(expected.result, 0);
  const UINT width = expected.picture.width;
  const UINT height = expected.picture.height;
  TTempFile temp(file, "pieces");
  TCom<IWICBitmapDecoder> decoder;
  ASSERT_HRESULT_SUCCEEDED(
      factory_->CreateDecoderFromFilename(Wide(temp.Path()).c_str(), nullptr, GENERIC_READ,
                                          WICDecodeMetadataCacheOnLoad, decoder.Out()));
  TCom<IWICBitmapFrameDecode> frame;
  ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.Out()));
  // Each entry is tile width, tile height and the bytes by which the stride exceeds the tile. The
  // last two are a full row at a time, with 3 spare bytes, and a full column at a time with a
  // stride of 1, the two extremes of shape.
  for (const auto& [tileWidth, tileHeight, extraStride] : std::vector<std::tuple<INT, INT, UINT>>{
           {1, 1, 0}, {5, 3, 7}, {7, 1, 1}, {16, 16, 0}, {INT(width), 1, 3}, {1, INT(height), 0}}) {
    SCOPED_TRACE("tiles of " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight));
    // Filled with 0xEE, so that a part no tile reached differs from the expected pixels wherever
    // the picture does not happen to hold that index.
    TBytes whole(size_t{width} * height, 0xEE);
    for (INT y = 0; y < INT(height); y += tileHeight) {
      for (INT x = 0; x < INT(width); x += tileWidth) {
        // Tiles at the right and bottom edges are clipped, because CopyPixels refuses a rectangle
        // that leaves the frame. With a width of 13 and tiles of 5, the columns would be 5, 5 and
        // 3 wide.
        const WICRect rect = {x, y, std::min(tileWidth, INT(width) - x),
                              std::min(tileHeight, INT(height) - y)};
        const UINT stride = UINT(rect.Width) + extraStride;
        // Exactly as large as the rectangle needs: the last row without its tail.
        TBytes tile(size_t{stride} * UINT(rect.Height - 1) + UINT(rect.Width), 0xEE);
        ASSERT_HRESULT_SUCCEEDED(
            frame->CopyPixels(&rect, stride, static_cast<UINT>(tile.size()), tile.data()));
        // Takes rect.Width bytes from each row and leaves the spare ones behind. The source
        // advances by the tile's stride and the target by the frame's width, since `whole` is
        // packed without gaps.
        for (INT row = 0; row < rect.Height; ++row) {
          std::memcpy(&whole[size_t(y + row) * width + size_t(x)], &tile[size_t(row) * stride],
                      size_t(rect.Width));
        }
      }
    }
    EXPECT_EQ(whole, expected.picture.pixels);
  }
  // An empty rectangle copies nothing and succeeds.
  const WICRect empty = {2, 2, 0, 0};
  uint8_t untouched = 0xEE;
  EXPECT_HRESULT_SUCCEEDED(frame->CopyPixels(&empty, 0, 1, &untouched));
  EXPECT_EQ(untouched, 0xEE);
}

TEST_F(WicDecodeTest, CopyPixelsRefusesWhatDoesNotFit) {
  TBytes memory = Fixture(13, 7, true);
  TCom<IWICStream> stream;
  TCom<IWICBitmapDecoder> decoder;
  ASSERT_HRESULT_SUCCEEDED(DecoderFromMemory(factory_.Get(), memory, stream, decoder));
  TCom<IWICBitmapFrameDecode> frame;
  ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.Out()));
  // One call of CopyPixels and its answer. `bufferSize` is what the call claims, not the memory
  // really there: the loop hands over 1000 bytes each time, so claims that are too small or too
  // large can be tried without harm to the test.
  struct TCase {
    const char* name;
    WICRect rect;
    UINT stride;
    UINT bufferSize;
    bool nullBuffer;
    HRESULT expected;
  };
  // Each refused case breaks one rule and keeps the others. At a stride of 20 the 7 rows need 20 *
  // 6 + 13 = 133 bytes, so 132 is one short. In the last case 1 + 0x7FFFFFFF overflows a signed
  // 32-bit sum to a negative number, which a plain comparison with the width of 13 would accept;
  // stride and size are huge so that the range check has to refuse it.
  const TCase cases[] = {
      {"the whole frame, exactly", {0, 0, 13, 7}, 13, 91, false, S_OK},
      {"the last row without its tail", {0, 0, 13, 7}, 20, 20 * 6 + 13, false, S_OK},
      {"one byte short", {0, 0, 13, 7}, 20, 20 * 6 + 12, false, WINCODEC_ERR_INSUFFICIENTBUFFER},
      {"no buffer at all", {0, 0, 13, 7}, 13, 91, true, E_INVALIDARG},
      {"a stride below the width", {0, 0, 13, 7}, 12, 1000, false, E_INVALIDARG},
      {"past the right edge", {1, 0, 13, 7}, 13, 1000, false, E_INVALIDARG},
      {"past the bottom edge", {0, 5, 13, 3}, 13, 1000, false, E_INVALIDARG},
      {"left of the frame", {-1, 0, 2, 2}, 13, 1000, false, E_INVALIDARG},
      {"above the frame", {0, -1, 2, 2}, 13, 1000, false, E_INVALIDARG},
      {"a negative width", {3, 3, -1, 2}, 13, 1000, false, E_INVALIDARG},
      {"a negative height", {3, 3, 2, -1}, 13, 1000, false, E_INVALIDARG},
      {"a width that wraps round",
       {1, 0, 0x7FFFFFFF, 1},
       0xFFFFFFFF,
       0xFFFFFFFF,
       false,
       E_INVALIDARG},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBytes buffer(1000, 0xEE);
    EXPECT_EQ(
        frame->CopyPixels(&c.rect, c.stride, c.bufferSize, c.nullBuffer ? nullptr : buffer.data()),
        c.expected);
    // A refusal has to come before the first byte is written. The comparison covers all 1000
    // bytes, so a write past the claimed size shows up as well.
    if (FAILED(c.expected)) {
      EXPECT_EQ(buffer, TBytes(1000, 0xEE)) << "written on failure";
    }
  }
  // A null rectangle is the whole frame.
  TBytes buffer(91);
  // The same limits hold without a rectangle: 13 * 7 = 91 bytes are needed, so 90 is refused and
  // 91 is accepted.
  EXPECT_EQ(frame->CopyPixels(nullptr, 13, 90, buffer.data()), WINCODEC_ERR_INSUFFICIENTBUFFER);
  EXPECT_EQ(frame->CopyPixels(nullptr, 13, 91, buffer.data()), S_OK);
}

// WIC's own converter takes the frame's palette: the colours arrive opaque,
// whatever the stored entries' fourth bytes were.
TEST_F(WicDecodeTest, ConvertsTo32bppBgra) {
  for (const TNamedFile& file : GoodFiles()) {
    SCOPED_TRACE(file.name);
    const TPluginDecode expected = DecodeWithPlugin(plugin_, file.bytes);
    ASSERT_EQ(expected.result, 0);
    // A copy the stream can read from. It is declared before the stream, the decoder and the
    // frame, and so is destroyed after them; keep that order, as the stream does not own these
    // bytes.
    TBytes memory = file.bytes;
    TCom<IWICStream> stream;
    TCom<IWICBitmapDecoder> decoder;
    ASSERT_HRESULT_SUCCEEDED(DecoderFromMemory(factory_.Get(), memory, stream, decoder));
    TCom<IWICBitmapFrameDecode> frame;
    ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.Out()));
    TCom<IWICBitmapSource> converted;
    ASSERT_HRESULT_SUCCEEDED(
        WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.Get(), converted.Out()));
    const TWicPicture& p = expected.picture;
    std::vector<WICColor> bgra(size_t{p.width} * p.height);
    // A converted pixel takes 4 bytes, so the stride is four times the width: 52 bytes for the
    // picture 13 pixels wide.
    ASSERT_HRESULT_SUCCEEDED(converted->CopyPixels(nullptr, p.width * 4, UINT(bgra.size() * 4),
                                                   reinterpret_cast<BYTE*>(bgra.data())));
    std::vector<WICColor> wanted;
    // Builds the expected picture by looking up each index in the plug-in's palette. A WICColor is
    // 0xAARRGGBB, which lies in little-endian memory as blue, green, red, alpha, the byte order of
    // 32bppBGRA, so the two vectors can be compared directly.
    for (uint8_t index : p.pixels) wanted.push_back(p.colours[index]);
    EXPECT_EQ(bgra, wanted);
  }
}

// --- What the decoder says of itself ------------------------------------------------------

TEST_F(WicDecodeTest, DecoderAndFrameDescribeThePicture) {
  TBytes memory = Fixture(37, 21, true);
  const TPluginDecode expected = DecodeWithPlugin(plugin_, memory);
  TCom<IWICStream> stream;
  TCom<IWICBitmapDecoder> decoder;
  ASSERT_HRESULT_SUCCEEDED(DecoderFromMemory(factory_.Get(), memory, stream, decoder));

  UINT frames = 0;
  EXPECT_HRESULT_SUCCEEDED(decoder->GetFrameCount(&frames));
  EXPECT_EQ(frames, 1u);
  TCom<IWICBitmapFrameDecode> missing;
  // The index counts from 0, so 1 is the first one past the single frame. The out pointer has to
  // stay null on this failure, as a caller may release whatever it finds there.
  EXPECT_EQ(decoder->GetFrame(1, missing.Out()), WINCODEC_ERR_FRAMEMISSING);
  EXPECT_EQ(missing.Get(), nullptr);

  // The palette of the decoder is the frame's.
  TCom<IWICPalette> palette;
  ASSERT_HRESULT_SUCCEEDED(factory_->CreatePalette(palette.Out()));
  ASSERT_HRESULT_SUCCEEDED(decoder->CopyPalette(palette.Get()));
  // Room for the full palette of 256 entries. The count is checked apart from the colours, because
  // a shorter palette would leave the rest of this vector at zero.
  std::vector<WICColor> colours(256);
  UINT count = 0;
  ASSERT_HRESULT_SUCCEEDED(palette->GetColors(256, colours.data(), &count));
  EXPECT_EQ(count, 256u);
  EXPECT_EQ(colours, expected.picture.colours);

  TCom<IWICBitmapDecoderInfo> info;
  ASSERT_HRESULT_SUCCEEDED(decoder->GetDecoderInfo(info.Out()));
  CLSID clsid{};
  EXPECT_HRESULT_SUCCEEDED(info->GetCLSID(&clsid));
  EXPECT_TRUE(IsEqualCLSID(clsid, qtl::wic::kDecoderClsid));
  GUID container{};
  EXPECT_HRESULT_SUCCEEDED(info->GetContainerFormat(&container));
  EXPECT_TRUE(IsEqualGUID(container, qtl::wic::kContainerFormatQtl));
  // The buffer is shared by the three text queries below, so each string has to be compared before
  // the next call overwrites it.
  wchar_t text[64] = {};
  UINT length = 0;
  EXPECT_HRESULT_SUCCEEDED(info->GetFileExtensions(64, text, &length));
  EXPECT_STREQ(text, L".qtl");
  EXPECT_HRESULT_SUCCEEDED(info->GetMimeTypes(64, text, &length));
  EXPECT_STREQ(text, L"image/x-qtl");
  EXPECT_HRESULT_SUCCEEDED(info->GetFriendlyName(64, text, &length));
  EXPECT_STREQ(text, L"Q-Tessel Image Decoder");

  TCom<IWICBitmapFrameDecode> frame;
  ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.Out()));
  WICPixelFormatGUID format{};
  EXPECT_HRESULT_SUCCEEDED(frame->GetPixelFormat(&format));
  EXPECT_TRUE(IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed));
  double dpiX = 0, dpiY = 0;
  EXPECT_HRESULT_SUCCEEDED(frame->GetResolution(&dpiX, &dpiY));
  EXPECT_EQ(dpiX, 96.0);
  EXPECT_EQ(dpiY, 96.0);

  // What the codec does not have.
  TCom<IWICMetadataQueryReader> reader;
  TCom<IWICBitmapSource> source;
  // Starts at 99 so that the check for 0 further down proves that the call set the count even
  // though it returned an error.
  UINT contexts = 99;
  EXPECT_EQ(decoder->GetMetadataQueryReader(reader.Out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
  EXPECT_EQ(decoder->GetPreview(source.Out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
  EXPECT_EQ(decoder->GetThumbnail(source.Out()), WINCODEC_ERR_CODECNOTHUMBNAIL);
  EXPECT_EQ(decoder->GetColorContexts(0, nullptr, &contexts), WINCODEC_ERR_UNSUPPORTEDOPERATION);
  EXPECT_EQ(contexts, 0u);
  EXPECT_EQ(frame->GetMetadataQueryReader(reader.Out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
  EXPECT_EQ(frame->GetThumbnail(source.Out()), WINCODEC_ERR_CODECNOTHUMBNAIL);
  EXPECT_EQ(frame->GetColorContexts(0, nullptr, &contexts), WINCODEC_ERR_UNSUPPORTEDOPERATION);
  EXPECT_EQ(reader.Get(), nullptr);
  EXPECT_EQ(source.Get(), nullptr);
}

// QueryCapability reads the header wherever the stream is, and puts it back.
TEST_F(WicDecodeTest, QueryCapabilityAnswersFromTheHeader) {
  // One decoder serves all the cases and is never initialized. That works because asking for the
  // capability does not use up the single Initialize a decoder allows.
  TCom<IWICBitmapDecoder> decoder;
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(qtl::wic::kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IWICBitmapDecoder, decoder.OutVoid()));
  TBytes wrongMagic = Fixture(4, 2, false);
  // Changes just the last of the three magic bytes, so a decoder that compared fewer of them would
  // wrongly accept the picture.
  wrongMagic[2] = 'X';
  TBytes noWidth = Fixture(4, 2, false);
  qtl::writer::PutLE32(noWidth, qtl::writer::kWidthOffset, 0);
  // The picture cut to 1190 bytes still counts as decodable: the head and palette take the first
  // 1184, and the answer does not depend on the pixel data. That such a file fails later, in
  // CopyPixels, is covered by the broken files.
  const struct {
    const char* name;
    TBytes bytes;
    DWORD expected;
  } cases[] = {
      {"a QTL picture", Fixture(4, 2, true), WICBitmapDecoderCapabilityCanDecodeAllImages},
      {"a QTL picture cut after its palette", Cut(Fixture(4, 2, true), 1190),
       WICBitmapDecoderCapabilityCanDecodeAllImages},
      {"another magic", wrongMagic, 0},
      {"a width of 0", noWidth, 0},
      {"only the magic", TBytes{'Q', 'T', 'L'}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBytes memory = c.bytes;
    TCom<IWICStream> stream;
    ASSERT_HRESULT_SUCCEEDED(MemoryStream(factory_.Get(), memory, stream));
    LARGE_INTEGER two;
    // Position 2 lies inside the magic, where no picture starts, so a right answer means that the
    // decoder went back to the start of the stream by itself.
    two.QuadPart = 2;
    ASSERT_HRESULT_SUCCEEDED(stream->Seek(two, STREAM_SEEK_SET, nullptr));
    // Neither of the expected answers, so an untouched value cannot pass for the 0 of a refused
    // picture.
    DWORD capability = 0xFFFF;
    EXPECT_HRESULT_SUCCEEDED(decoder->QueryCapability(stream.Get(), &capability));
    EXPECT_EQ(capability, c.expected);
    LARGE_INTEGER none;
    none.QuadPart = 0;
    ULARGE_INTEGER position;
    // A move of 0 bytes from the current position changes nothing and reports where the stream
    // stands.
    ASSERT_HRESULT_SUCCEEDED(stream->Seek(none, STREAM_SEEK_CUR, &position));
    EXPECT_EQ(position.QuadPart, 2u);
  }
}

// A decoder before Initialize, and Initialize twice; a stream that does not
// start at the picture's start (as the factory hands it over after matching).
TEST_F(WicDecodeTest, InitializeOnceFromTheStart) {
  TCom<IWICBitmapDecoder> decoder;
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(qtl::wic::kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IWICBitmapDecoder, decoder.OutVoid()));
  TCom<IWICBitmapFrameDecode> frame;
  UINT count = 0;
  EXPECT_EQ(decoder->GetFrame(0, frame.Out()), WINCODEC_ERR_NOTINITIALIZED);
  EXPECT_EQ(decoder->GetFrameCount(&count), WINCODEC_ERR_NOTINITIALIZED);
  // A refused null stream does not count as the one allowed Initialize: the same decoder accepts a
  // real stream further down.
  EXPECT_EQ(decoder->Initialize(nullptr, WICDecodeMetadataCacheOnDemand), E_INVALIDARG);

  TBytes memory = Fixture(13, 7, true);
  const TPluginDecode expected = DecodeWithPlugin(plugin_, memory);
  TCom<IWICStream> stream;
  ASSERT_HRESULT_SUCCEEDED(MemoryStream(factory_.Get(), memory, stream));
  LARGE_INTEGER three;
  three.QuadPart = 3;
  // Just after the three bytes of the magic, where a reader that matched them and did not go back
  // would leave the stream.
  ASSERT_HRESULT_SUCCEEDED(stream->Seek(three, STREAM_SEEK_SET, nullptr));
  ASSERT_HRESULT_SUCCEEDED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand));
  // The second call is refused although the stream is a good one, and it must not disturb the
  // decoder: the frame read afterwards still has to match the plug-in's.
  EXPECT_EQ(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand),
            WINCODEC_ERR_WRONGSTATE);
  TWicDecode decoded;
  ReadFrame(decoder.Get(), decoded);
  ASSERT_HRESULT_SUCCEEDED(decoded.pixels);
  EXPECT_EQ(decoded.picture, expected.picture);
}

// A picture whose bytes read from just after its magic make a head too: a
// comment that begins with the magic, and a reserved byte set.
TBytes HeadAlsoAfterItsMagic() {
  TBytes bytes = Fixture(640, 480, true);
  // The copy of the magic starts at byte 3, so a reader that begins there finds "QTL" where it
  // expects it.
  for (size_t i = 0; i < 3; ++i) bytes[3 + i] = "QTL"[i];
  // Read from 3 bytes further on, the colour mode starts at the real field's top byte, and this
  // byte comes second. Setting it to 1 keeps that shifted value from being 0, which the decoder
  // refuses as a colour mode.
  bytes[148] = 1;  // the first byte after the colour mode
  return bytes;
}

// A stream that holds a picture after other data (another picture, or bytes
// of no picture), handed over positioned at it: that picture is the one read,
// and QueryCapability answers from there. Positioned within the head and
// palette of a picture at the stream's start (where a factory leaves it after
// matching the magic), or where no picture starts, the stream is read from its
// start.
TEST_F(WicDecodeTest, APictureWhereTheStreamIsPositioned) {
  const TBytes first = Fixture(4, 2, true);
  const TBytes second = Fixture(13, 7, true);
  const TBytes trap = HeadAlsoAfterItsMagic();
  // Takes the first part by value and returns it with the filler and the second picture appended.
  // The filler is the magic's first letter, so a check of one byte would be misled by it.
  const auto join = [](TBytes before, size_t fill, const TBytes& after) {
    before.insert(before.end(), fill, 0x51);  // 'Q's, not a picture
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  const TBytes twoPictures = join(first, 61, second);
  const TBytes afterOther = join({}, 200, second);
  // Beyond the head and palette of the first picture, which end at byte 1184. A position before
  // that point would count as belonging to the first picture.
  const size_t atSecond = first.size() + 61;
  // The entries refer to the vectors above without copying them, so those have to outlive the
  // table. `picture` names the one whose pixels are expected, which for positions where no picture
  // starts is the one at the start of the stream.
  const struct {
    const char* name;
    const TBytes& memory;
    size_t position;
    const TBytes* picture;  // null: none is found
  } cases[] = {
      {"at the second of two pictures", twoPictures, atSecond, &second},
      {"inside the second picture", twoPictures, atSecond + 1, &first},
      {"between the two", twoPictures, atSecond - 5, &first},
      {"at a picture after other bytes", afterOther, 200, &second},
      {"among the other bytes", afterOther, 5, nullptr},
      {"after the magic of a picture whose head reads from there too", trap, 3, &trap},
  };
  // A decoder, and a stream over `memory` positioned at `at`.
  const auto open = [this](TBytes& memory, size_t at, TCom<IWICStream>& stream,
                           TCom<IWICBitmapDecoder>& decoder) {
    ASSERT_HRESULT_SUCCEEDED(MemoryStream(factory_.Get(), memory, stream));
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(at);
    ASSERT_HRESULT_SUCCEEDED(stream->Seek(position, STREAM_SEEK_SET, nullptr));
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(qtl::wic::kDecoderClsid, nullptr,
                                              CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                                              decoder.OutVoid()));
  };
  {
    // That picture's bytes from just after its magic pass for a head.
    TBytes shifted(trap.begin() + 3, trap.end());
    TCom<IWICStream> stream;
    TCom<IWICBitmapDecoder> decoder;
    open(shifted, 0, stream, decoder);
    ASSERT_FALSE(HasFatalFailure());
    DWORD capability = 0;
    ASSERT_HRESULT_SUCCEEDED(decoder->QueryCapability(stream.Get(), &capability));
    // Guards the last case of the table: if the shifted bytes were no valid head, that case would
    // pass without showing that the picture at the start is preferred.
    ASSERT_EQ(capability, WICBitmapDecoderCapabilityCanDecodeAllImages);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied because `open` takes bytes it may hand to a stream as writable memory, while the
    // table holds them as const.
    TBytes memory = c.memory;
    TCom<IWICStream> stream;
    TCom<IWICBitmapDecoder> decoder;
    open(memory, c.position, stream, decoder);
    ASSERT_FALSE(HasFatalFailure());
    DWORD capability = 0xFFFF;
    EXPECT_HRESULT_SUCCEEDED(decoder->QueryCapability(stream.Get(), &capability));
    // At position 5 there is no picture, and none at the stream's start either, which is filler
    // too. With nothing to fall back on, both calls have to say no: a capability of 0 and a bad
    // header.
    if (c.picture == nullptr) {
      EXPECT_EQ(capability, 0u);
      EXPECT_EQ(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand),
                WINCODEC_ERR_BADHEADER);
      continue;
    }
    EXPECT_EQ(capability, WICBitmapDecoderCapabilityCanDecodeAllImages);
    ASSERT_HRESULT_SUCCEEDED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand));
    TWicDecode decoded;
    ReadFrame(decoder.Get(), decoded);
    ASSERT_HRESULT_SUCCEEDED(decoded.pixels);
    EXPECT_EQ(decoded.picture, DecodeWithPlugin(plugin_, *c.picture).picture);
  }
}

// --- Broken files and other formats ----------------------------------------------------------

struct TBrokenCase {
  const char* name;
  TBytes bytes;
  int getPicture;      // what the plug-in says of the same file
  HRESULT initialize;  // our decoder's Initialize
  HRESULT copyPixels;  // the first CopyPixels, after a successful Initialize
};

// Overwrites four bytes, lowest first, in a copy. The offset and the three bytes after it have to
// lie inside the picture.
TBytes Patched(TBytes bytes, size_t offset, uint32_t value) {
  qtl::writer::PutLE32(bytes, offset, value);
  return bytes;
}

// A coded picture whose first run reaches past the end.
TBytes RunPastTheEnd() {
  TBytes bytes = Fixture(4, 2, true);
  // Drops the pixel data and keeps what precedes it, so the file still declares a picture of 4 x 2
  // that the new run overshoots.
  bytes.resize(qtl::writer::kPixelDataOffset);
  for (uint8_t b : {7, 7, 9}) bytes.push_back(b);
  return bytes;
}

std::vector<TBrokenCase> BrokenCases() {
  const TBytes raw = Fixture(13, 7, false);
  const TBytes coded = Fixture(13, 7, true);
  using namespace qtl::writer;
  return {
      {"only the magic", TBytes{'Q', 'T', 'L'}, 3, WINCODEC_ERR_BADHEADER, S_OK},
      {"cut inside the palette", Cut(raw, 1000), 3, WINCODEC_ERR_BADHEADER, S_OK},
      {"a width of 0", Patched(raw, kWidthOffset, 0), 3, WINCODEC_ERR_BADHEADER, S_OK},
      {"a height of -1", Patched(raw, kHeightOffset, 0xFFFFFFFF), 3, WINCODEC_ERR_BADHEADER, S_OK},
      {"a colour mode of 0", Patched(raw, kColorModeOffset, 0), 3, WINCODEC_ERR_BADHEADER, S_OK},
      {"65536 x 65536 pixels", Patched(Patched(raw, kWidthOffset, 65536), kHeightOffset, 65536), 3,
       WINCODEC_ERR_BADHEADER, S_OK},
      {"cut inside the block header", Cut(raw, 1200), 6, S_OK, WINCODEC_ERR_STREAMREAD},
      {"raw rows cut short", Cut(raw, raw.size() - 1), 6, S_OK, WINCODEC_ERR_STREAMREAD},
      {"coded data cut short", Cut(coded, coded.size() - 1), 6, S_OK, WINCODEC_ERR_STREAMREAD},
      {"a data size of -1", Patched(raw, kDataSizeOffset, 0xFFFFFFFF), 3, S_OK,
       WINCODEC_ERR_BADIMAGE},
      {"a data size past the pixel block", Patched(raw, kDataSizeOffset, 16 * 7 + 1), 3, S_OK,
       WINCODEC_ERR_BADIMAGE},
      {"a run past the end", RunPastTheEnd(), 3, S_OK, WINCODEC_ERR_BADIMAGE},
      {"a block header that skips past the end", Patched(raw, kHeaderSizeOffset, 0x10000000), 6,
       S_OK, WINCODEC_ERR_STREAMREAD},
      // HeaderSize - 128 in 32 bits: both move forward past 2^31 - 1.
      {"a block header of 0x7FFFFFFF bytes", Patched(raw, kHeaderSizeOffset, 0x7FFFFFFF), 6, S_OK,
       WINCODEC_ERR_STREAMREAD},
      {"a block header of 0x80000000 bytes", Patched(raw, kHeaderSizeOffset, 0x80000000), 6, S_OK,
       WINCODEC_ERR_STREAMREAD},
      {"a coded picture's block header of 0x80000000 bytes",
       Patched(coded, kHeaderSizeOffset, 0x80000000), 6, S_OK, WINCODEC_ERR_STREAMREAD},
  };
}

TEST_F(WicDecodeTest, BrokenFilesFailWhereGetPictureFails) {
  for (const TBrokenCase& c : BrokenCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeWithPlugin(plugin_, c.bytes).result, c.getPicture);
    // Decoding without the factory's choice of decoder gives this decoder's own error code, which
    // can therefore be compared exactly. The factory may replace it, so the loop below has to be
    // more lenient.
    const TWicDecode direct = DecodeDirectly(factory_.Get(), c.bytes);
    EXPECT_EQ(direct.created, c.initialize);
    // The frame can be had even though its pixels are bad, because the pixel data is first judged
    // by CopyPixels.
    if (SUCCEEDED(c.initialize)) {
      EXPECT_HRESULT_SUCCEEDED(direct.frame);
      EXPECT_EQ(direct.pixels, c.copyPixels);
    }
    // Through the factory, from every source: the same failure, or no decoder
    // at all for a broken header (the factory then goes on to other decoders).
    TTempFile temp(c.bytes, "broken");
    for (TWicSource source :
         {TWicSource::FileName, TWicSource::FileStream, TWicSource::MemoryStream}) {
      SCOPED_TRACE(SourceName(source));
      const TWicDecode decoded = DecodeWithWic(factory_.Get(), source, c.bytes, temp.Path());
      if (FAILED(c.initialize)) {
        EXPECT_TRUE(decoded.created == c.initialize ||
                    decoded.created == WINCODEC_ERR_COMPONENTNOTFOUND)
            << std::hex << decoded.created;
      } else {
        EXPECT_HRESULT_SUCCEEDED(decoded.created);
        EXPECT_EQ(decoded.pixels, c.copyPixels);
      }
    }
  }
}

// Every prefix of a raw and a coded picture fails as GetPicture fails on it,
// or gives what GetPicture gives.
TEST_F(WicDecodeTest, EveryTruncationFailsAsGetPictureDoes) {
  // The class object is fetched once and then makes a fresh decoder for each length, since a
  // decoder can be initialized just once and the loops run through more than a thousand lengths
  // per picture.
  TCom<IClassFactory> classFactory;
  ASSERT_HRESULT_SUCCEEDED(CoGetClassObject(qtl::wic::kDecoderClsid, CLSCTX_INPROC_SERVER, nullptr,
                                            IID_IClassFactory, classFactory.OutVoid()));
  for (bool coded : {false, true}) {
    const TBytes whole = Fixture(13, 7, coded);
    for (size_t length = 1; length <= whole.size(); ++length) {  // a memory stream needs a byte
      SCOPED_TRACE(std::string(coded ? "coded" : "raw") + " picture cut to " +
                   std::to_string(length) + " bytes");
      TBytes memory(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
      const TPluginDecode expected = DecodeWithPlugin(plugin_, memory);
      TCom<IWICBitmapDecoder> decoder;
      ASSERT_HRESULT_SUCCEEDED(
          classFactory->CreateInstance(nullptr, IID_IWICBitmapDecoder, decoder.OutVoid()));
      TCom<IWICStream> stream;
      ASSERT_HRESULT_SUCCEEDED(MemoryStream(factory_.Get(), memory, stream));
      const HRESULT initialized = decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand);
      // Head and palette end at byte 1184. A file of 1183 bytes fails in Initialize, while one of
      // exactly 1184 is accepted there and is judged by its pixels. Change this number together
      // with the file layout.
      if (length < 1184) {
        EXPECT_EQ(expected.result, 3);
        EXPECT_EQ(initialized, WINCODEC_ERR_BADHEADER);
        continue;
      }
      ASSERT_HRESULT_SUCCEEDED(initialized);
      TWicDecode decoded;
      ReadFrame(decoder.Get(), decoded);
      ASSERT_HRESULT_SUCCEEDED(decoded.frame);
      // Translates the plug-in's result into the HRESULT that CopyPixels has to give. The full
      // length is part of the loop, so the successful case is reached too, and a result without a
      // counterpart here is reported as a failure.
      switch (expected.result) {
        case 0:
          EXPECT_EQ(decoded.pixels, S_OK);
          EXPECT_EQ(decoded.picture, expected.picture);
          break;
        case 3:
          EXPECT_EQ(decoded.pixels, WINCODEC_ERR_BADIMAGE);
          break;
        case 6:
          EXPECT_EQ(decoded.pixels, WINCODEC_ERR_STREAMREAD);
          break;
        default:
          ADD_FAILURE() << "GetPicture gave " << expected.result;
      }
    }
  }
}

// A client's stream whose Seek, from its `silentFrom`-th call on (1 = the
// first), answers S_OK without saying where the stream now stands.
class TSilentSeekStream final : public TForwardingStream {
 public:
  TSilentSeekStream(IStream* inner, int silentFrom)
      : TForwardingStream(inner), silentFrom_(silentFrom) {}

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) override {
    if (++seeks_ < silentFrom_) return inner_->Seek(move, origin, position);
    return inner_->Seek(move, origin, nullptr);
  }

 private:
  int silentFrom_;
  int seeks_ = 0;
};

// A Seek that says no new position is a failed one: a stream that never says
// gives WINCODEC_ERR_STREAMREAD at once; one that stops saying at any point
// gives that failure, or the picture itself, and never other pixels.
TEST_F(WicDecodeTest, AStreamThatDoesNotSayWhereItStands) {
  for (const TBytes& bytes : {Fixture(13, 7, true), Fixture(13, 7, false)}) {
    const TPluginDecode expected = DecodeWithPlugin(plugin_, bytes);
    ASSERT_EQ(expected.result, 0);
    // More seeks than a query, an initialisation and a decode take together.
    for (int silentFrom = 1; silentFrom <= 60; ++silentFrom) {
      SCOPED_TRACE("silent from seek " + std::to_string(silentFrom));
      TBytes memory = bytes;
      TCom<IWICStream> inner;
      ASSERT_HRESULT_SUCCEEDED(MemoryStream(factory_.Get(), memory, inner));
      TSilentSeekStream stream(inner.Get(), silentFrom);
      TCom<IWICBitmapDecoder> decoder;
      ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(qtl::wic::kDecoderClsid, nullptr,
                                                CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                                                decoder.OutVoid()));
      DWORD capability = 0xFFFF;
      const HRESULT queried = decoder->QueryCapability(&stream, &capability);
      if (silentFrom == 1) {
        EXPECT_EQ(queried, WINCODEC_ERR_STREAMREAD);
        EXPECT_EQ(capability, 0u);
      }
      const HRESULT initialized = decoder->Initialize(&stream, WICDecodeMetadataCacheOnDemand);
      if (SUCCEEDED(initialized)) {
        EXPECT_GT(silentFrom, 1);
        TWicDecode decoded;
        ReadFrame(decoder.Get(), decoded);
        if (SUCCEEDED(decoded.pixels)) {
          EXPECT_EQ(decoded.picture, expected.picture);
        } else {
          EXPECT_EQ(decoded.pixels, WINCODEC_ERR_STREAMREAD);
        }
      } else {
        EXPECT_EQ(initialized, WINCODEC_ERR_STREAMREAD);
      }
      decoder.Reset();
      EXPECT_EQ(stream.References(), 1u);
    }
  }
}

// A picture in a file of 2 GiB + 1 bytes (sparse) decodes in both widths: a
// stream's size and positions are 64-bit.
TEST_F(WicDecodeTest, APictureInAFileOfMoreThan2GiB) {
  const TBytes bytes = Fixture(13, 7, true);
  const TPluginDecode expected = DecodeWithPlugin(plugin_, bytes);
  TTempFile temp(bytes, "large");
  ASSERT_TRUE(temp.Written());
  const HANDLE file =
      CreateFileA(temp.Path(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size;
  size.QuadPart = (LONGLONG{2} << 30) + 1;
  const bool grown = SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  ASSERT_TRUE(grown);
  for (TWicSource source : {TWicSource::FileName, TWicSource::FileStream}) {
    SCOPED_TRACE(SourceName(source));
    const TWicDecode decoded = DecodeWithWic(factory_.Get(), source, {}, temp.Path());
    ASSERT_HRESULT_SUCCEEDED(decoded.created);
    ASSERT_HRESULT_SUCCEEDED(decoded.pixels);
    EXPECT_EQ(decoded.picture, expected.picture);
  }
}

// The rows of a model's pixel block top-down, without their padding, as a
// WIC client gets them.
TBytes TopDown(const TBytes& rows, int32_t width, int32_t height) {
  TBytes pixels;
  if (rows.empty()) return pixels;
  const size_t stride = (size_t(width) + 3) & ~size_t{3};
  for (int32_t y = height - 1; y >= 0; --y) {
    const auto row = rows.begin() + static_cast<ptrdiff_t>(size_t(y) * stride);
    pixels.insert(pixels.end(), row, row + width);
  }
  return pixels;
}

// The generated pictures of the plug-in's differential tests, valid and
// damaged, from a memory stream and from a file stream: the codec gives what
// the model of GetPicture gives for a source that cannot go before its start
// (a stream's position cannot): the head's failures at Initialize, the rest
// at CopyPixels, and the model's pixels.
TEST_F(WicDecodeTest, GeneratedPicturesGiveTheModelsAnswer) {
  int decoded = 0;
  for (const qtl::testing::TGeneratedFile& generated : qtl::testing::GeneratedFiles(2027, 400)) {
    SCOPED_TRACE(generated.name);
    TBytes memory = generated.bytes;
    const qtl::testing::TModelPicture model =
        qtl::testing::ModelGetPicture(memory, 0, qtl::testing::TModelSource::File);
    const qtl::testing::TModelInfo info =
        qtl::testing::ModelGetPictureInfo(memory, 0, qtl::testing::TModelSource::File);
    const HRESULT initialize = model.headRead ? S_OK : WINCODEC_ERR_BADHEADER;
    const HRESULT pixels = model.result == 0   ? S_OK
                           : model.result == 3 ? WINCODEC_ERR_BADIMAGE
                                               : WINCODEC_ERR_STREAMREAD;
    TTempFile temp(memory, "generated");
    ASSERT_TRUE(temp.Written());
    for (const bool fromFile : {false, true}) {
      SCOPED_TRACE(fromFile ? "file stream" : "memory stream");
      if (!fromFile && memory.empty()) continue;  // a memory stream needs a byte
      TCom<IWICStream> stream;
      if (fromFile) {
        ASSERT_HRESULT_SUCCEEDED(factory_->CreateStream(stream.Out()));
        ASSERT_HRESULT_SUCCEEDED(
            stream->InitializeFromFilename(Wide(temp.Path()).c_str(), GENERIC_READ));
      } else {
        ASSERT_HRESULT_SUCCEEDED(MemoryStream(factory_.Get(), memory, stream));
      }
      TCom<IWICBitmapDecoder> decoder;
      ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(qtl::wic::kDecoderClsid, nullptr,
                                                CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                                                decoder.OutVoid()));
      ASSERT_EQ(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand), initialize);
      if (FAILED(initialize)) continue;
      TWicDecode wic;
      ReadFrame(decoder.Get(), wic);
      ASSERT_HRESULT_SUCCEEDED(wic.frame);
      EXPECT_EQ(wic.pixels, pixels);
      EXPECT_EQ(wic.picture.pixels, TopDown(model.pixels, info.width, info.height));
      decoded += SUCCEEDED(wic.pixels);
    }
  }
  EXPECT_GE(decoded, 80);  // the generated files are not all broken
}

// The pixels are decoded once: a second CopyPixels gives the same answer,
// good or bad, and the frame outlives the decoder it came from.
TEST_F(WicDecodeTest, PixelsAreDecodedOnce) {
  // One complete picture and one cut to 1400 bytes, beyond the palette, so that Initialize accepts
  // both and the outcome is settled in CopyPixels.
  for (const TBytes& bytes : {Fixture(13, 7, true), Cut(Fixture(13, 7, true), 1400)}) {
    TBytes memory = bytes;
    TCom<IWICStream> stream;
    TCom<IWICBitmapDecoder> decoder;
    ASSERT_HRESULT_SUCCEEDED(DecoderFromMemory(factory_.Get(), memory, stream, decoder));
    TCom<IWICBitmapFrameDecode> frame;
    ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.Out()));
    // Gives up the test's reference to the decoder before any pixel is read, so the frame has to
    // keep alive whatever it needs for the decoding still to come.
    decoder.Reset();
    TBytes first(91), second(91);
    const HRESULT once = frame->CopyPixels(nullptr, 13, 91, first.data());
    // The stream's bytes change: a second decode would notice.
    std::fill(memory.begin(), memory.end(), uint8_t{0});
    // The failure code is compared as well as success: a frame has to remember a bad result and
    // repeat it. The buffers are compared after a success alone, as a failed call promises nothing
    // about their contents.
    EXPECT_EQ(frame->CopyPixels(nullptr, 13, 91, second.data()), once);
    if (SUCCEEDED(once)) {
      EXPECT_EQ(first, second);
    }
  }
}

// A short file that claims a picture of 256 MiB: the decoder's block is had
// (or not), but only what the file holds is ever touched.
TEST_F(WicDecodeTest, AHugePictureCutShortTouchesNoMoreThanTheFileHolds) {
  TBytes bytes = Fixture(64, 64, false);
  // 16384 is 2^14, so the two sides make 2^28 pixels of one byte each, 256 MiB, while the file
  // still holds the pixels of 64 x 64, some 4 KiB.
  qtl::writer::PutLE32(bytes, qtl::writer::kWidthOffset, 16384);
  qtl::writer::PutLE32(bytes, qtl::writer::kHeightOffset, 16384);
  PROCESS_MEMORY_COUNTERS before{};
  // The peak belongs to the whole process and does not go down, so it is read before the decoder
  // is made and the test looks at the growth.
  ASSERT_TRUE(K32GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
  TCom<IWICBitmapDecoder> decoder;
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(qtl::wic::kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IWICBitmapDecoder, decoder.OutVoid()));
  TCom<IWICStream> stream;
  ASSERT_HRESULT_SUCCEEDED(MemoryStream(factory_.Get(), bytes, stream));
  ASSERT_HRESULT_SUCCEEDED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand));
  TCom<IWICBitmapFrameDecode> frame;
  ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.Out()));
  // One pixel is enough to start the decoding of the whole picture. The call fails although this
  // corner is in the file, because the data ends before the picture does.
  const WICRect corner = {0, 0, 1, 1};
  uint8_t pixel = 0;
  const HRESULT hr = frame->CopyPixels(&corner, 1, 1, &pixel);
  EXPECT_TRUE(hr == WINCODEC_ERR_STREAMREAD || hr == E_OUTOFMEMORY) << std::hex << hr;
  PROCESS_MEMORY_COUNTERS after{};
  ASSERT_TRUE(K32GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after));
  // The working set counts pages that were touched, not memory merely reserved. Clearing or
  // filling the 256 MiB block would go far over the 64 MiB allowed here, which leaves room for
  // unrelated growth.
  EXPECT_LT(after.PeakWorkingSetSize, before.PeakWorkingSetSize + (64u << 20))
      << before.PeakWorkingSetSize << " -> " << after.PeakWorkingSetSize;
}

// Files of other formats are left to other decoders.
TEST_F(WicDecodeTest, OtherFormatsAreNotClaimed) {
  // A 1 x 1 bitmap file of 24 bits, which WIC's own BMP decoder takes.
  TBytes bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0,    0,    54,   0,    0,    0,    40,
                0,   0,   0,  1, 0, 0, 0, 1, 0,    0,    0,    1,    0,    24,   0,
                0,   0,   0,  0, 4, 0, 0, 0, 0x13, 0x0B, 0,    0,    0x13, 0x0B, 0,
                0,   0,   0,  0, 0, 0, 0, 0, 0,    0x10, 0x20, 0x30, 0};
  TBytes notQtl = Fixture(4, 2, false);
  notQtl[0] = 'q';  // the magic is compared byte for byte, case and all
  TTempFile bmpFile(bmp, "bmp");
  TTempFile notQtlFile(notQtl, "notqtl");
  for (TWicSource source :
       {TWicSource::FileName, TWicSource::FileStream, TWicSource::MemoryStream}) {
    SCOPED_TRACE(SourceName(source));
    const TWicDecode asBmp = DecodeWithWic(factory_.Get(), source, bmp, bmpFile.Path());
    ASSERT_HRESULT_SUCCEEDED(asBmp.created);
    EXPECT_TRUE(IsEqualGUID(asBmp.container, GUID_ContainerFormatBmp));
    // Apart from its first letter this is a valid picture, so the error means that the codec did
    // not claim it and no other installed decoder did.
    EXPECT_EQ(DecodeWithWic(factory_.Get(), source, notQtl, notQtlFile.Path()).created,
              WINCODEC_ERR_COMPONENTNOTFOUND);
  }
}

}  // namespace
}  // namespace qtltest
