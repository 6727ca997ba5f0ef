// PNG files through the Windows Imaging Component: read into a QTL picture
// (qtlpack), and written from the plug-in's bitmap (qtlconv). Both work in
// memory, with the system's own PNG decoder and encoder, and give what the
// libpng build gives. WIC prints nothing; its failures are worded here.
//
// The decoder's pixel formats differ by system and by picture (a tRNS chunk
// may turn grey into BGRA), so the PNG's own header and tRNS chunk say what
// the picture is, and the decoder's rows are read in whatever form it has
// them, or converted to 32 or 64 bits of RGBA where that form is unknown.
#include <wincodec.h>
#include <windows.h>

#include <cstring>
#include <utility>

#include "tools/com_pointer_win32.h"
#include "tools/picture_formats.h"
#include "tools/true_colour.h"

namespace qtl::tools {

using writer::TQtlPicture;

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr const char* kBroken = "the PNG file is broken";

// COM for the call, in the multi-threaded apartment; a thread that has it
// already keeps its own.
class TComForCall {
 public:
  TComForCall() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~TComForCall() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  TComForCall(const TComForCall&) = delete;
  TComForCall& operator=(const TComForCall&) = delete;
  bool Usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT hr_;
};

// The imaging factory, once COM can be used on this thread; else false with
// the user's words for it.
bool CreateFactory(const TComForCall& com, TCom<IWICImagingFactory>& factory,
                   std::string& problem) {
  if (com.Usable() &&
      SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IWICImagingFactory, factory.OutVoid()))) {
    return true;
  }
  problem = "the Windows Imaging Component cannot be used";
  return false;
}

uint32_t BE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// What the PNG says of itself: its header, and the colour that its tRNS
// chunk makes transparent (grey and RGB pictures; as libpng, the first
// tRNS chunk of the right length before the pixel data).
struct TPngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int depth = 0;
  int type = 0;  // 0 grey, 2 RGB, 3 paletted, 4 grey and alpha, 6 RGBA
  bool keyed = false;
  uint16_t key[3] = {0, 0, 0};  // the grey level, or red, green and blue
};

constexpr int kGrey = 0;
constexpr int kRgb = 2;
constexpr int kPaletted = 3;
constexpr int kGreyAlpha = 4;
constexpr int kRgba = 6;

bool DepthFits(int type, int depth) {
  switch (type) {
    case kGrey:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kPaletted:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kRgb:
    case kGreyAlpha:
    case kRgba:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

bool ReadHeader(const TBytes& file, TPngHeader& header) {
  // The IHDR chunk comes first, 13 bytes long.
  if (file.size() < 8 + 8 + 13 || BE32(&file[8]) != 13 || std::memcmp(&file[12], "IHDR", 4) != 0) {
    return false;
  }
  header.width = BE32(&file[16]);
  header.height = BE32(&file[20]);
  header.depth = file[24];
  header.type = file[25];
  // One compression and filter method (0), interlaced by Adam7 (1) or not (0).
  if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFF ||
      header.height > 0x7FFFFFFF || !DepthFits(header.type, header.depth) || file[26] != 0 ||
      file[27] != 0 || file[28] > 1) {
    return false;
  }
  const size_t keyBytes = header.type == kGrey ? 2 : header.type == kRgb ? 6 : 0;
  size_t at = 8;
  while (keyBytes != 0 && file.size() - at >= 8) {
    const uint32_t length = BE32(&file[at]);
    const uint8_t* type = &file[at + 4];
    if (std::memcmp(type, "IDAT", 4) == 0) break;
    if (length > file.size() - at - 8) break;
    if (std::memcmp(type, "tRNS", 4) == 0 && length == keyBytes) {
      for (size_t i = 0; i < keyBytes / 2; ++i) {
        header.key[i] = uint16_t(file[at + 8 + 2 * i] << 8 | file[at + 9 + 2 * i]);
      }
      header.keyed = true;
      break;
    }
    if (file.size() - at - 8 - length < 4) break;
    at += 8 + size_t{length} + 4;  // the chunk's length, type, data and CRC
  }
  return true;
}

// The forms of rows this file reads: samples in the order of memory, 8 or 16
// bits each (16-bit ones little-endian, as WIC has them).
struct TRowForm {
  const GUID* format;
  unsigned bitsPerPixel;
  enum { kIndexed, kGreyLevels, kBgr, kBgra, kRgb16, kRgba16 } kind;
};

// The forms that every picture converts to: RGBA of 8 or 16 bits a sample.
constexpr TRowForm kBgra8 = {&GUID_WICPixelFormat32bppBGRA, 32, TRowForm::kBgra};
constexpr TRowForm kRgba16 = {&GUID_WICPixelFormat64bppRGBA, 64, TRowForm::kRgba16};

constexpr TRowForm kForms[] = {
    {&GUID_WICPixelFormat1bppIndexed, 1, TRowForm::kIndexed},
    {&GUID_WICPixelFormat2bppIndexed, 2, TRowForm::kIndexed},
    {&GUID_WICPixelFormat4bppIndexed, 4, TRowForm::kIndexed},
    {&GUID_WICPixelFormat8bppIndexed, 8, TRowForm::kIndexed},
    {&GUID_WICPixelFormatBlackWhite, 1, TRowForm::kGreyLevels},
    {&GUID_WICPixelFormat2bppGray, 2, TRowForm::kGreyLevels},
    {&GUID_WICPixelFormat4bppGray, 4, TRowForm::kGreyLevels},
    {&GUID_WICPixelFormat8bppGray, 8, TRowForm::kGreyLevels},
    {&GUID_WICPixelFormat16bppGray, 16, TRowForm::kGreyLevels},
    {&GUID_WICPixelFormat24bppBGR, 24, TRowForm::kBgr},
    {&GUID_WICPixelFormat32bppBGR, 32, TRowForm::kBgr},
    kBgra8,
    {&GUID_WICPixelFormat48bppRGB, 48, TRowForm::kRgb16},
    kRgba16,
};

const TRowForm* FormOf(const WICPixelFormatGUID& format) {
  for (const TRowForm& form : kForms) {
    if (IsEqualGUID(format, *form.format)) return &form;
  }
  return nullptr;
}

// Whether rows of `form` say all that the PNG's samples were: its levels of
// the same depth, or colour samples of its depth (levels below 8 bits
// scaled to 8), with alpha where the PNG has it.
bool Fits(const TRowForm& form, const TPngHeader& header) {
  if (form.kind == TRowForm::kIndexed) return false;
  if (form.kind == TRowForm::kGreyLevels) {
    return header.type == kGrey && int(form.bitsPerPixel) == header.depth;
  }
  const bool wide = form.kind == TRowForm::kRgb16 || form.kind == TRowForm::kRgba16;
  const bool alpha = form.kind == TRowForm::kBgra || form.kind == TRowForm::kRgba16;
  const bool pngAlpha = header.type == kGreyAlpha || header.type == kRgba;
  return wide == (header.depth == 16) && (alpha || !pngAlpha);
}

// The leftmost pixel in the most significant bits of its byte.
uint8_t Packed(const uint8_t* row, size_t x, unsigned bits) {
  const unsigned perByte = 8 / bits;
  const unsigned shift = 8 - bits - bits * unsigned(x % perByte);
  return uint8_t((row[x / perByte] >> shift) & ((1u << bits) - 1));
}

// One pixel in the PNG's own terms: its samples (a grey level, or red, green
// and blue) and its alpha, of the PNG's depth.
struct TPixel {
  uint16_t sample[3] = {0, 0, 0};
  uint16_t alpha = 0;
};

// Pixel x of a row of `form` (one that fits the PNG).
TPixel PixelAt(const TRowForm& form, const TPngHeader& header, const uint8_t* row, size_t x) {
  TPixel pixel;
  pixel.alpha = uint16_t((1u << header.depth) - 1);  // opaque, unless the tRNS chunk says
  const uint8_t* p = row + x * form.bitsPerPixel / 8;
  auto le16 = [&](size_t i) { return uint16_t(p[2 * i] | p[2 * i + 1] << 8); };
  // Levels below 8 bits come scaled to 8 in colour forms.
  const unsigned step = header.depth >= 8 ? 1 : 255 / ((1u << header.depth) - 1);
  auto unscale = [&](uint8_t value) { return uint16_t((value + step / 2) / step); };
  bool alpha = false;
  switch (form.kind) {
    case TRowForm::kIndexed:
      break;
    case TRowForm::kGreyLevels:
      pixel.sample[0] = header.depth == 16 ? le16(0) : Packed(row, x, form.bitsPerPixel);
      break;
    case TRowForm::kBgr:
    case TRowForm::kBgra:
      pixel.sample[0] = unscale(p[2]);
      pixel.sample[1] = unscale(p[1]);
      pixel.sample[2] = unscale(p[0]);
      alpha = form.kind == TRowForm::kBgra;
      if (alpha) pixel.alpha = unscale(p[3]);
      break;
    case TRowForm::kRgb16:
    case TRowForm::kRgba16:
      for (size_t c = 0; c < 3; ++c) pixel.sample[c] = le16(c);
      alpha = form.kind == TRowForm::kRgba16;
      if (alpha) pixel.alpha = le16(3);
      break;
  }
  // A decoder that keeps no alpha leaves the tRNS chunk to us; one that
  // does has applied it.
  const size_t samples = header.type == kGrey || header.type == kGreyAlpha ? 1 : 3;
  if (!alpha && header.keyed && std::equal(pixel.sample, pixel.sample + samples, header.key)) {
    pixel.alpha = 0;
  }
  return pixel;
}

// Calls `take(x, y, pixel)` for every pixel of `source`'s rows, top-down,
// until it says false.
template <typename TTake>
bool ForEachPixel(IWICBitmapSource* source, const TRowForm& form, const TPngHeader& header,
                  std::string& problem, TTake take) {
  const UINT stride = UINT((uint64_t{header.width} * form.bitsPerPixel + 7) / 8);
  std::vector<uint8_t> row(stride);
  for (UINT y = 0; y < header.height; ++y) {
    const WICRect rect = {0, INT(y), INT(header.width), 1};
    if (FAILED(source->CopyPixels(&rect, stride, stride, row.data()))) {
      problem = kBroken;
      return false;
    }
    for (UINT x = 0; x < header.width; ++x) {
      if (!take(int32_t(x), int32_t(y), PixelAt(form, header, row.data(), x))) return false;
    }
  }
  return true;
}

// A paletted PNG: the indices and the palette as they are stored.
bool ReadPaletted(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, const TRowForm* form,
                  TQtlPicture& picture, std::string& problem) {
  if (form == nullptr || form->kind != TRowForm::kIndexed) {
    problem = "the system's PNG decoder does not give this picture's palette indices";
    return false;
  }
  TCom<IWICPalette> palette;
  UINT count = 0;
  WICColor colours[256];
  if (FAILED(factory->CreatePalette(palette.Out())) || FAILED(frame->CopyPalette(palette.Get())) ||
      FAILED(palette->GetColors(256, colours, &count))) {
    problem = kBroken;
    return false;
  }
  picture.palette.fill(0);
  for (UINT i = 0; i < count && i < 256; ++i) {
    // WICColor is 0xAARRGGBB; the alpha of a tRNS chunk is not kept.
    uint8_t* entry = &picture.palette[4 * size_t{i}];
    entry[0] = uint8_t(colours[i]);
    entry[1] = uint8_t(colours[i] >> 8);
    entry[2] = uint8_t(colours[i] >> 16);
  }
  const uint32_t stride = writer::Stride(picture.width);
  picture.pixels.assign(size_t{stride} * uint32_t(picture.height), 0);
  const UINT rowBytes = UINT((uint64_t(picture.width) * form->bitsPerPixel + 7) / 8);
  std::vector<uint8_t> row(rowBytes);
  for (int32_t y = 0; y < picture.height; ++y) {
    const WICRect rect = {0, y, picture.width, 1};
    if (FAILED(frame->CopyPixels(&rect, rowBytes, rowBytes, row.data()))) {
      problem = kBroken;
      return false;
    }
    // QTL rows are bottom-up.
    uint8_t* out = &picture.pixels[size_t(picture.height - 1 - y) * stride];
    for (size_t x = 0; x < size_t(picture.width); ++x) {
      out[x] = form->bitsPerPixel == 8 ? row[x] : Packed(row.data(), x, form->bitsPerPixel);
    }
  }
  return true;
}

// A greyscale or grey-and-alpha PNG: the levels are the indices.
bool ReadGrey(IWICBitmapSource* source, const TRowForm& form, const TPngHeader& header,
              TQtlPicture& picture, std::string& problem) {
  TGreyPalette palette(picture, header.depth);
  return ForEachPixel(source, form, header, problem,
                      [&](int32_t x, int32_t y, const TPixel& pixel) {
                        return palette.Add(x, y, pixel.sample[0], pixel.alpha, problem);
                      });
}

// An RGB or RGBA PNG: the colours in the order in which they first appear.
// As libpng's samples, a 16-bit one is taken when it is an 8-bit one widened.
bool ReadColour(IWICBitmapSource* source, const TRowForm& form, const TPngHeader& header,
                TQtlPicture& picture, std::string& problem) {
  TExactPalette palette(picture);
  const bool wide = header.depth == 16;
  return ForEachPixel(source, form, header, problem,
                      [&](int32_t x, int32_t y, const TPixel& pixel) {
                        const uint16_t samples[4] = {pixel.sample[0], pixel.sample[1],
                                                     pixel.sample[2], pixel.alpha};
                        uint8_t narrow[4];
                        for (size_t c = 0; c < 4; ++c) {
                          narrow[c] = uint8_t(samples[c]);
                          if (wide && !Narrow16(samples[c], narrow[c])) {
                            problem = NotAWidened8BitValue(x, y);
                            return false;
                          }
                        }
                        return palette.Add(x, y, narrow[0], narrow[1], narrow[2], narrow[3],
                                           problem);
                      }) &&
         palette.Finish(problem);
}

bool DecodePng(IWICImagingFactory* factory, const TBytes& file, const TPngHeader& header,
               TQtlPicture& picture, std::string& problem) {
  TCom<IWICStream> stream;
  TCom<IWICBitmapDecoder> decoder;
  TCom<IWICBitmapFrameDecode> frame;
  UINT width = 0, height = 0;
  WICPixelFormatGUID format;
  // The stream only reads.
  BYTE* bytes = const_cast<BYTE*>(file.data());
  if (FAILED(factory->CreateStream(stream.Out())) ||
      FAILED(stream->InitializeFromMemory(bytes, DWORD(file.size()))) ||
      FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.Out())) ||
      FAILED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand)) ||
      FAILED(decoder->GetFrame(0, frame.Out())) || FAILED(frame->GetSize(&width, &height)) ||
      FAILED(frame->GetPixelFormat(&format)) || width != header.width || height != header.height) {
    problem = kBroken;
    return false;
  }
  const TRowForm* form = FormOf(format);
  if (header.type == kPaletted) return ReadPaletted(factory, frame.Get(), form, picture, problem);
  const bool grey = header.type == kGrey || header.type == kGreyAlpha;
  auto read = grey ? ReadGrey : ReadColour;
  if (form != nullptr && Fits(*form, header)) {
    return read(frame.Get(), *form, header, picture, problem);
  }
  // Rows in a form of their own: converted to RGBA of the picture's depth.
  const TRowForm& rgba = header.depth == 16 ? kRgba16 : kBgra8;
  TCom<IWICBitmapSource> converted;
  if (FAILED(WICConvertBitmapSource(*rgba.format, frame.Get(), converted.Out()))) {
    problem = "the system's PNG decoder gives this picture in a form that cannot be read";
    return false;
  }
  return read(converted.Get(), rgba, header, picture, problem);
}

// The bitmap's rows, top-down and without their padding, as an 8-bit
// paletted PNG in `stream`.
HRESULT EncodePng(IWICImagingFactory* factory, IStream* stream, const TDib& dib, int32_t width,
                  int32_t height) {
  TCom<IWICBitmapEncoder> encoder;
  TCom<IWICBitmapFrameEncode> frame;
  TCom<IPropertyBag2> options;
  TCom<IWICPalette> palette;
  HRESULT hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Out());
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.Out(), options.Out());
  if (SUCCEEDED(hr)) hr = frame->Initialize(options.Get());
  if (SUCCEEDED(hr)) hr = frame->SetSize(UINT(width), UINT(height));
  WICPixelFormatGUID format = GUID_WICPixelFormat8bppIndexed;
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  // The encoder may offer another format instead: then the indices would not be kept.
  if (SUCCEEDED(hr) && !IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed)) hr = E_FAIL;
  WICColor colours[256];
  for (size_t i = 0; i < 256; ++i) {
    const uint8_t* entry = dib.info + 40 + 4 * i;  // blue, green, red, reserved
    colours[i] = 0xFF000000u | uint32_t(entry[2]) << 16 | uint32_t(entry[1]) << 8 | entry[0];
  }
  if (SUCCEEDED(hr)) hr = factory->CreatePalette(palette.Out());
  if (SUCCEEDED(hr)) hr = palette->InitializeCustom(colours, 256);
  if (SUCCEEDED(hr)) hr = frame->SetPalette(palette.Get());
  const UINT stride = writer::Stride(width);
  for (int32_t y = height - 1; SUCCEEDED(hr) && y >= 0; --y) {
    BYTE* row = const_cast<BYTE*>(dib.bits + size_t(y) * stride);  // only read
    hr = frame->WritePixels(1, stride, stride, row);
  }
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  return hr;
}

// What `stream` over its HGLOBAL holds, from the start to its end.
bool CopyOut(IStream* stream, TBytes& file) {
  STATSTG stat;
  HGLOBAL memory = nullptr;
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) ||
      FAILED(GetHGlobalFromStream(stream, &memory)) || stat.cbSize.QuadPart > SIZE_MAX ||
      stat.cbSize.QuadPart > GlobalSize(memory)) {
    return false;
  }
  const auto size = size_t(stat.cbSize.QuadPart);
  const void* bytes = GlobalLock(memory);
  if (bytes == nullptr && size != 0) return false;
  const auto* begin = static_cast<const uint8_t*>(bytes);
  file.assign(begin, begin + size);
  GlobalUnlock(memory);
  return true;
}

}  // namespace

bool IsPng(const TBytes& file) {
  return file.size() >= sizeof kSignature &&
         std::memcmp(file.data(), kSignature, sizeof kSignature) == 0;
}

bool PictureFromPng(const TBytes& file, TQtlPicture& picture, std::string& problem) {
  if (!IsPng(file)) {
    problem = "not a PNG file";
    return false;
  }
  TPngHeader header;
  if (!ReadHeader(file, header)) {
    problem = kBroken;
    return false;
  }
  if (!TakeSize(header.width, header.height, picture, problem)) return false;
  if (file.size() > MAXDWORD) {
    problem = "the PNG file is too large to read (4 GiB at most)";
    return false;
  }
  TComForCall com;
  TCom<IWICImagingFactory> factory;
  if (!CreateFactory(com, factory, problem)) return false;
  return DecodePng(factory.Get(), file, header, picture, problem);
}

bool PngOfDib(const TDib& dib, TBytes& file, std::string& problem) {
  int32_t width = 0, height = 0;
  if (!PalettedDibSize(dib, width, height)) {
    problem = "the plug-in gave a bitmap that is not 8-bit and paletted";
    return false;
  }
  TComForCall com;
  TCom<IWICImagingFactory> factory;
  if (!CreateFactory(com, factory, problem)) return false;
  TCom<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out())) ||
      FAILED(EncodePng(factory.Get(), stream.Get(), dib, width, height)) ||
      !CopyOut(stream.Get(), file)) {
    problem = "the system's PNG encoder could not write the picture";
    return false;
  }
  return true;
}

}  // namespace qtl::tools
