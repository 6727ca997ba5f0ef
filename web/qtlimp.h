// The C interface of the WebAssembly module (qtlimp.wasm), which qtlimp.js
// calls: the core's decoder over bytes that the caller has put into the
// module's memory, with the gdk-pixbuf loader's checks, bound and messages.
// Every function returns what it found and keeps nothing between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/comment_utf8.h"
#include "format/load_messages.h"

extern "C" {

// What qtl_read_info finds; the offsets are those of qtlimp.js.
struct QtlInfo {
  int32_t width;
  int32_t height;
  uint32_t stride;         // the bytes of a row of the pixel block
  uint32_t blockSize;      // the bytes qtl_decode needs at `pixels`: stride x height
  uint32_t commentLength;  // the bytes of `comment`
  uint8_t rgb[768];        // the palette, red, green and blue an entry
  char comment[qtl::kMaxCommentUtf8Size];   // UTF-8, NUL-ended, LF line breaks
  char message[qtl::kTooLargeMessageSize];  // for a failure: the loader's message
};

// Memory in the module for the caller's bytes and results; null when there is none.
void* qtl_alloc(size_t size);
void qtl_free(void* block);

// The loader's message for a result code of qtl_read_info or qtl_decode
// (NUL-ended UTF-8; for code 4 the one for no memory).
const char* qtl_message(int32_t code);

// 1 when the `count` bytes at `head` begin as a QTL picture does, else 0.
int32_t qtl_probe(const uint8_t* head, size_t count);

// Tests the file header as the loader does and reads it and the palette:
// 0, or the plug-in's result code (3 broken, 6 ends too early, 4 too large
// or no memory) with `info->message`.
int32_t qtl_read_info(const uint8_t* bytes, size_t count, QtlInfo* info);

// qtl_read_info, and then the pixels into `pixels` (`capacity` bytes, at
// least info->blockSize): one palette index a pixel, rows top-down, none
// padded (the first width x height bytes; the rest is scratch).
int32_t qtl_decode(const uint8_t* bytes, size_t count, uint8_t* pixels, size_t capacity,
                   QtlInfo* info);

}  // extern "C"
