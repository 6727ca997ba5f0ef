// Generated pictures, valid and damaged, through GetPicture and GetPictureInfo
// of the Linux build from a memory block, a file at offset 0, a file with
// other bytes before the picture and a file far past its end, with and
// without a callback: every answer is the model's (tests/common/
// picture_model.h), as it is for both Windows modules, which are held to the
// same files.
#include "tests/common/differential.h"

#include <gtest/gtest.h>

#include <vector>

#include "plugin/susie.h"
#include "test_support.h"

namespace qtl {
namespace {

using testing::TAnswer;
using testing::TDifferentialFile;

int QTL_STDCALL GoOn(int, int, TLongPtr) {
  return 0;
}

TAnswer Ask(const char* buf, TLongPtr len, unsigned flag, bool callback) {
  TAnswer answer;
  THLocal info = nullptr, bits = nullptr;
  answer.result = GetPicture(buf, len, flag, &info, &bits, callback ? GoOn : nullptr, 0);
  if (answer.result == 0) {
    answer.pixels = testing::BlockBytes(bits);
    heap::Free(info);
    heap::Free(bits);
  }
  PictureInfo pictureInfo{};
  if (GetPictureInfo(buf, len, flag, &pictureInfo) == 0) {
    answer.width = pictureInfo.width;
    answer.height = pictureInfo.height;
    heap::Free(pictureInfo.hInfo);
  }
  return answer;
}

class DifferentialTest : public testing::THeapTest {};

TEST_F(DifferentialTest, EverySourceGivesTheModelsAnswer) {
  // Past the end of every file, and past the largest offset of ext4, which
  // refuses to seek there.
  constexpr TLongPtr kFar = TLongPtr{1} << 44;
  const std::vector<uint8_t> prefix = testing::GeneratedPrefix(7, TDifferentialFile::kPrefix);
  int successes = 0;
  for (const testing::TGeneratedFile& generated : testing::GeneratedFiles(2027, 400)) {
    SCOPED_TRACE(generated.name);
    const TDifferentialFile file(prefix, generated.bytes, kFar);
    testing::TTempFile atStart(file.bytes);
    testing::TTempFile atOffset(file.embedded);
    successes += file.memory.result == 0;
    for (const bool callback : {false, true}) {
      SCOPED_TRACE(callback ? "callback" : "no callback");
      testing::ExpectTheModelsAnswer("memory",
                                     Ask(reinterpret_cast<const char*>(file.bytes.data()),
                                         TLongPtr(file.bytes.size()), kSourceMemory, callback),
                                     file.memory, file.info);
      testing::ExpectTheModelsAnswer("file", Ask(atStart.Path(), 0, kSourceFile, callback),
                                     file.atStart, file.info);
      testing::ExpectTheModelsAnswer(
          "file at 512", Ask(atOffset.Path(), TDifferentialFile::kPrefix, kSourceFile, callback),
          file.atOffset, file.info);
      testing::ExpectTheModelsAnswer("file at 2^44",
                                     Ask(atStart.Path(), kFar, kSourceFile, callback),
                                     file.pastTheEnd, file.pastTheEndInfo);
    }
  }
  EXPECT_GE(successes, 40);  // the generated files are not all broken
}

}  // namespace
}  // namespace qtl
