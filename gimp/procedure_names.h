// The names under which the plug-in's procedures are registered with GIMP.
#pragma once

namespace qtl::gimp {

inline constexpr char kPlugInBinary[] = "file-qtl";
inline constexpr char kLoadProcedure[] = "file-qtl-load";
inline constexpr char kThumbnailProcedure[] = "file-qtl-load-thumb";
inline constexpr char kSaveProcedure[] = "file-qtl-save";
inline constexpr char kMimeType[] = "image/x-qtl";

}  // namespace qtl::gimp
