/* Decoding through WIC as applications do, from a file name, a file stream
 * and a memory stream, compared with the pictures written on the build
 * machine; and the broken files, refused with the codec's HRESULTs. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "manifest.h"
#include "wic_client.h"

/* Decodes fixtures through WIC and compares the outcome with what was written beforehand: whole
   pictures for the good files, HRESULTs for the broken ones. Both groups register the codec, make
   a factory, read a list of cases and unregister the codec at the end. Each case goes to the
   codec's own decoder and, if its data starts the file, through the factory from every kind of
   source. Both ways end in ReadFrame, which fills a WicDecode with one result per stage, so a
   check can tell where a decode stopped. The caller releases its pixels with FreeDecode. */
const GUID kQtlDecoderClsid = {
    0xb74dc064, 0x38aa, 0x4f9f, {0xa5, 0xa2, 0xac, 0xd5, 0x7c, 0xbf, 0x14, 0xf6}};
const GUID kQtlContainerFormat = {
    0x96478ac8, 0x57dc, 0x4794, {0xa5, 0x47, 0x49, 0x36, 0xf3, 0x32, 0x36, 0x21}};

const char* WicSourceName(WicSource source) {
  switch (source) {
    case kFromFileName:
      return "CreateDecoderFromFilename";
    case kFromFileStream:
      return "CreateDecoderFromStream on a file stream";
    case kFromMemoryStream:
      return "CreateDecoderFromStream on a memory stream";
    default:
      return "?";
  }
}

/* Each char is simply widened, which is right for ASCII only. A path of kWidePathSize characters
   or more is cut so that the NUL still fits. */
const wchar_t* WidePath(const char* path, wchar_t* wide) {
  size_t i = 0;
  for (; path[i] != 0 && i + 1 < kWidePathSize; ++i) wide[i] = (wchar_t)path[i];
  wide[i] = 0;
  return wide;
}

/* Returns null after reporting a failure, so callers test for it before they decode or release. */
IWICImagingFactory* CreateFactory(void) {
  IWICImagingFactory* factory = NULL;
  const HRESULT hr = CoCreateInstance(&CLSID_WICImagingFactory, NULL, CLSCTX_INPROC_SERVER,
                                      &IID_IWICImagingFactory, (void**)&factory);
  CHECK(SUCCEEDED(hr), "no imaging factory: 0x%08lX", (unsigned long)hr);
  return SUCCEEDED(hr) ? factory : NULL;
}

/* Expects a WicDecode prepared by NoDecode. The frame result covers everything from GetFrame to
   the palette's colours; if any of that fails, the pixel result keeps its E_FAIL and no pixels are
   allocated. */
void ReadFrame(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, WicDecode* decoded) {
  /* The result is not looked at: a decoder that leaves the GUID alone leaves it zeroed, and
     CheckDecoded then finds the wrong container. */
  decoder->lpVtbl->GetContainerFormat(decoder, &decoded->container);
  IWICBitmapFrameDecode* frame = NULL;
  decoded->frame = decoder->lpVtbl->GetFrame(decoder, 0, &frame);
  if (FAILED(decoded->frame)) return;
  WicPicture* p = &decoded->picture;
  /* Each step runs only if the one before succeeded, so hr ends up as the first failure. */
  HRESULT hr = frame->lpVtbl->GetSize(frame, &p->width, &p->height);
  if (SUCCEEDED(hr)) hr = frame->lpVtbl->GetPixelFormat(frame, &decoded->pixelFormat);
  IWICPalette* palette = NULL;
  if (SUCCEEDED(hr)) hr = factory->lpVtbl->CreatePalette(factory, &palette);
  if (SUCCEEDED(hr)) hr = frame->lpVtbl->CopyPalette(frame, palette);
  if (SUCCEEDED(hr)) hr = palette->lpVtbl->GetColors(palette, 256, p->colours, &p->colourCount);
  /* The colours have been copied out by now, and a palette made before a later step failed is
     released too. */
  if (palette != NULL) palette->lpVtbl->Release(palette);
  decoded->frame = hr;
  if (SUCCEEDED(hr)) {
    const size_t size = (size_t)p->width * p->height;
    /* One byte per pixel, without row padding. At least one byte is asked for because malloc(0)
       may return null. */
    p->pixels = malloc(size > 0 ? size : 1);
    /* Pixels that CopyPixels leaves unwritten then hold a known value instead of whatever was in
       memory, and show as differences wherever the picture has another value. */
    memset(p->pixels, 0xEE, size);
    /* A null rectangle means the whole frame, and the stride equals the width, so the rows lie end
       to end as SamePicture compares them. */
    decoded->pixels = frame->lpVtbl->CopyPixels(frame, NULL, p->width, (UINT)size, p->pixels);
  }
  frame->lpVtbl->Release(frame);
}

/* Stages that are never reached read as E_FAIL rather than as S_OK, which is zero. The null pixel
   pointer lets FreeDecode run on any result. */
static WicDecode NoDecode(void) {
  WicDecode decoded;
  memset(&decoded, 0, sizeof decoded);
  decoded.created = decoded.frame = decoded.pixels = E_FAIL;
  return decoded;
}

/* The created result holds the first failure on the way to a decoder, be it from the stream or the
   factory. `bytes` is used only for the memory stream, and `path` only for the other two sources. */
WicDecode DecodeThroughFactory(IWICImagingFactory* factory, WicSource source, const char* path,
                               const Bytes* bytes) {
  WicDecode decoded = NoDecode();
  IWICBitmapDecoder* decoder = NULL;
  IWICStream* stream = NULL;
  wchar_t wide[kWidePathSize];
  if (source == kFromFileName) {
    decoded.created = factory->lpVtbl->CreateDecoderFromFilename(
        factory, WidePath(path, wide), NULL, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
        &decoder);
  } else {
    decoded.created = factory->lpVtbl->CreateStream(factory, &stream);
    if (SUCCEEDED(decoded.created)) {
      decoded.created =
          source == kFromFileStream
              ? stream->lpVtbl->InitializeFromFilename(stream, WidePath(path, wide), GENERIC_READ)
              : stream->lpVtbl->InitializeFromMemory(stream, bytes->bytes, (DWORD)bytes->size);
    }
    if (SUCCEEDED(decoded.created)) {
      decoded.created = factory->lpVtbl->CreateDecoderFromStream(
          factory, (IStream*)stream, NULL, WICDecodeMetadataCacheOnDemand, &decoder);
    }
  }
  if (SUCCEEDED(decoded.created)) ReadFrame(factory, decoder, &decoded);
  /* The pixels were copied into memory of their own, so the result outlives the decoder and the
     stream. Either pointer is still null if its creation failed or was not tried. */
  if (decoder != NULL) decoder->lpVtbl->Release(decoder);
  if (stream != NULL) stream->lpVtbl->Release(stream);
  return decoded;
}

/* Goes round the factory's choice of a decoder, so the codec's own HRESULT from Initialize arrives
   unchanged. The created result also covers the steps before it: making the object, making the
   stream, and seeking. */
WicDecode DecodeDirectly(IWICImagingFactory* factory, const Bytes* bytes, long offset) {
  WicDecode decoded = NoDecode();
  IWICBitmapDecoder* decoder = NULL;
  IWICStream* stream = NULL;
  decoded.created = CoCreateInstance(&kQtlDecoderClsid, NULL, CLSCTX_INPROC_SERVER,
                                     &IID_IWICBitmapDecoder, (void**)&decoder);
  if (SUCCEEDED(decoded.created)) decoded.created = factory->lpVtbl->CreateStream(factory, &stream);
  if (SUCCEEDED(decoded.created)) {
    decoded.created =
        stream->lpVtbl->InitializeFromMemory(stream, bytes->bytes, (DWORD)bytes->size);
  }
  if (SUCCEEDED(decoded.created)) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    /* The decoder gets the stream where this leaves it, which is how a picture inside other data
       is reached. */
    decoded.created = stream->lpVtbl->Seek(stream, at, STREAM_SEEK_SET, NULL);
  }
  if (SUCCEEDED(decoded.created)) {
    decoded.created =
        decoder->lpVtbl->Initialize(decoder, (IStream*)stream, WICDecodeMetadataCacheOnDemand);
  }
  if (SUCCEEDED(decoded.created)) ReadFrame(factory, decoder, &decoded);
  if (decoder != NULL) decoder->lpVtbl->Release(decoder);
  if (stream != NULL) stream->lpVtbl->Release(stream);
  return decoded;
}

/* The pointer is cleared, so a second call does no harm. */
void FreeDecode(WicDecode* decoded) {
  free(decoded->picture.pixels);
  decoded->picture.pixels = NULL;
}

/* Lowest byte first: 80 02 00 00 gives 0x280, which is 640. The casts keep the top byte's shift
   out of signed arithmetic. */
static uint32_t LE32(const uint8_t* bytes) {
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
         (uint32_t)bytes[3] << 24;
}

/* NAME.bmi: a BITMAPINFOHEADER of a bottom-up 8-bit DIB and its palette;
 * NAME.bits: its rows, bottom row first, each padded to 4 bytes. */
BOOL ExpectedPicture(const char* name, WicPicture* picture) {
  memset(picture, 0, sizeof *picture);
  char file[80];
  _snprintf(file, sizeof file - 1, "%s.bmi", name);
  file[sizeof file - 1] = 0;
  Bytes info = ReadFixture(file);
  _snprintf(file, sizeof file - 1, "%s.bits", name);
  Bytes bits = ReadFixture(file);
  /* The 40-byte header and 256 palette entries of 4 bytes make 1064; with any other size nothing
     is read from the file's contents. */
  BOOL ok = info.size == 40 + 1024;
  if (ok) {
    picture->width = LE32(info.bytes + 4);
    picture->height = LE32(info.bytes + 8);
    picture->colourCount = 256;
    for (int i = 0; i < 256; ++i) {
      const uint8_t* entry = info.bytes + 40 + 4 * i;
      /* An entry holds blue, green, red and an unused byte, while a WICColor is 0xAARRGGBB and
         opaque here. The bytes 10 20 30 00 become 0xFF302010. */
      picture->colours[i] =
          0xFF000000u | (WICColor)entry[2] << 16 | (WICColor)entry[1] << 8 | (WICColor)entry[0];
    }
    /* Rounds the width up to a multiple of 4: 300 stays 300, and 301 becomes 304. */
    const size_t stride = (picture->width + 3) & ~(size_t)3;
    ok = bits.size == stride * picture->height;
    picture->pixels = malloc((size_t)picture->width * picture->height + 1);
    /* Turns the rows over and drops their padding. With a height of 2, row 0 is read at one stride
       into the file and row 1 at its start. Nothing is copied unless the size of the .bits file
       matched, which keeps the reads within it. */
    for (UINT y = 0; ok && y < picture->height; ++y) {
      memcpy(picture->pixels + (size_t)y * picture->width,
             bits.bytes + (size_t)(picture->height - 1 - y) * stride, picture->width);
    }
  }
  CHECK(ok, "%s: the expected picture cannot be read", name);
  FreeBytes(&info);
  FreeBytes(&bits);
  return ok;
}

/* The sizes must be compared first, since the pixel loop reads both buffers by the expected size.
   _snprintf writes no NUL when the text fills its limit, so the caller must pass `why` with its
   last byte already zero. */
BOOL SamePicture(const WicPicture* actual, const WicPicture* expected, char* why, size_t whySize) {
  if (actual->width != expected->width || actual->height != expected->height) {
    _snprintf(why, whySize - 1, "%u x %u, not %u x %u", actual->width, actual->height,
              expected->width, expected->height);
    return FALSE;
  }
  if (actual->colourCount != expected->colourCount) {
    _snprintf(why, whySize - 1, "%u colours, not %u", actual->colourCount, expected->colourCount);
    return FALSE;
  }
  for (UINT i = 0; i < expected->colourCount; ++i) {
    if (actual->colours[i] != expected->colours[i]) {
      _snprintf(why, whySize - 1, "colour %u is 0x%08X, not 0x%08X", i, actual->colours[i],
                expected->colours[i]);
      return FALSE;
    }
  }
  const size_t size = (size_t)expected->width * expected->height;
  for (size_t i = 0; i < size; ++i) {
    if (actual->pixels[i] != expected->pixels[i]) {
      /* The row is the index divided by the width: in a picture 640 wide, pixel 1300 is in row 2. */
      _snprintf(why, whySize - 1, "pixel %lu (row %lu) is %u, not %u", (unsigned long)i,
                (unsigned long)(i / expected->width), actual->pixels[i], expected->pixels[i]);
      return FALSE;
    }
  }
  return TRUE;
}

/* Goes through the stages in the order they ran and stops at the first that failed, because the
   fields of later stages hold nothing worth comparing. */
static void CheckDecoded(const char* name, const char* how, const WicDecode* decoded,
                         const WicPicture* expected) {
  CHECK(decoded->created == S_OK, "%s, %s: no decoder (0x%08lX)", name, how,
        (unsigned long)decoded->created);
  if (decoded->created != S_OK) return;
  CHECK(IsEqualGUID(&decoded->container, &kQtlContainerFormat), "%s, %s: not the QTL container",
        name, how);
  CHECK(decoded->frame == S_OK, "%s, %s: the frame failed (0x%08lX)", name, how,
        (unsigned long)decoded->frame);
  if (decoded->frame != S_OK) return;
  CHECK(IsEqualGUID(&decoded->pixelFormat, &GUID_WICPixelFormat8bppIndexed),
        "%s, %s: not 8bppIndexed", name, how);
  CHECK(decoded->pixels == S_OK, "%s, %s: CopyPixels failed (0x%08lX)", name, how,
        (unsigned long)decoded->pixels);
  if (decoded->pixels != S_OK) return;
  /* The initialiser zeroes the whole array, which gives SamePicture the final NUL it relies on. */
  char why[160] = "";
  CHECK(SamePicture(&decoded->picture, expected, why, sizeof why), "%s, %s: %s", name, how, why);
}

/* Every example and written picture from every source. */
void RunWicPictureChecks(void) {
  if (!RegisterCodec(FALSE)) return;
  IWICImagingFactory* factory = CreateFactory();
  PictureCase* cases = NULL;
  const int count = factory != NULL ? ReadPictureCases(&cases) : 0;
  /* Guards against a list that is missing or cut short, with which the loop would pass having
     tested little. Without a factory that failure is already reported, so the count is not held
     against the list. */
  CHECK(factory == NULL || count >= 10, "only %d pictures in pictures.txt", count);
  for (int i = 0; i < count; ++i) {
    const PictureCase* c = &cases[i];
    WicPicture expected;
    if (!ExpectedPicture(c->name, &expected)) continue;
    Bytes file = ReadFixture(c->file);
    /* The factory finds a picture by the bytes at the file's start; one
     * inside other data is handed to the decoder itself, positioned there. */
    if (c->offset == 0) {
      for (int s = 0; s < kSourceCount; ++s) {
        WicDecode decoded =
            DecodeThroughFactory(factory, (WicSource)s, FixturePath(c->file), &file);
        CheckDecoded(c->name, WicSourceName((WicSource)s), &decoded, &expected);
        FreeDecode(&decoded);
      }
    }
    /* Runs for every offset, 0 included, so each case is decoded at least once. */
    WicDecode direct = DecodeDirectly(factory, &file, c->offset);
    CheckDecoded(c->name, "Initialize", &direct, &expected);
    FreeDecode(&direct);
    FreeBytes(&file);
    free(expected.pixels);
  }
  free(cases);
  if (factory != NULL) factory->lpVtbl->Release(factory);
  UnregisterCodec(FALSE);
}

/* --- Broken files ----------------------------------------------------------------- */

typedef struct {
  /* The sizes of both names belong with the %63s in ReadWicBrokenCases: 63 characters and the NUL. */
  char name[64];
  char file[64];
  HRESULT initialize;
  /* Looked at only when `initialize` is a success, as there is no frame to copy from otherwise. */
  HRESULT copyPixels;
} WicBrokenCase;

/* Matches the whole name, case included. For an unknown one it returns FALSE and leaves `hr`
   alone. */
static BOOL ResultNamed(const char* name, HRESULT* hr) {
  static const struct {
    const char* name;
    HRESULT hr;
  } kNames[] = {
      {"S_OK", S_OK},
      {"BADHEADER", WINCODEC_ERR_BADHEADER},
      {"BADIMAGE", WINCODEC_ERR_BADIMAGE},
      {"STREAMREAD", WINCODEC_ERR_STREAMREAD},
  };
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    if (strcmp(name, kNames[i].name) == 0) {
      *hr = kNames[i].hr;
      return TRUE;
    }
  }
  return FALSE;
}

/* Returns the count and hands over an array that the caller frees; it is null when the list cannot
   be opened or no line is usable. */
static int ReadWicBrokenCases(WicBrokenCase** cases) {
  *cases = NULL;
  FILE* list = fopen(FixturePath("wic_broken.txt"), "r");
  CHECK(list != NULL, "cannot open %s", FixturePath("wic_broken.txt"));
  if (list == NULL) return 0;
  int count = 0;
  char line[256], initialize[16], copyPixels[16];
  WicBrokenCase c;
  while (fgets(line, sizeof line, list) != NULL) {
    /* The test stops at the first thing wrong, so the result names are looked up only once all
       four words have been read. */
    if (sscanf(line, "%63s %63s %15s %15s", c.name, c.file, initialize, copyPixels) != 4 ||
        !ResultNamed(initialize, &c.initialize) || !ResultNamed(copyPixels, &c.copyPixels)) {
      /* A bad line counts as a failure but does not end the reading, so the remaining cases are
         still tested. */
      CHECK(0, "wic_broken.txt: a line I cannot read: %s", line);
      continue;
    }
    *cases = realloc(*cases, sizeof c * (size_t)(count + 1));
    (*cases)[count++] = c;
  }
  fclose(list);
  return count;
}

/* The decoder itself fails where the list says; through the factory, from
 * every source, the same, or no decoder at all for a broken header (the
 * factory goes on to other decoders then). */
void RunWicBrokenChecks(void) {
  if (!RegisterCodec(FALSE)) return;
  IWICImagingFactory* factory = CreateFactory();
  WicBrokenCase* cases = NULL;
  const int count = factory != NULL ? ReadWicBrokenCases(&cases) : 0;
  CHECK(factory == NULL || count >= 15, "only %d cases in wic_broken.txt", count);
  for (int i = 0; i < count; ++i) {
    const WicBrokenCase* c = &cases[i];
    Bytes file = ReadFixture(c->file);
    WicDecode direct = DecodeDirectly(factory, &file, 0);
    CHECK(direct.created == c->initialize, "%s: Initialize gave 0x%08lX, not 0x%08lX", c->name,
          (unsigned long)direct.created, (unsigned long)c->initialize);
    /* The later stages are judged only if a decoder was both expected and made; a wrong result
       from Initialize has been reported just above. Damage that shows only in the pixels must
       still let the frame succeed. */
    if (SUCCEEDED(c->initialize) && SUCCEEDED(direct.created)) {
      CHECK(direct.frame == S_OK, "%s: the frame failed (0x%08lX)", c->name,
            (unsigned long)direct.frame);
      CHECK(direct.pixels == c->copyPixels, "%s: CopyPixels gave 0x%08lX, not 0x%08lX", c->name,
            (unsigned long)direct.pixels, (unsigned long)c->copyPixels);
    }
    FreeDecode(&direct);
    for (int s = 0; s < kSourceCount; ++s) {
      WicDecode decoded = DecodeThroughFactory(factory, (WicSource)s, FixturePath(c->file), &file);
      const char* how = WicSourceName((WicSource)s);
      if (FAILED(c->initialize)) {
        /* Here the factory may answer that it found no component, besides the codec's own error;
           any other result, a success included, is a failure. */
        CHECK(decoded.created == c->initialize || decoded.created == WINCODEC_ERR_COMPONENTNOTFOUND,
              "%s, %s: 0x%08lX", c->name, how, (unsigned long)decoded.created);
      } else {
        CHECK(decoded.created == S_OK && decoded.frame == S_OK,
              "%s, %s: no decoder or frame (0x%08lX, 0x%08lX)", c->name, how,
              (unsigned long)decoded.created, (unsigned long)decoded.frame);
        CHECK(decoded.pixels == c->copyPixels, "%s, %s: CopyPixels gave 0x%08lX, not 0x%08lX",
              c->name, how, (unsigned long)decoded.pixels, (unsigned long)c->copyPixels);
      }
      FreeDecode(&decoded);
    }
    FreeBytes(&file);
  }
  free(cases);
  if (factory != NULL) factory->lpVtbl->Release(factory);
  UnregisterCodec(FALSE);
}
