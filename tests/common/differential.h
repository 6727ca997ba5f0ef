// What the differential tests of every build share: a generated file as each
// source holds it, the model's answer for each source, and the comparison of
// a source's answer with the model's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/common/generated_pictures.h"
#include "tests/common/picture_model.h"

namespace qtl::testing {

// What GetPicture and GetPictureInfo gave for one source.
struct TAnswer {
  int result = -2;
  std::vector<uint8_t> pixels;  // the pixel block of a result of 0
  int32_t width = 0;            // GetPictureInfo's
  int32_t height = 0;
};

// One generated file, and where each source reads it: from a memory block,
// from a file at offset 0, from a file with other bytes before it, and from
// a file at an offset far past its end.
struct TDifferentialFile {
  static constexpr size_t kPrefix = 512;

  TDifferentialFile(const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& file,
                    int64_t farOffset)
      : bytes(file), embedded(kPrefix + file.size()) {
    std::copy(prefix.begin(), prefix.begin() + kPrefix, embedded.begin());
    std::copy(file.begin(), file.end(), embedded.begin() + kPrefix);
    memory = ModelGetPicture(bytes, 0, TModelSource::Memory);
    atStart = ModelGetPicture(bytes, 0, TModelSource::File);
    atOffset = ModelGetPicture(embedded, kPrefix, TModelSource::File);
    pastTheEnd = ModelGetPicture(bytes, farOffset, TModelSource::File);
    info = ModelGetPictureInfo(bytes, 0, TModelSource::Memory);
    pastTheEndInfo = ModelGetPictureInfo(bytes, farOffset, TModelSource::File);
  }

  std::vector<uint8_t> bytes;
  std::vector<uint8_t> embedded;  // the prefix, then the file
  TModelPicture memory, atStart, atOffset, pastTheEnd;
  TModelInfo info;            // of the picture's own head, wherever it is read
  TModelInfo pastTheEndInfo;  // of nothing: past the end
};

inline void ExpectTheModelsAnswer(const char* source, const TAnswer& answer,
                                  const TModelPicture& picture, const TModelInfo& info) {
  EXPECT_EQ(answer.result, picture.result) << source;
  EXPECT_EQ(answer.pixels, picture.pixels) << source;
  EXPECT_EQ(answer.width, info.width) << source;
  EXPECT_EQ(answer.height, info.height) << source;
}

}  // namespace qtl::testing
