// Generated pictures, valid and damaged, through GetPicture and GetPictureInfo
// of the Linux build from a memory block, a file at offset 0 and a file with
// other bytes before the picture, with and without a callback: every answer
// is the model's (tests/common/picture_model.h), as it is for both Windows
// modules, which are held to the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "plugin/susie.h"
#include "test_support.h"
#include "tests/common/generated_pictures.h"
#include "tests/common/picture_model.h"

namespace qtl {
namespace {

using TBytes = std::vector<uint8_t>;
using testing::TModelSource;

int QTL_STDCALL GoOn(int, int, TLongPtr) {
  return 0;
}

struct TAnswer {
  int result = -2;
  TBytes pixels;
  int32_t width = 0;  // GetPictureInfo's
  int32_t height = 0;
};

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
  constexpr size_t kPrefix = 512;
  // Past the end of every file, and past the largest offset of ext4, which
  // refuses to seek there.
  constexpr TLongPtr kFar = TLongPtr{1} << 44;
  const TBytes prefix = testing::GeneratedPrefix(7, kPrefix);
  int successes = 0;
  for (const testing::TGeneratedFile& file : testing::GeneratedFiles(2027, 400)) {
    SCOPED_TRACE(file.name);
    const TBytes& bytes = file.bytes;
    TBytes embedded(kPrefix + bytes.size());
    std::copy(prefix.begin(), prefix.end(), embedded.begin());
    std::copy(bytes.begin(), bytes.end(), embedded.begin() + kPrefix);
    testing::TTempFile atStart(bytes);
    testing::TTempFile atOffset(embedded);

    const testing::TModelPicture fromMemory =
        testing::ModelGetPicture(bytes, 0, TModelSource::Memory);
    const testing::TModelPicture fromFile = testing::ModelGetPicture(bytes, 0, TModelSource::File);
    const testing::TModelPicture fromOffset =
        testing::ModelGetPicture(embedded, kPrefix, TModelSource::File);
    const testing::TModelPicture fromFar =
        testing::ModelGetPicture(bytes, kFar, TModelSource::File);
    const testing::TModelInfo info = testing::ModelGetPictureInfo(bytes, 0, TModelSource::Memory);
    const testing::TModelInfo farInfo =
        testing::ModelGetPictureInfo(bytes, kFar, TModelSource::File);
    successes += fromMemory.result == 0;

    for (const bool callback : {false, true}) {
      SCOPED_TRACE(callback ? "callback" : "no callback");
      const struct {
        const char* name;
        TAnswer answer;
        const testing::TModelPicture& model;
        const testing::TModelInfo& info;
      } sources[] = {
          {"memory",
           Ask(reinterpret_cast<const char*>(bytes.data()), TLongPtr(bytes.size()), kSourceMemory,
               callback),
           fromMemory, info},
          {"file", Ask(atStart.Path(), 0, kSourceFile, callback), fromFile, info},
          {"file at 512", Ask(atOffset.Path(), kPrefix, kSourceFile, callback), fromOffset, info},
          {"file at 2^44", Ask(atStart.Path(), kFar, kSourceFile, callback), fromFar, farInfo},
      };
      for (const auto& source : sources) {
        EXPECT_EQ(source.answer.result, source.model.result) << source.name;
        EXPECT_EQ(source.answer.pixels, source.model.pixels) << source.name;
        EXPECT_EQ(source.answer.width, source.info.width) << source.name;
        EXPECT_EQ(source.answer.height, source.info.height) << source.name;
      }
    }
  }
  EXPECT_GE(successes, 40);  // the generated files are not all broken
}

}  // namespace
}  // namespace qtl
