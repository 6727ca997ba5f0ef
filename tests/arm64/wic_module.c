/* The module as COM uses it: what DllCanUnloadNow says while objects and
 * locks live, load and unload cycles with the process's handles flat, and
 * eight threads decoding at once, through one frame and each on its own. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "manifest.h"
#include "wic_client.h"

/* Loads the codec DLL by its path and calls its two COM exports directly, so the lifecycle checks
   need no registration and decide themselves when the module goes. They walk through one client's
   use step by step, then repeat a short decode in a loop, both from a memory stream over one
   fixture's bytes. The thread checks register the codec instead, so that WIC finds it, and open
   one frame for all threads. That frame, the fixtures and a start event reach the threads through
   one shared struct; each thread notes failures in its own record, which the main thread turns
   into checks once all have ended. */
typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID clsid, REFIID iid, void** object);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFn)(void);

/* Both function pointers lead into the loaded module, so they are good only until
   FreeLibrary(module), which is left to the caller of LoadCodec. */
typedef struct {
  HMODULE module;
  GetClassObjectFn GetClassObject;
  CanUnloadNowFn CanUnloadNow;
} Codec;

/* After FALSE the failure has been reported and nothing stays loaded, so callers call FreeLibrary
   only after TRUE. */
static BOOL LoadCodec(Codec* codec) {
  codec->module = LoadLibraryA(CodecPath());
  if (codec->module == NULL) {
    FAIL("cannot load %s (error %lu)", CodecPath(), GetLastError());
    return FALSE;
  }
  /* The cast by way of void* keeps compilers from warning about a change between unlike function
     types. */
  codec->GetClassObject =
      (GetClassObjectFn)(void*)GetProcAddress(codec->module, "DllGetClassObject");
  codec->CanUnloadNow = (CanUnloadNowFn)(void*)GetProcAddress(codec->module, "DllCanUnloadNow");
  if (codec->GetClassObject == NULL || codec->CanUnloadNow == NULL) {
    FAIL("the codec lacks its COM entry points");
    FreeLibrary(codec->module);
    return FALSE;
  }
  return TRUE;
}

/* InitializeFromMemory reads the caller's block in place, so `bytes` must outlive the stream and
   every object that still holds it. The caller owns the one reference returned; NULL means that
   nothing is left to release. */
static IWICStream* MemoryStream(IWICImagingFactory* factory, const Bytes* bytes) {
  IWICStream* stream = NULL;
  if (FAILED(factory->lpVtbl->CreateStream(factory, &stream))) return NULL;
  if (FAILED(stream->lpVtbl->InitializeFromMemory(stream, bytes->bytes, (DWORD)bytes->size))) {
    stream->lpVtbl->Release(stream);
    return NULL;
  }
  return stream;
}

/* What DllCanUnloadNow says at each step of a client's use. */
static void CheckUnloadCounts(IWICImagingFactory* factory, const Codec* codec, const Bytes* file,
                              const WicPicture* expected) {
  /* This is the base for the later answers: with a count of zero here, each S_FALSE below comes
     from something this function made. */
  CHECK(codec->CanUnloadNow() == S_OK, "in use before anything was made");
  /* The pointer starts as 1, not NULL, so that a codec which fails without clearing the out
     parameter is caught. */
  void* object = (void*)1;
  CHECK(codec->GetClassObject(&kQtlContainerFormat, &IID_IClassFactory, &object) ==
                CLASS_E_CLASSNOTAVAILABLE &&
            object == NULL,
        "a class factory for another class");
  IClassFactory* classes = NULL;
  /* The right class with an interface that its factory lacks must give another error than the
     unknown class above. */
  CHECK(codec->GetClassObject(&kQtlDecoderClsid, &IID_IWICBitmapDecoder, (void**)&classes) ==
                E_NOINTERFACE &&
            classes == NULL,
        "the class factory claims to be a decoder");
  HRESULT hr = codec->GetClassObject(&kQtlDecoderClsid, &IID_IClassFactory, (void**)&classes);
  CHECK(hr == S_OK && classes != NULL, "no class factory (0x%08lX)", (unsigned long)hr);
  if (classes == NULL) return;
  CHECK(codec->CanUnloadNow() == S_FALSE, "unloadable while the class factory is held");

  /* A lock outlives the factory's reference. */
  classes->lpVtbl->LockServer(classes, TRUE);
  /* With this reference gone the client holds no object, so only the lock can explain the S_FALSE
     that follows. */
  classes->lpVtbl->Release(classes);
  CHECK(codec->CanUnloadNow() == S_FALSE, "unloadable while locked");
  /* The lock has to be undone through a newly fetched factory, as the first reference was given
     up. It must therefore be counted for the module, not for one client's pointer. */
  codec->GetClassObject(&kQtlDecoderClsid, &IID_IClassFactory, (void**)&classes);
  classes->lpVtbl->LockServer(classes, FALSE);
  CHECK(codec->CanUnloadNow() == S_FALSE, "unloadable while the class factory is held again");

  /* COM lets an aggregated object be asked for IUnknown only, so the request is well formed and
     the outer object alone is the reason to refuse. The factory serves as that outer object
     because it is a live IUnknown at hand. */
  IUnknown* outer = (IUnknown*)classes;
  IWICBitmapDecoder* decoder = (IWICBitmapDecoder*)1;
  CHECK(classes->lpVtbl->CreateInstance(classes, outer, &IID_IUnknown, (void**)&decoder) ==
                CLASS_E_NOAGGREGATION &&
            decoder == NULL,
        "an aggregated decoder");
  hr = classes->lpVtbl->CreateInstance(classes, NULL, &IID_IWICBitmapDecoder, (void**)&decoder);
  /* The factory goes before the next DllCanUnloadNow, which leaves the decoder as the only thing
     that can keep the module in use. */
  classes->lpVtbl->Release(classes);
  CHECK(hr == S_OK && decoder != NULL, "no decoder (0x%08lX)", (unsigned long)hr);
  if (decoder == NULL) return;
  CHECK(codec->CanUnloadNow() == S_FALSE, "unloadable while a decoder lives");

  /* The frame holds its decoder. */
  IWICStream* stream = MemoryStream(factory, file);
  IWICBitmapFrameDecode* frame = NULL;
  /* A missing stream becomes E_FAIL, so it takes the same way out as a failed Initialize: the
     decoder is still released and the check on `frame` reports it. */
  hr = stream != NULL
           ? decoder->lpVtbl->Initialize(decoder, (IStream*)stream, WICDecodeMetadataCacheOnDemand)
           : E_FAIL;
  if (SUCCEEDED(hr)) hr = decoder->lpVtbl->GetFrame(decoder, 0, &frame);
  /* The client drops the decoder and the stream before it asks for pixels, so CopyPixels below
     works only if the frame keeps what it reads from. */
  decoder->lpVtbl->Release(decoder);
  if (stream != NULL) stream->lpVtbl->Release(stream);
  CHECK(hr == S_OK && frame != NULL, "no frame (0x%08lX)", (unsigned long)hr);
  if (frame == NULL) return;
  CHECK(codec->CanUnloadNow() == S_FALSE, "unloadable while a frame lives");
  /* One byte a pixel and rows without padding: the stride is the width, and 37 x 9 pixels take 333
     bytes. */
  const size_t size = (size_t)expected->width * expected->height;
  BYTE* pixels = malloc(size);
  hr = frame->lpVtbl->CopyPixels(frame, NULL, expected->width, (UINT)size, pixels);
  CHECK(hr == S_OK && memcmp(pixels, expected->pixels, size) == 0,
        "the frame's pixels (0x%08lX) after its decoder's last Release", (unsigned long)hr);
  free(pixels);
  frame->lpVtbl->Release(frame);
  CHECK(codec->CanUnloadNow() == S_OK, "in use after every object went");
}

enum { kCycles = 100 };

void RunWicLifecycleChecks(void) {
  IWICImagingFactory* factory = CreateFactory();
  WicPicture expected;
  if (factory == NULL || !ExpectedPicture("coded_37x9", &expected)) return;
  Bytes file = ReadFixture("coded_37x9.qtl");
  Codec codec;
  if (LoadCodec(&codec)) {
    CheckUnloadCounts(factory, &codec, &file, &expected);
    FreeLibrary(codec.module);
  }
  /* Load, decode, unload: the process keeps no handle more than it had. */
  DWORD handlesBefore = 0, handlesAfter = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    /* Sampled when ten cycles are done, so handles that the first loads open once and keep belong
       to the base. A leak of one handle a cycle would still show as 90 more at the end. */
    if (cycle == 10) GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);
    if (!LoadCodec(&codec)) break;
    IClassFactory* classes = NULL;
    IWICBitmapDecoder* decoder = NULL;
    IWICBitmapFrameDecode* frame = NULL;
    IWICStream* stream = MemoryStream(factory, &file);
    /* The size is that of the coded_37x9 fixture and has to change with it, as does the stride of
       37 below. */
    BYTE pixels[37 * 9];
    HRESULT hr = codec.GetClassObject(&kQtlDecoderClsid, &IID_IClassFactory, (void**)&classes);
    /* Each step runs only if those before it succeeded, so `hr` ends as the first failure, and the
       releases below take whatever was made by then. */
    if (SUCCEEDED(hr)) {
      hr = classes->lpVtbl->CreateInstance(classes, NULL, &IID_IWICBitmapDecoder, (void**)&decoder);
      classes->lpVtbl->Release(classes);
    }
    if (SUCCEEDED(hr)) {
      hr = decoder->lpVtbl->Initialize(decoder, (IStream*)stream, WICDecodeMetadataCacheOnDemand);
    }
    if (SUCCEEDED(hr)) hr = decoder->lpVtbl->GetFrame(decoder, 0, &frame);
    if (SUCCEEDED(hr)) hr = frame->lpVtbl->CopyPixels(frame, NULL, 37, sizeof pixels, pixels);
    if (frame != NULL) frame->lpVtbl->Release(frame);
    if (decoder != NULL) decoder->lpVtbl->Release(decoder);
    if (stream != NULL) stream->lpVtbl->Release(stream);
    /* The order matters: every object is released before the question is asked, and the module is
       freed last, because the objects' methods and CanUnloadNow are code inside it. */
    const BOOL unloadable = codec.CanUnloadNow() == S_OK;
    FreeLibrary(codec.module);
    /* FAILED is tested first, so the pixels are compared only when CopyPixels has filled them. */
    if (FAILED(hr) || memcmp(pixels, expected.pixels, sizeof pixels) != 0 || !unloadable) {
      FAIL("cycle %d: 0x%08lX, %s", cycle, (unsigned long)hr,
           unloadable ? "other pixels" : "still in use");
      break;
    }
  }
  GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
  CHECK(handlesAfter <= handlesBefore, "%lu handles after %d cycles, %lu before",
        (unsigned long)handlesAfter, kCycles, (unsigned long)handlesBefore);
  FreeBytes(&file);
  free(expected.pixels);
  factory->lpVtbl->Release(factory);
}

/* --- Threads ---------------------------------------------------------------------- */

enum { kThreads = 8, kRounds = 4, kPictures = 4 };

/* Entry 0 is also the picture behind the shared frame. */
static const char* const kThreadPictures[kPictures] = {"example_sprites", "example_yuuyake",
                                                       "coded_stripes_640x480", "raw_300x2"};

/* The main thread fills this before it starts the threads and releases it after they end; in
   between they only read the fields, so no lock guards them. */
typedef struct {
  Bytes files[kPictures];
  WicPicture expected[kPictures];
  char paths[kPictures][MAX_PATH];
  IWICBitmapFrameDecode* sharedFrame; /* one frame that all threads read at once */
  HANDLE start;
} ThreadShared;

/* One record for each thread, written by that thread alone until the main thread has waited for
   it. */
typedef struct {
  ThreadShared* shared;
  int index;
  int failures;
  char first[200];
} ThreadWork;

/* Counts every failure but keeps the text of the first only. _snprintf adds no terminator when it
   cuts the text, so the last byte is left out of its size and stays 0 from the memset before the
   thread started. */
static void ThreadFail(ThreadWork* work, const char* what, const char* name, HRESULT hr) {
  if (work->failures++ == 0) {
    _snprintf(work->first, sizeof work->first - 1, "thread %d, %s, %s: 0x%08lX", work->index, name,
              what, (unsigned long)hr);
  }
}

static DWORD WINAPI DecodeAtOnce(LPVOID argument) {
  ThreadWork* work = argument;
  ThreadShared* shared = work->shared;
  if (FAILED(CoInitializeEx(NULL, COINIT_MULTITHREADED))) {
    ThreadFail(work, "CoInitializeEx", "", E_FAIL);
    return 0;
  }
  IWICImagingFactory* factory = NULL;
  CoCreateInstance(&CLSID_WICImagingFactory, NULL, CLSCTX_INPROC_SERVER, &IID_IWICImagingFactory,
                   (void**)&factory);
  /* COM and the factory are set up before the wait, so a thread let through goes straight to
     decoding. */
  WaitForSingleObject(shared->start, INFINITE);

  /* The first CopyPixels of the shared frame decodes; all threads get its rows. */
  const WicPicture* first = &shared->expected[0];
  const size_t firstSize = (size_t)first->width * first->height;
  BYTE* pixels = malloc(firstSize);
  const HRESULT hr = shared->sharedFrame->lpVtbl->CopyPixels(shared->sharedFrame, NULL,
                                                             first->width, (UINT)firstSize, pixels);
  if (hr != S_OK || memcmp(pixels, first->pixels, firstSize) != 0) {
    ThreadFail(work, "the shared frame", kThreadPictures[0], hr);
  }
  free(pixels);

  for (int round = 0; factory != NULL && round < kRounds; ++round) {
    for (int p = 0; p < kPictures; ++p) {
      /* Each thread starts with another picture, so that different ones overlap. */
      const int which = (p + work->index) % kPictures;
      /* Rounds alternate between the two sources, and odd threads run opposite to even ones: in
         round 0 thread 0 reads from memory while thread 1 opens the file. */
      const WicSource source = (round + work->index) % 2 == 0 ? kFromMemoryStream : kFromFileName;
      WicDecode decoded =
          DecodeThroughFactory(factory, source, shared->paths[which], &shared->files[which]);
      char why[160];
      if (decoded.created != S_OK || decoded.frame != S_OK || decoded.pixels != S_OK) {
        ThreadFail(work, WicSourceName(source), kThreadPictures[which],
                   FAILED(decoded.created) ? decoded.created
                   : FAILED(decoded.frame) ? decoded.frame
                                           : decoded.pixels);
      } else if (!SamePicture(&decoded.picture, &shared->expected[which], why, sizeof why)) {
        /* All calls succeeded here, so `why` tells the difference and the code is just S_OK. */
        ThreadFail(work, why, kThreadPictures[which], S_OK);
      }
      FreeDecode(&decoded);
    }
  }
  if (factory != NULL) factory->lpVtbl->Release(factory);
  CoUninitialize();
  return 0;
}

void RunWicThreadChecks(void) {
  if (!RegisterCodec(FALSE)) return;
  IWICImagingFactory* factory = CreateFactory();
  /* Static storage starts as zeros, so the tests for null at the end hold even where the
     preparation stopped early. */
  static ThreadShared shared;
  BOOL ready = factory != NULL;
  for (int p = 0; ready && p < kPictures; ++p) {
    ready = ExpectedPicture(kThreadPictures[p], &shared.expected[p]);
    PictureCase* cases = NULL;
    const int count = ReadPictureCases(&cases);
    for (int i = 0; i < count; ++i) {
      /* The file has to be looked up in the list of pictures, since it need not follow from the
         name: example_sprites is kept in sprites.qtl. */
      if (strcmp(cases[i].name, kThreadPictures[p]) == 0) {
        shared.files[p] = ReadFixture(cases[i].file);
        _snprintf(shared.paths[p], MAX_PATH - 1, "%s", FixturePath(cases[i].file));
      }
    }
    free(cases);
    ready = ready && shared.files[p].bytes != NULL;
  }
  IWICBitmapDecoder* decoder = NULL;
  IWICStream* stream = NULL;
  if (ready) {
    stream = MemoryStream(factory, &shared.files[0]);
    ready = stream != NULL &&
            SUCCEEDED(factory->lpVtbl->CreateDecoderFromStream(
                factory, (IStream*)stream, NULL, WICDecodeMetadataCacheOnDemand, &decoder)) &&
            SUCCEEDED(decoder->lpVtbl->GetFrame(decoder, 0, &shared.sharedFrame));
    CHECK(ready, "no shared frame");
  }
  if (ready) {
    /* A manual-reset event, not yet set: one SetEvent lets all eight threads through, also one
       that reaches its wait only later. */
    shared.start = CreateEventA(NULL, TRUE, FALSE, NULL);
    ThreadWork work[kThreads];
    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
      memset(&work[t], 0, sizeof work[t]);
      work[t].shared = &shared;
      work[t].index = t;
      threads[t] = CreateThread(NULL, 0, DecodeAtOnce, &work[t], 0, NULL);
    }
    SetEvent(shared.start);
    /* The threads write into `work` on this function's stack, so nothing may be read from it, and
       the block may not be left, before all of them have ended. */
    WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
    for (int t = 0; t < kThreads; ++t) {
      CloseHandle(threads[t]);
      CHECK(work[t].failures == 0, "%d failures, the first: %s", work[t].failures, work[t].first);
    }
    CloseHandle(shared.start);
  }
  if (shared.sharedFrame != NULL) shared.sharedFrame->lpVtbl->Release(shared.sharedFrame);
  if (decoder != NULL) decoder->lpVtbl->Release(decoder);
  if (stream != NULL) stream->lpVtbl->Release(stream);
  for (int p = 0; p < kPictures; ++p) {
    FreeBytes(&shared.files[p]);
    free(shared.expected[p].pixels);
  }
  if (factory != NULL) factory->lpVtbl->Release(factory);
  /* Reached after a failed preparation too, so that the registry is put back and compared in
     either case. */
  UnregisterCodec(FALSE);
}
