/* The ARM64 WIC client: plain C COM (calls through lpVtbl, no C++ run-time)
 * over the real qtlwic.dll under arm64 Wine, in a prefix of its own. Every
 * group registers the codec beside itself first and unregisters it at the
 * end, and checks that the registry is then as it found it. One group per run:
 *
 *   qtl_arm64_wic_client GROUP FIXTURE_FOLDER
 */
#pragma once

#include <wincodec.h>
#include <windows.h>

#include "host.h"

/* The codec's own identifiers, as wic/qtlwic_guids.h gives them. */
extern const GUID kQtlDecoderClsid;
extern const GUID kQtlContainerFormat;
#define QTL_DECODER_CLSID_TEXT L"{B74DC064-38AA-4F9F-A5A2-ACD57CBF14F6}"

/* --- The module and its registration ---------------------------------------------- */

/* qtlwic.dll beside this program. */
const char* CodecPath(void);
/* Registers the codec (its own DllRegisterServer, or regsvr32 when
 * `throughRegsvr32`), remembering the registry as it was; false (and a
 * failure) when that fails. */
BOOL RegisterCodec(BOOL throughRegsvr32);
/* Unregisters it the same way and checks that the registry is back to what
 * RegisterCodec found. */
void UnregisterCodec(BOOL throughRegsvr32);

/* --- Decoding --------------------------------------------------------------------- */

/* What a client sees of a picture: rows top-down, `width` bytes each. */
typedef struct {
  UINT width, height;
  WICColor colours[256];
  UINT colourCount;
  BYTE* pixels; /* malloc'd */
} WicPicture;

/* The results of one decode, step by step. */
typedef struct {
  HRESULT created; /* the decoder: from a file name, a stream, or Initialize */
  HRESULT frame;   /* GetFrame(0), its size, pixel format and palette */
  HRESULT pixels;  /* one CopyPixels of the whole frame */
  GUID container;
  GUID pixelFormat;
  WicPicture picture;
} WicDecode;

typedef enum { kFromFileName, kFromFileStream, kFromMemoryStream, kSourceCount } WicSource;
const char* WicSourceName(WicSource source);

/* COM in the multi-threaded apartment and WIC's factory, for this thread. */
IWICImagingFactory* CreateFactory(void);
/* Decodes the file (or `bytes`, for a memory stream) through the factory. */
WicDecode DecodeThroughFactory(IWICImagingFactory* factory, WicSource source, const char* path,
                               const Bytes* bytes);
/* Makes the codec's decoder itself and initialises it on a memory stream over
 * `bytes` positioned at `offset`. */
WicDecode DecodeDirectly(IWICImagingFactory* factory, const Bytes* bytes, long offset);
/* Reads the frame of a decoder that was made into `decoded`. */
void ReadFrame(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, WicDecode* decoded);
void FreeDecode(WicDecode* decoded);

/* The picture a fixture's .bmi and .bits files describe, in WIC's form; false
 * (and a failure) when they cannot be read. */
BOOL ExpectedPicture(const char* name, WicPicture* picture);
/* Whether two pictures are the same; the first difference goes into `why`. */
BOOL SamePicture(const WicPicture* actual, const WicPicture* expected, char* why, size_t whySize);
/* A wide copy of an ASCII path in `wide`, of kWidePathSize characters. */
enum { kWidePathSize = 2 * MAX_PATH };
const wchar_t* WidePath(const char* path, wchar_t* wide);

/* The groups. */
void RunWicRegistryChecks(void);
void RunWicPictureChecks(void);
void RunWicBrokenChecks(void);
void RunWicLifecycleChecks(void);
void RunWicThreadChecks(void);
