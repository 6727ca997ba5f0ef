// Hosts are not promised that the plug-in may be called from several threads
// at once, but viewers that decode thumbnails in parallel do it: the plug-in
// keeps no state of its own, so every call must give what it gives alone.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plugin_module.h"
#include "writer/qtl_writer.h"

namespace qtltest {
namespace {

using TBytes = std::vector<uint8_t>;

struct TDecoded {
  int result = -100;
  TBytes info;
  TBytes bits;
  bool operator==(const TDecoded& o) const {
    return result == o.result && info == o.info && bits == o.bits;
  }
};

TDecoded DecodeFromMemory(const TPluginModule& plugin, const TBytes& bytes) {
  TDecoded decoded;
  HLOCAL info = nullptr, bits = nullptr;
  decoded.result =
      plugin.GetPicture(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<LONG_PTR>(bytes.size()), 1, &info, &bits, nullptr, 0);
  if (decoded.result == 0) {
    decoded.info = BlockBytes(info);
    decoded.bits = BlockBytes(bits);
    LocalFree(info);
    LocalFree(bits);
  }
  return decoded;
}

class ConcurrencyTest : public PluginTest {};

TEST_F(ConcurrencyTest, EightThreadsDecodeAsOneDoes) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  // A different picture for every thread: raw and coded, of several sizes,
  // and two broken ones.
  std::vector<TBytes> files;
  for (int t = 0; t < kThreads; ++t) {
    qtl::writer::TQtlPicture picture =
        qtl::writer::MakeTestPicture(17 + 13 * t, 5 + 7 * t, t % 2 == 0);
    TBytes file = qtl::writer::WriteQtl(picture);
    if (t == 5) file.resize(file.size() - 7);  // ends too early
    if (t == 7) qtl::writer::PutLE32(file, qtl::writer::kDataSizeOffset, uint32_t(-1));  // broken
    files.push_back(file);
  }
  std::vector<TDecoded> alone;
  for (const TBytes& file : files) alone.push_back(DecodeFromMemory(plugin_, file));
  EXPECT_EQ(alone[0].result, 0);
  EXPECT_EQ(alone[5].result, 6);
  EXPECT_EQ(alone[7].result, 3);

  std::atomic<int> mismatches{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        // Each thread walks through all the pictures, starting at its own.
        const size_t which = size_t(t + round) % files.size();
        if (!(DecodeFromMemory(plugin_, files[which]) == alone[which])) ++mismatches;
        PictureInfo info{};
        if (plugin_.GetPictureInfo(reinterpret_cast<const char*>(files[which].data()),
                                   LONG_PTR(files[which].size()), 1, &info) != 0) {
          ++mismatches;
        }
        LocalFree(info.hInfo);
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace qtltest
