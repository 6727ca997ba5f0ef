// PNG files where the build has no PNG reader or writer: each says so.
#include "tools/picture_formats.h"

namespace qtl::tools {

bool IsPng(const TBytes& file) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < sizeof kSignature) return false;
  for (size_t i = 0; i < sizeof kSignature; ++i) {
    if (file[i] != kSignature[i]) return false;
  }
  return true;
}

bool PictureFromPng(const TBytes& /*file*/, writer::TQtlPicture& /*picture*/,
                    std::string& problem) {
  problem = "this build of qtlpack reads no PNG files";
  return false;
}

bool PngOfDib(const TDib& /*dib*/, TBytes& /*file*/, std::string& problem) {
  problem = "this build of qtlconv writes no PNG files";
  return false;
}

}  // namespace qtl::tools
