// What a person reads when a picture does not open, in the faces that show
// a message of their own (the gdk-pixbuf loader, the WebAssembly module).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qtl {

inline constexpr char kBrokenMessage[] = "The file is broken, or is not a QTL picture.";
inline constexpr char kTruncatedMessage[] = "The file ends too early.";
inline constexpr char kMemoryMessage[] = "There is not enough memory for the picture.";
inline constexpr char kUndecodableMessage[] = "The picture could not be decoded.";
inline constexpr char kUnreadableMessage[] = "The file could not be read.";

// "The picture is too large to open (W × H pixels)." with room for any two
// 32-bit numbers, and its NUL.
inline constexpr size_t kTooLargeMessageSize = 80;

// Writes the message for a picture beyond the memory bound into `message`.
void TooLargeMessage(int32_t width, int32_t height, char (&message)[kTooLargeMessageSize]);

}  // namespace qtl
