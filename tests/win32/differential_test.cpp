// Generated pictures, valid and damaged, decoded through every kind of source
// of the loaded module: a memory block, a file at offset 0 and a file with
// other bytes before the picture (and the UTF-16 entry point of the 64-bit
// module), each with and without a callback. Every answer must be the model's
// (tests/common/picture_model.h), which the Linux build is held to as well:
// one answer per file, whatever the source, the width or the build.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_module.h"
#include "tests/common/generated_pictures.h"
#include "tests/common/picture_model.h"

namespace qtltest {
namespace {

using TBytes = std::vector<uint8_t>;
using qtl::testing::TModelSource;

int __stdcall GoOn(int, int, LONG_PTR) {
  return 0;
}

struct TAnswer {
  int result = -2;
  TBytes pixels;
  int32_t width = 0;  // GetPictureInfo's
  int32_t height = 0;
};

template <typename TPictureFn, typename TInfoFn, typename TName>
TAnswer Ask(TPictureFn getPicture, TInfoFn getPictureInfo, const TName* buf, LONG_PTR len,
            unsigned flag, bool callback) {
  TAnswer answer;
  HLOCAL info = nullptr, bits = nullptr;
  answer.result = getPicture(buf, len, flag, &info, &bits, callback ? GoOn : nullptr, 0);
  if (answer.result == 0) {
    answer.pixels = BlockBytes(bits);
    LocalFree(info);
    LocalFree(bits);
  }
  PictureInfo pictureInfo{};
  if (getPictureInfo(buf, len, flag, &pictureInfo) == 0) {
    answer.width = pictureInfo.width;
    answer.height = pictureInfo.height;
    LocalFree(pictureInfo.hInfo);
  }
  return answer;
}

class DifferentialTest : public PluginTest {};

TEST_F(DifferentialTest, EverySourceGivesTheModelsAnswer) {
  constexpr size_t kPrefix = 512;
  // Past the end of every file, and (64-bit) past the largest offset of
  // some file systems, which refuse to seek there.
  // (Read through a volatile: GCC 12 would otherwise follow the constant into
  // the model's reads and warn of a copy that the size test never lets run.)
#if defined(_WIN64)
  static volatile LONG_PTR farOffset = LONG_PTR{1} << 44;
#else
  static volatile LONG_PTR farOffset = 0x7FFFFFFF;
#endif
  const LONG_PTR kFar = farOffset;
  const TBytes prefix = qtl::testing::GeneratedPrefix(7, kPrefix);
  int successes = 0;
  for (const qtl::testing::TGeneratedFile& file : qtl::testing::GeneratedFiles(2027, 400)) {
    SCOPED_TRACE(file.name);
    const TBytes& bytes = file.bytes;
    TBytes embedded(kPrefix + bytes.size());
    std::copy(prefix.begin(), prefix.end(), embedded.begin());
    std::copy(bytes.begin(), bytes.end(), embedded.begin() + kPrefix);
    TTempFile atStart(bytes, "diff");
    TTempFile atOffset(embedded, "diff512");
    ASSERT_TRUE(atStart.Written() && atOffset.Written());
    const std::wstring wide(atOffset.Path(), atOffset.Path() + std::strlen(atOffset.Path()));

    const qtl::testing::TModelPicture fromMemory =
        qtl::testing::ModelGetPicture(bytes, 0, TModelSource::Memory);
    const qtl::testing::TModelPicture fromFile =
        qtl::testing::ModelGetPicture(bytes, 0, TModelSource::File);
    const qtl::testing::TModelPicture fromOffset =
        qtl::testing::ModelGetPicture(embedded, kPrefix, TModelSource::File);
    const qtl::testing::TModelPicture fromFar =
        qtl::testing::ModelGetPicture(bytes, kFar, TModelSource::File);
    const qtl::testing::TModelInfo info =
        qtl::testing::ModelGetPictureInfo(bytes, 0, TModelSource::Memory);
    const qtl::testing::TModelInfo farInfo =
        qtl::testing::ModelGetPictureInfo(bytes, kFar, TModelSource::File);
    successes += fromMemory.result == 0;

    for (const bool callback : {false, true}) {
      SCOPED_TRACE(callback ? "callback" : "no callback");
      struct TSource {
        const char* name;
        TAnswer answer;
        const qtl::testing::TModelPicture& model;
        const qtl::testing::TModelInfo& info;
      };
      std::vector<TSource> sources = {
          {"memory",
           Ask(plugin_.GetPicture, plugin_.GetPictureInfo,
               reinterpret_cast<const char*>(bytes.data()), LONG_PTR(bytes.size()), 1, callback),
           fromMemory, info},
          {"file", Ask(plugin_.GetPicture, plugin_.GetPictureInfo, atStart.Path(), 0, 0, callback),
           fromFile, info},
          {"file at 512",
           Ask(plugin_.GetPicture, plugin_.GetPictureInfo, atOffset.Path(), kPrefix, 0, callback),
           fromOffset, info},
          {"file far past its end",
           Ask(plugin_.GetPicture, plugin_.GetPictureInfo, atStart.Path(), kFar, 0, callback),
           fromFar, farInfo},
      };
#if defined(_WIN64)
      sources.push_back(
          {"UTF-16 file at 512",
           Ask(plugin_.GetPictureW, plugin_.GetPictureInfoW, wide.c_str(), kPrefix, 0, callback),
           fromOffset, info});
#endif
      for (const TSource& source : sources) {
        EXPECT_EQ(source.answer.result, source.model.result) << source.name;
        EXPECT_EQ(source.answer.pixels, source.model.pixels) << source.name;
        EXPECT_EQ(source.answer.width, source.info.width) << source.name;
        EXPECT_EQ(source.answer.height, source.info.height) << source.name;
      }
    }
  }
  // The generated files are not all broken.
  EXPECT_GE(successes, 40);
}

}  // namespace
}  // namespace qtltest
