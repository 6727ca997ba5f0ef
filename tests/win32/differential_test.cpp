// Generated pictures, valid and damaged, decoded through every kind of source
// of the loaded module: a memory block, a file at offset 0, a file with other
// bytes before the picture and a file far past its end (and the UTF-16 entry
// point of the 64-bit module), each with and without a callback. Every
// answer must be the model's (tests/common/picture_model.h), which the Linux
// build is held to as well: one answer per file, whatever the source, the
// width or the build.
#include "tests/common/differential.h"

#include <cstring>
#include <string>
#include <vector>

#include "plugin_module.h"

namespace qtltest {
namespace {

using qtl::testing::TAnswer;
using qtl::testing::TDifferentialFile;

int __stdcall GoOn(int, int, LONG_PTR) {
  return 0;
}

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
  // Past the end of every file, and (64-bit) past the largest offset of some
  // file systems, which refuse to seek there. (Read through a volatile: GCC
  // 12 would otherwise follow the constant into the model's reads and warn of
  // a copy that the size test never lets run.)
#if defined(_WIN64)
  static volatile LONG_PTR farOffset = LONG_PTR{1} << 44;
#else
  static volatile LONG_PTR farOffset = 0x7FFFFFFF;
#endif
  const LONG_PTR farAway = farOffset;
  const LONG_PTR prefixLength = TDifferentialFile::kPrefix;
  const std::vector<uint8_t> prefix = qtl::testing::GeneratedPrefix(7, TDifferentialFile::kPrefix);
  int successes = 0;
  for (const qtl::testing::TGeneratedFile& generated : qtl::testing::GeneratedFiles(2027, 400)) {
    SCOPED_TRACE(generated.name);
    const TDifferentialFile file(prefix, generated.bytes, farAway);
    TTempFile atStart(file.bytes, "diff");
    TTempFile atOffset(file.embedded, "diff512");
    ASSERT_TRUE(atStart.Written() && atOffset.Written());
    successes += file.memory.result == 0;
    for (const bool callback : {false, true}) {
      SCOPED_TRACE(callback ? "callback" : "no callback");
      const auto ask = [&](const char* buf, LONG_PTR len, unsigned flag) {
        return Ask(plugin_.GetPicture, plugin_.GetPictureInfo, buf, len, flag, callback);
      };
      qtl::testing::ExpectTheModelsAnswer(
          "memory",
          ask(reinterpret_cast<const char*>(file.bytes.data()), LONG_PTR(file.bytes.size()), 1),
          file.memory, file.info);
      qtl::testing::ExpectTheModelsAnswer("file", ask(atStart.Path(), 0, 0), file.atStart,
                                          file.info);
      qtl::testing::ExpectTheModelsAnswer("file at 512", ask(atOffset.Path(), prefixLength, 0),
                                          file.atOffset, file.info);
      qtl::testing::ExpectTheModelsAnswer("file far past its end", ask(atStart.Path(), farAway, 0),
                                          file.pastTheEnd, file.pastTheEndInfo);
#if defined(_WIN64)
      const std::wstring wide(atOffset.Path(), atOffset.Path() + std::strlen(atOffset.Path()));
      qtl::testing::ExpectTheModelsAnswer("UTF-16 file at 512",
                                          Ask(plugin_.GetPictureW, plugin_.GetPictureInfoW,
                                              wide.c_str(), prefixLength, 0, callback),
                                          file.atOffset, file.info);
#endif
    }
  }
  EXPECT_GE(successes, 40);  // the generated files are not all broken
}

}  // namespace
}  // namespace qtltest
