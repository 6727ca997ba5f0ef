// The picture files the tools read and write, as bytes in memory: BMP and
// PNG. qtlpack reads them into a QTL picture; qtlconv writes the plug-in's
// bitmap as either. The files themselves are tool_files.h's: these functions
// know the formats and nothing of files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "writer/qtl_writer.h"

namespace qtl::tools {

using TBytes = std::vector<uint8_t>;

// --- Reading, for qtlpack ------------------------------------------------------------------

// By their first bytes.
bool IsBmp(const TBytes& file);
bool IsPng(const TBytes& file);

// An uncompressed BMP of 1, 4 or 8 bits (paletted: the indices are kept), 24
// or 32 bits per pixel (an exact palette is made, TExactPalette). False,
// with a sentence in `problem`, for what cannot be taken.
bool PictureFromBmp(const TBytes& file, writer::TQtlPicture& picture, std::string& problem);

// A PNG: paletted, greyscale, RGB or RGBA; what the build's PNG reader takes.
bool PictureFromPng(const TBytes& file, writer::TQtlPicture& picture, std::string& problem);

// Sets the picture's size when a QTL file can hold it (the plug-in takes
// pixel data below 2 GiB); else false with the reason.
bool TakeSize(uint64_t width, uint64_t height, writer::TQtlPicture& picture, std::string& problem);

// --- Writing, for qtlconv ------------------------------------------------------------------

// The plug-in's bitmap: a BITMAPINFO block and a block of bottom-up rows.
struct TDib {
  const uint8_t* info = nullptr;
  size_t infoSize = 0;
  const uint8_t* bits = nullptr;
  size_t bitsSize = 0;
};

// Its size when it is an 8-bit paletted bitmap whose blocks hold what its
// header says; else false.
bool PalettedDibSize(const TDib& dib, int32_t& width, int32_t& height);

// The bitmap as a .bmp file: the blocks as received, a file header in front.
bool BmpOfDib(const TDib& dib, TBytes& file, std::string& problem);

// The bitmap as an 8-bit paletted PNG: top-down rows without their padding,
// the palette's fourth bytes left out.
bool PngOfDib(const TDib& dib, TBytes& file, std::string& problem);

}  // namespace qtl::tools
