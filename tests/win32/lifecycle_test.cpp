// Hosts that load the module for every picture and unload it afterwards: two
// thousand such cycles in one process must cost it no thread-local-storage
// slot, no handle and no memory, on the failing paths as on the good one, and
// when a host's exception passes through a call.
#include <memory>
#include <string>
#include <vector>

#include "frame_handler.h"
#include "plugin_module.h"
#include "process_usage.h"
#include "writer/qtl_writer.h"

namespace qtltest {
namespace {

constexpr int kWarmUpCycles = 50;
constexpr int kCycles = 2000;

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module must really go away between cycles, so nothing else may hold it.
    ASSERT_EQ(GetModuleHandleA(PluginPath().c_str()), nullptr);
    picture_ = qtl::writer::MakeTestPicture(33, 9, true);
    valid_ = qtl::writer::WriteQtl(picture_);
    // Ends 40 bytes into the block header.
    endsInBlockHeader_.assign(valid_.begin(), valid_.begin() + 1184 + 40);
    file_ = std::make_unique<TTempFile>(valid_, "cycle");
    ASSERT_TRUE(file_->Written());
    truncatedFile_ = std::make_unique<TTempFile>(
        std::vector<uint8_t>(valid_.begin(), valid_.end() - 3), "truncated");
    ASSERT_TRUE(truncatedFile_->Written());
    broken_ = valid_;
    qtl::writer::PutLE32(broken_, qtl::writer::kWidthOffset, 0);
    // A pixel block of almost 2 GiB, more than a 32-bit process can have at once.
    tooLarge_ = valid_;
    qtl::writer::PutLE32(tooLarge_, qtl::writer::kWidthOffset, 2147483644);
    qtl::writer::PutLE32(tooLarge_, qtl::writer::kHeightOffset, 1);
    missing_ = MissingFileName();
  }

  // One cycle: load, make calls that fail inside the module, decode valid
  // pictures too when `decodeToo`, unload. Returns a description of the first
  // thing that went wrong, or an empty string.
  std::string Cycle(bool decodeToo) {
    TPluginModule plugin;
    if (!plugin.Complete()) return "cannot load the module";
    HLOCAL hInfo = reinterpret_cast<HLOCAL>(0x1234);
    HLOCAL hBm = reinterpret_cast<HLOCAL>(0x5678);
    PictureInfo info{};
    if (plugin.GetPicture(missing_.c_str(), 0, 0, &hInfo, &hBm, nullptr, 0) != 8) {
      return "GetPicture on a missing file";
    }
    if (hInfo != reinterpret_cast<HLOCAL>(0x1234) || hBm != reinterpret_cast<HLOCAL>(0x5678)) {
      return "GetPicture on a missing file touched the variables";
    }
    if (plugin.GetPicture(reinterpret_cast<const char*>(endsInBlockHeader_.data()),
                          static_cast<LONG_PTR>(endsInBlockHeader_.size()), 1, &hInfo, &hBm,
                          nullptr, 0) != 6) {
      return "GetPicture on memory that ends in the block header";
    }
    if (hInfo != nullptr || hBm != nullptr) return "a failed GetPicture left a handle";
    if (plugin.GetPictureInfo(missing_.c_str(), 0, 0, &info) != 8) {
      return "GetPictureInfo on a missing file";
    }
    if (plugin.GetPicture(truncatedFile_->Path(), 0, 0, &hInfo, &hBm, nullptr, 0) != 6) {
      return "GetPicture on a truncated file";
    }
    if (Decode(plugin, broken_, nullptr, &hInfo, &hBm) != 3) return "GetPicture on broken data";
    if (Decode(plugin, valid_, &StopAtOnce, &hInfo, &hBm) != 1) return "a stop request";
    if (hInfo != nullptr || hBm != nullptr) return "a stopped GetPicture left a handle";
    if (RaiseThroughDecode(plugin, &hInfo, &hBm) != kHostException) {
      return "a host's exception through GetPicture";
    }
    if (hInfo != nullptr || hBm != nullptr) return "an interrupted GetPicture left a handle";
#if !defined(_WIN64)
    if (Decode(plugin, tooLarge_, nullptr, &hInfo, &hBm) != 4) return "an allocation failure";
    if (hInfo != nullptr || hBm != nullptr) return "a failed allocation left a handle";
#endif
    if (decodeToo) {
      if (plugin.GetPicture(file_->Path(), 0, 0, &hInfo, &hBm, nullptr, 0) != 0) {
        return "GetPicture from a file";
      }
      if (LocalFree(hInfo) != nullptr || LocalFree(hBm) != nullptr) return "LocalFree (file)";
      if (plugin.GetPicture(reinterpret_cast<const char*>(valid_.data()),
                            static_cast<LONG_PTR>(valid_.size()), 1, &hInfo, &hBm, nullptr,
                            0) != 0) {
        return "GetPicture from memory";
      }
      if (LocalSize(hBm) != picture_.pixels.size()) return "pixel block size";
      if (LocalFree(hInfo) != nullptr || LocalFree(hBm) != nullptr) return "LocalFree (memory)";
      if (plugin.GetPictureInfo(file_->Path(), 0, 0, &info) != 0) return "GetPictureInfo";
      if (LocalFree(info.hInfo) != nullptr) return "LocalFree (text)";
    }
    return {};
  }

  static int __stdcall StopAtOnce(int, int, LONG_PTR) {
    return 1;
  }

  // A decoding from the file whose callback raises a structured exception,
  // caught by the host's frame-based handler: the code it caught.
  static constexpr DWORD kHostException = 0xE0517402;
  struct TRaisingCall {
    const TPluginModule* plugin;
    const char* path;
    HLOCAL* hInfo;
    HLOCAL* hBm;
  };
  static int __stdcall RaiseAtOnce(int, int, LONG_PTR) {
    RaiseException(kHostException, 0, 0, nullptr);
    return 0;
  }
  static void CallRaising(void* argument) {
    const auto& call = *static_cast<TRaisingCall*>(argument);
    call.plugin->GetPicture(call.path, 0, 0, call.hInfo, call.hBm, &RaiseAtOnce, 0);
  }
  DWORD RaiseThroughDecode(const TPluginModule& plugin, HLOCAL* hInfo, HLOCAL* hBm) {
    TRaisingCall call{&plugin, file_->Path(), hInfo, hBm};
    return CallCatchingStructured(&CallRaising, &call);
  }

  static int Decode(const TPluginModule& plugin, const std::vector<uint8_t>& bytes,
                    ProgressCallback callback, HLOCAL* hInfo, HLOCAL* hBm) {
    return plugin.GetPicture(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<LONG_PTR>(bytes.size()), 1, hInfo, hBm, callback, 0);
  }

  void RunCycles(bool decodeToo) {
    for (int i = 0; i < kWarmUpCycles; ++i) {
      const std::string failure = Cycle(decodeToo);
      ASSERT_EQ(failure, "") << "warm-up cycle " << i;
    }
    ASSERT_EQ(GetModuleHandleA(PluginPath().c_str()), nullptr) << "the module stays loaded";
    const TProcessUsage before = MeasureProcess();
    for (int i = 0; i < kCycles; ++i) {
      const std::string failure = Cycle(decodeToo);
      ASSERT_EQ(failure, "") << "cycle " << i;
    }
    ASSERT_EQ(GetModuleHandleA(PluginPath().c_str()), nullptr) << "the module stays loaded";
    const TProcessUsage after = MeasureProcess();

    EXPECT_EQ(after.nextTlsIndex, before.nextTlsIndex)
        << "TLS slots lost: the next free index went from " << before.nextTlsIndex << " to "
        << after.nextTlsIndex;
    // Handle values are multiples of 4; allow a few for the system's own.
    EXPECT_LE(after.nextHandle, before.nextHandle + 4 * 4)
        << "handles lost: " << before.nextHandle << " -> " << after.nextHandle;
    constexpr SIZE_T kMiB = 1024 * 1024;
    EXPECT_LT(after.pagefileUsage, before.pagefileUsage + kMiB)
        << "page-file usage " << before.pagefileUsage << " -> " << after.pagefileUsage;
    EXPECT_LT(after.privateUsage, before.privateUsage + kMiB)
        << "private usage " << before.privateUsage << " -> " << after.privateUsage;
  }

  qtl::writer::TQtlPicture picture_;
  std::vector<uint8_t> valid_;
  std::vector<uint8_t> endsInBlockHeader_;
  std::vector<uint8_t> broken_;
  std::vector<uint8_t> tooLarge_;
  std::unique_ptr<TTempFile> file_;
  std::unique_ptr<TTempFile> truncatedFile_;
  std::string missing_;
};

// The measures see what a leaking module would lose, at the size it would lose it.
TEST_F(LifecycleTest, MeasuresSeeALeak) {
  const TProcessUsage before = MeasureProcess();
  ASSERT_NE(before.nextTlsIndex, TLS_OUT_OF_INDEXES);
  ASSERT_NE(before.nextHandle, 0u);
  ASSERT_NE(before.pagefileUsage, 0u);
  std::vector<HLOCAL> blocks;
  for (int i = 0; i < kCycles; ++i) {
    blocks.push_back(LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 1024));
    ASSERT_NE(blocks.back(), nullptr);
  }
  const DWORD slot = TlsAlloc();
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const TProcessUsage after = MeasureProcess();
  EXPECT_NE(after.nextTlsIndex, before.nextTlsIndex);
  EXPECT_GT(after.nextHandle, before.nextHandle);
  EXPECT_GT(after.pagefileUsage, before.pagefileUsage + 1024 * 1024);
  TlsFree(slot);
  CloseHandle(event);
  for (const HLOCAL block : blocks) LocalFree(block);
}

// The blocks belong to the host: they outlive the module that made them.
TEST_F(LifecycleTest, BlocksStayValidAfterTheModuleIsUnloaded) {
  HLOCAL hInfo = nullptr, hBm = nullptr, hText = nullptr;
  {
    TPluginModule plugin;
    ASSERT_TRUE(plugin.Complete());
    ASSERT_EQ(Decode(plugin, valid_, nullptr, &hInfo, &hBm), 0);
    PictureInfo info{};
    ASSERT_EQ(plugin.GetPictureInfo(file_->Path(), 0, 0, &info), 0);
    hText = info.hInfo;
  }
  ASSERT_EQ(GetModuleHandleA(PluginPath().c_str()), nullptr);
  EXPECT_EQ(BlockBytes(hBm), picture_.pixels);
  EXPECT_EQ(BlockBytes(hInfo).size(), 1064u);
  EXPECT_EQ(BlockBytes(hText),
            std::vector<uint8_t>(picture_.comment.begin(), picture_.comment.end()));
  EXPECT_EQ(LocalFree(hInfo), nullptr);
  EXPECT_EQ(LocalFree(hBm), nullptr);
  EXPECT_EQ(LocalFree(hText), nullptr);
}

TEST_F(LifecycleTest, FailingCallsInEveryCycle) {
  RunCycles(false);
}

TEST_F(LifecycleTest, FailingCallsAndDecodingInEveryCycle) {
  RunCycles(true);
}

}  // namespace
}  // namespace qtltest
