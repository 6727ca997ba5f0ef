#include "wic/decoder.h"

#include <cstdint>
#include <cstdlib>

#include "format/qtl_records.h"
#include "io/read_ahead.h"
#include "io/unwind_guard.h"
#include "wic/frame.h"
#include "wic/hresult_map.h"
#include "wic/istream_source.h"
#include "wic/module_state.h"
#include "wic/palette.h"
#include "wic/qtlwic_guids.h"

namespace qtl::wic {

namespace {

// Holds an SRWLOCK for the scope.
class TExclusive {
 public:
  explicit TExclusive(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~TExclusive() { ReleaseSRWLockExclusive(&lock_); }
  TExclusive(const TExclusive&) = delete;
  TExclusive& operator=(const TExclusive&) = delete;

 private:
  SRWLOCK& lock_;
};

HRESULT SeekTo(IStream* stream, ULONGLONG position) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  return stream->Seek(to, STREAM_SEEK_SET, nullptr);
}

// Where the stream stands and how long it is: what the decoder asks of it,
// once. A stream that cannot say how long it is cannot be read as a picture;
// one that cannot say where it stands is read from its start.
struct TStreamPlace {
  int64_t position = 0;
  int64_t size = 0;
};

bool PlaceOf(IStream* stream, TStreamPlace& place) {
  if (!SeekStream(stream, 0, STREAM_SEEK_CUR, place.position)) place.position = 0;
  return SeekStream(stream, 0, STREAM_SEEK_END, place.size);
}

// Whether a picture's head can be read at `position`. Moves the stream.
bool PictureHeadAt(IStream* stream, int64_t position, int64_t size) {
  if (FAILED(SeekTo(stream, static_cast<ULONGLONG>(position)))) return false;
  TIStreamSource source(stream, position, size);
  TPictureHead head;
  return ReadPictureHead(source, head).Ok();
}

// Where the picture starts, and whether a picture's head can be read there.
// At the stream's position when a head is there (a client may hand over a
// stream positioned at a picture inside other data), unless the position lies
// within the head and palette of a picture at the stream's start: a factory
// may hand the stream over just after the bytes its pattern matched (Wine's
// does), and a head read from there must not be believed. Else at the
// stream's start. Moves the stream.
bool FindPicture(IStream* stream, const TStreamPlace& place, int64_t& start) {
  const bool headAtStart = PictureHeadAt(stream, 0, place.size);
  const bool withinFirst = headAtStart && place.position < kHeaderAndPaletteSize;
  if (place.position > 0 && !withinFirst && PictureHeadAt(stream, place.position, place.size)) {
    start = place.position;
    return true;
  }
  start = 0;
  return headAtStart;
}

}  // namespace

HRESULT TQtlDecoder::Create(REFIID iid, void** object) {
  TQtlDecoder* decoder = NewObject<TQtlDecoder>();
  if (decoder == nullptr) return E_OUTOFMEMORY;
  ObjectCreated();
  const HRESULT hr = decoder->QueryInterface(iid, object);
  decoder->Release();
  return hr;
}

TQtlDecoder::~TQtlDecoder() {
  if (stream_ != nullptr) stream_->Release();
  std::free(pixels_);
}

// --- IUnknown ------------------------------------------------------------------------

HRESULT TQtlDecoder::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IWICBitmapDecoder)) {
    *object = static_cast<IWICBitmapDecoder*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TQtlDecoder::AddRef() {
  return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG TQtlDecoder::Release() {
  const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    DeleteObject(this);
    ObjectDestroyed();
  }
  return left;
}

// --- Reading the picture ---------------------------------------------------------------

// Answers from the picture's head alone, where Initialize would look for it,
// and leaves the stream where it was.
HRESULT TQtlDecoder::QueryCapability(IStream* stream, DWORD* capability) {
  if (stream == nullptr || capability == nullptr) return E_INVALIDARG;
  *capability = 0;
  TStreamPlace place;
  if (!SeekStream(stream, 0, STREAM_SEEK_CUR, place.position)) return WINCODEC_ERR_STREAMREAD;
  const bool sized = SeekStream(stream, 0, STREAM_SEEK_END, place.size);
  int64_t start = 0;
  if (sized && FindPicture(stream, place, start)) {
    *capability = WICBitmapDecoderCapabilityCanDecodeAllImages;
  }
  SeekTo(stream, static_cast<ULONGLONG>(place.position));
  return sized ? S_OK : WINCODEC_ERR_STREAMREAD;
}

// One read of the host's stream under the lock, and what its clean-up needs.
struct TQtlDecoder::TGuardedRead {
  TQtlDecoder* decoder;
  IStream* stream;               // Initialize's argument, or the stream taken for the decode
  uint8_t* block = nullptr;      // the pixel block while it is being decoded
  uint8_t* readAhead = nullptr;  // where the coded data is read ahead, meanwhile
};

// The picture is read where FindPicture finds it.
HRESULT TQtlDecoder::Initialize(IStream* stream, WICDecodeOptions /*options*/) {
  if (stream == nullptr) return E_INVALIDARG;
  AcquireSRWLockExclusive(&lock_);
  TGuardedRead read{this, stream};
  const HRESULT hr = CallGuarded(&InitializeGuarded, &AbandonInitialize, &read);
  ReleaseSRWLockExclusive(&lock_);
  return hr;
}

int TQtlDecoder::InitializeGuarded(void* read) {
  auto& r = *static_cast<TGuardedRead*>(read);
  return r.decoder->InitializeLocked(r.stream);
}

// Nothing is held yet but the lock.
void TQtlDecoder::AbandonInitialize(void* read) {
  ReleaseSRWLockExclusive(&static_cast<TGuardedRead*>(read)->decoder->lock_);
}

HRESULT TQtlDecoder::InitializeLocked(IStream* stream) {
  if (initialized_) return WINCODEC_ERR_WRONGSTATE;
  TStreamPlace place;
  if (!PlaceOf(stream, place)) return WINCODEC_ERR_STREAMREAD;
  int64_t start = 0;
  FindPicture(stream, place, start);  // a broken head is told by reading it again, below
  if (FAILED(SeekTo(stream, static_cast<ULONGLONG>(start)))) return WINCODEC_ERR_STREAMREAD;
  TIStreamSource source(stream, start, place.size);
  uint8_t palette[kPaletteSize];
  TOutcome outcome = ReadPictureHead(source, head_);
  if (outcome.Ok()) outcome = ReadPalette(source, palette);
  const HRESULT hr = HResultOf(outcome, TWicStep::Initialize);
  if (FAILED(hr)) return hr;
  ColoursOfPalette(palette, colours_);
  start_ = start;
  size_ = place.size;
  stream->AddRef();
  stream_ = stream;
  initialized_ = true;
  return S_OK;
}

HRESULT TQtlDecoder::DecodedPixels(const uint8_t** pixels) {
  AcquireSRWLockExclusive(&lock_);
  if (!decoded_) {
    // The stream is let go whatever happens: a picture is decoded once.
    TGuardedRead read{this, stream_};
    stream_ = nullptr;
    decodeResult_ = CallGuarded(&DecodeGuarded, &AbandonDecode, &read);
    decoded_ = true;
  }
  *pixels = pixels_;
  const HRESULT hr = decodeResult_;
  ReleaseSRWLockExclusive(&lock_);
  return hr;
}

int TQtlDecoder::DecodeGuarded(void* read) {
  auto& r = *static_cast<TGuardedRead*>(read);
  return r.decoder->DecodeLocked(r);
}

// The decode ends there, as a failed read: the block and the stream go, and
// later calls get the failure.
void TQtlDecoder::AbandonDecode(void* read) {
  auto& r = *static_cast<TGuardedRead*>(read);
  std::free(r.block);
  std::free(r.readAhead);
  if (r.stream != nullptr) r.stream->Release();
  r.decoder->decodeResult_ = WINCODEC_ERR_STREAMREAD;
  r.decoder->decoded_ = true;
  ReleaseSRWLockExclusive(&r.decoder->lock_);
}

// The block header and pixel data, which follow the palette, into a block of
// our own. Coded data is read ahead in large reads, into memory that the
// clean-up after an exception of the host's frees too (without it, a read
// ahead on the stack in smaller ones).
HRESULT TQtlDecoder::DecodeLocked(TGuardedRead& read) {
  read.block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(head_.byteCount)));
  HRESULT hr = E_OUTOFMEMORY;
  if (read.block != nullptr) {
    if (FAILED(SeekTo(read.stream, static_cast<ULONGLONG>(start_ + kHeaderAndPaletteSize)))) {
      hr = WINCODEC_ERR_STREAMREAD;
    } else {
      read.readAhead = static_cast<uint8_t*>(std::malloc(kReadAheadSize));
      TIStreamSource source(read.stream, start_ + kHeaderAndPaletteSize, size_, read.readAhead,
                            read.readAhead != nullptr ? kReadAheadSize : 0);
      hr = HResultOf(ReadPixelData(source, read.block, head_.byteCount, nullptr, 0),
                     TWicStep::DecodePixels);
      std::free(read.readAhead);
      read.readAhead = nullptr;
    }
  }
  IStream* const stream = read.stream;
  read.stream = nullptr;
  stream->Release();
  if (SUCCEEDED(hr)) {
    pixels_ = read.block;
  } else {
    std::free(read.block);
  }
  read.block = nullptr;
  return hr;
}

// --- What the decoder tells of itself ----------------------------------------------------

HRESULT TQtlDecoder::GetContainerFormat(GUID* format) {
  if (format == nullptr) return E_INVALIDARG;
  *format = kContainerFormatQtl;
  return S_OK;
}

// The registration's description of this codec, as WIC's factory reads it.
HRESULT TQtlDecoder::GetDecoderInfo(IWICBitmapDecoderInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  IWICImagingFactory* factory = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  IWICComponentInfo* component = nullptr;
  hr = factory->CreateComponentInfo(kDecoderClsid, &component);
  if (SUCCEEDED(hr)) {
    hr = component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
    component->Release();
  }
  factory->Release();
  return hr;
}

HRESULT TQtlDecoder::CopyPalette(IWICPalette* palette) {
  if (palette == nullptr) return E_INVALIDARG;
  WICColor colours[kColourCount];
  {
    TExclusive hold(lock_);
    if (!initialized_) return WINCODEC_ERR_NOTINITIALIZED;
    for (UINT i = 0; i < kColourCount; ++i) colours[i] = colours_[i];
  }
  return CopyColours(palette, colours);
}

HRESULT TQtlDecoder::GetMetadataQueryReader(IWICMetadataQueryReader** reader) {
  if (reader != nullptr) *reader = nullptr;
  return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT TQtlDecoder::GetPreview(IWICBitmapSource** preview) {
  if (preview != nullptr) *preview = nullptr;
  return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT TQtlDecoder::GetColorContexts(UINT /*count*/, IWICColorContext** /*contexts*/,
                                      UINT* actualCount) {
  if (actualCount != nullptr) *actualCount = 0;
  return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT TQtlDecoder::GetThumbnail(IWICBitmapSource** thumbnail) {
  if (thumbnail != nullptr) *thumbnail = nullptr;
  return WINCODEC_ERR_CODECNOTHUMBNAIL;
}

HRESULT TQtlDecoder::GetFrameCount(UINT* count) {
  if (count == nullptr) return E_INVALIDARG;
  TExclusive hold(lock_);
  if (!initialized_) return WINCODEC_ERR_NOTINITIALIZED;
  *count = 1;
  return S_OK;
}

HRESULT TQtlDecoder::GetFrame(UINT index, IWICBitmapFrameDecode** frame) {
  if (frame == nullptr) return E_INVALIDARG;
  *frame = nullptr;
  TPictureHead head;
  WICColor colours[kColourCount];
  {
    TExclusive hold(lock_);
    if (!initialized_) return WINCODEC_ERR_NOTINITIALIZED;
    head = head_;
    for (UINT i = 0; i < kColourCount; ++i) colours[i] = colours_[i];
  }
  if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
  return TQtlFrame::Create(this, head, colours, frame);
}

}  // namespace qtl::wic
