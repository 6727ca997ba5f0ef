// What the WIC test programs share: COM in the multi-threaded apartment, the
// imaging factory, decoding a picture the way applications do, and the same
// picture as GetPicture of the plug-in module delivers it, in WIC's terms.
#pragma once

#include <wincodec.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "plugin_module.h"
#include "tools/com_pointer_win32.h"
#include "wic/qtlwic_guids.h"

namespace qtltest {

using TBytes = std::vector<uint8_t>;

// COM for the calling thread, in the multi-threaded apartment.
class TComApartment {
 public:
  TComApartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~TComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  TComApartment(const TComApartment&) = delete;
  TComApartment& operator=(const TComApartment&) = delete;
  HRESULT Result() const { return hr_; }

 private:
  HRESULT hr_;
};

using qtl::tools::TCom;

inline HRESULT CreateFactory(TCom<IWICImagingFactory>& factory) {
  return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IWICImagingFactory, factory.OutVoid());
}

// A WIC stream over `memory`, which must outlive it.
inline HRESULT MemoryStream(IWICImagingFactory* factory, TBytes& memory, TCom<IWICStream>& stream) {
  HRESULT hr = factory->CreateStream(stream.Out());
  if (SUCCEEDED(hr)) {
    hr = stream->InitializeFromMemory(memory.empty() ? nullptr : memory.data(),
                                      static_cast<DWORD>(memory.size()));
  }
  return hr;
}

// The decoder the factory chooses for a memory stream over `memory`.
inline HRESULT DecoderFromMemory(IWICImagingFactory* factory, TBytes& memory,
                                 TCom<IWICStream>& stream, TCom<IWICBitmapDecoder>& decoder) {
  HRESULT hr = MemoryStream(factory, memory, stream);
  if (SUCCEEDED(hr)) {
    hr = factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                          decoder.Out());
  }
  return hr;
}

// A picture as a WIC client sees it: rows top-down, `width` bytes each.
struct TWicPicture {
  UINT width = 0;
  UINT height = 0;
  std::vector<WICColor> colours;
  TBytes pixels;
  bool operator==(const TWicPicture& o) const {
    return width == o.width && height == o.height && colours == o.colours && pixels == o.pixels;
  }
};

inline std::ostream& operator<<(std::ostream& out, const TWicPicture& p) {
  return out << p.width << " x " << p.height << " (" << p.colours.size() << " colours, "
             << p.pixels.size() << " pixel bytes)";
}

// What GetPicture of the plug-in delivers for `file`, turned into WIC's form:
// the palette's entries opaque, the rows top-down without their padding.
// `result` is GetPicture's code; the picture is empty unless it is 0.
struct TPluginDecode {
  int result = -100;
  TWicPicture picture;
};

inline TPluginDecode DecodeWithPlugin(const TPluginModule& plugin, const TBytes& file) {
  TPluginDecode decoded;
  HLOCAL info = nullptr;
  HLOCAL bits = nullptr;
  decoded.result =
      plugin.GetPicture(reinterpret_cast<const char*>(file.data()),
                        static_cast<LONG_PTR>(file.size()), 1, &info, &bits, nullptr, 0);
  if (decoded.result != 0) return decoded;
  const TBytes infoBytes = BlockBytes(info);
  const TBytes rows = BlockBytes(bits);
  LocalFree(info);
  LocalFree(bits);
  BITMAPINFOHEADER header;
  std::memcpy(&header, infoBytes.data(), sizeof header);
  TWicPicture& p = decoded.picture;
  p.width = static_cast<UINT>(header.biWidth);
  p.height = static_cast<UINT>(header.biHeight);
  for (size_t i = 0; i < 256; ++i) {
    const uint8_t* entry = infoBytes.data() + sizeof header + 4 * i;
    p.colours.push_back(0xFF000000u | WICColor{entry[2]} << 16 | WICColor{entry[1]} << 8 |
                        entry[0]);
  }
  const size_t stride = (p.width + 3) & ~size_t{3};
  for (UINT y = 0; y < p.height; ++y) {
    const uint8_t* row = rows.data() + (p.height - 1 - y) * stride;
    p.pixels.insert(p.pixels.end(), row, row + p.width);
  }
  return decoded;
}

// The steps of one decode through WIC, each with its result.
struct TWicDecode {
  HRESULT created = E_FAIL;  // the decoder (from a file name, a stream, or Initialize)
  HRESULT frame = E_FAIL;    // GetFrame(0) and the frame's size and palette
  HRESULT pixels = E_FAIL;   // one whole-frame CopyPixels
  GUID container{};
  TWicPicture picture;
};

// Reads the frame of a decoder that was made: size, palette, all the pixels.
inline void ReadFrame(IWICBitmapDecoder* decoder, TWicDecode& decoded) {
  decoder->GetContainerFormat(&decoded.container);
  TCom<IWICBitmapFrameDecode> frame;
  decoded.frame = decoder->GetFrame(0, frame.Out());
  if (FAILED(decoded.frame)) return;
  TWicPicture& p = decoded.picture;
  decoded.frame = frame->GetSize(&p.width, &p.height);
  TCom<IWICImagingFactory> factory;
  TCom<IWICPalette> palette;
  if (SUCCEEDED(decoded.frame)) decoded.frame = CreateFactory(factory);
  if (SUCCEEDED(decoded.frame)) decoded.frame = factory->CreatePalette(palette.Out());
  if (SUCCEEDED(decoded.frame)) decoded.frame = frame->CopyPalette(palette.Get());
  UINT count = 0;
  if (SUCCEEDED(decoded.frame)) decoded.frame = palette->GetColorCount(&count);
  if (FAILED(decoded.frame)) return;
  p.colours.resize(count);
  palette->GetColors(count, p.colours.data(), &count);
  p.pixels.assign(size_t{p.width} * p.height, 0xEE);
  decoded.pixels =
      frame->CopyPixels(nullptr, p.width, static_cast<UINT>(p.pixels.size()), p.pixels.data());
  if (FAILED(decoded.pixels)) p.pixels.clear();
}

// The ways a client hands a picture to WIC.
enum class TWicSource { FileName, FileStream, MemoryStream };

inline const char* SourceName(TWicSource source) {
  switch (source) {
    case TWicSource::FileName:
      return "CreateDecoderFromFilename";
    case TWicSource::FileStream:
      return "CreateDecoderFromStream on a file stream";
    case TWicSource::MemoryStream:
      return "CreateDecoderFromStream on a memory stream";
  }
  return "?";
}

inline std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// Decodes `bytes` (also written to `path` for the file sources) through the
// imaging factory, as an application does.
inline TWicDecode DecodeWithWic(IWICImagingFactory* factory, TWicSource source, const TBytes& bytes,
                                const std::string& path) {
  TWicDecode decoded;
  TCom<IWICBitmapDecoder> decoder;
  TCom<IWICStream> stream;
  TBytes memory = bytes;  // the stream reads it in place
  if (source == TWicSource::FileName) {
    decoded.created = factory->CreateDecoderFromFilename(
        Wide(path).c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, decoder.Out());
  } else {
    if (source == TWicSource::FileStream) {
      decoded.created = factory->CreateStream(stream.Out());
      if (SUCCEEDED(decoded.created)) {
        decoded.created = stream->InitializeFromFilename(Wide(path).c_str(), GENERIC_READ);
      }
    } else {
      decoded.created = MemoryStream(factory, memory, stream);
    }
    if (SUCCEEDED(decoded.created)) {
      decoded.created = factory->CreateDecoderFromStream(
          stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.Out());
    }
  }
  if (SUCCEEDED(decoded.created)) ReadFrame(decoder.Get(), decoded);
  return decoded;
}

// Our decoder made directly (CoCreateInstance) and initialised on a memory
// stream: the HRESULTs of Initialize itself, which the factory keeps to itself
// when it goes on to try other decoders.
inline TWicDecode DecodeDirectly(IWICImagingFactory* factory, const TBytes& bytes) {
  TWicDecode decoded;
  TCom<IWICBitmapDecoder> decoder;
  TCom<IWICStream> stream;
  TBytes memory = bytes;
  decoded.created = CoCreateInstance(qtl::wic::kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IWICBitmapDecoder, decoder.OutVoid());
  if (SUCCEEDED(decoded.created)) decoded.created = MemoryStream(factory, memory, stream);
  if (SUCCEEDED(decoded.created)) {
    decoded.created = decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand);
  }
  if (SUCCEEDED(decoded.created)) ReadFrame(decoder.Get(), decoded);
  return decoded;
}

// A fixture with COM, the factory and the plug-in module at hand.
class WicTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_HRESULT_SUCCEEDED(com_.Result());
    ASSERT_HRESULT_SUCCEEDED(CreateFactory(factory_));
  }

  TComApartment com_;
  TCom<IWICImagingFactory> factory_;
};

}  // namespace qtltest
