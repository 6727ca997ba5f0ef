// The pictures of examples/ (written by tools/make_examples.cpp; the files
// are committed).
#pragma once

#include "writer/qtl_writer.h"

namespace qtl::writer {

// sprites.qtl (coded; sprites-raw.qtl is the same picture stored raw, with
// the comment "Sprite sheet, stored raw"; embedded-at-512.bin holds
// sprites.qtl after 512 zero bytes): four outlined, shaded 16 x 16 sprites on
// a plain ground, 64 x 16.
TQtlPicture ExampleSpriteSheet();

// yuuyake.qtl, and sunset.png without its comment: an evening sky in
// dithered bands over dark hills, 160 x 90, coded, with a two-line comment in
// code page 932.
TQtlPicture ExampleEveningSky();

// How many palette entries the evening sky uses (the rest are black): what
// sunset.png's palette holds, as a paint program writes it.
inline constexpr int kEveningSkyColours = 14;

}  // namespace qtl::writer
