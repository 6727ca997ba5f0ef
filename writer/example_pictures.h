// The pictures of examples/ (written by tools/make_examples.cpp; the files
// are committed).
#pragma once

#include "writer/qtl_writer.h"

namespace qtl::writer {

// sprites.qtl (coded; sprites-raw.qtl is the same picture stored raw, with
// the comment "Sprite sheet, stored raw"; embedded-at-512.bin holds
// sprites.qtl after 512 zero bytes): four 16 x 16 sprites, 64 x 16.
TQtlPicture ExampleSpriteSheet();

// yuuyake.qtl: bands of colour, 30 x 20, coded, with a two-line comment in
// code page 932.
TQtlPicture ExampleJapaneseComment();

}  // namespace qtl::writer
