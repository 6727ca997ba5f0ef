// A host's exception passing through the module: thrown or raised in the
// progress callback, or a fault inside the module on a memory block shorter
// than the host said. The host's own handler around the call must get it, and
// the interrupted call must leave nothing behind: no file held open, no block
// allocated or locked, null in the host's variables it had set. The handles
// also reach the host's variables as soon as their blocks exist.
#include <cstdlib>
#include <string>
#include <vector>

#include "frame_handler.h"
#include "plugin_module.h"
#include "writer/qtl_writer.h"

namespace qtltest {
namespace {

const HLOCAL kInfoSentinel = reinterpret_cast<HLOCAL>(0x1234);
const HLOCAL kBitsSentinel = reinterpret_cast<HLOCAL>(0x5678);
constexpr DWORD kHostException = 0xE0517401;  // a structured exception of the host's own
constexpr int kHostThrow = 42;                // a C++ exception of the host's own

enum class TRaise { Nothing, CppThrow, Structured, Fault };

const char* NameOf(TRaise raise) {
  switch (raise) {
    case TRaise::Nothing:
      return "nothing";
    case TRaise::CppThrow:
      return "a C++ exception";
    case TRaise::Structured:
      return "RaiseException";
    case TRaise::Fault:
      return "a write fault";
  }
  return "?";
}

// One GetPicture call as the callback sees it.
struct TCallState {
  TRaise raise = TRaise::Nothing;
  int raiseAt = 3;  // the callback call that raises (1 = the first)
  int calls = 0;
  HLOCAL* infoVariable = nullptr;
  HLOCAL* bitsVariable = nullptr;
  HLOCAL infoSeen = nullptr;  // the host's variables at the raising call
  HLOCAL bitsSeen = nullptr;
  SIZE_T infoSizeSeen = 0;
  SIZE_T bitsSizeSeen = 0;
};

int __stdcall RaisingCallback(int /*nNum*/, int /*nDenom*/, LONG_PTR lData) {
  auto& state = *reinterpret_cast<TCallState*>(lData);
  if (++state.calls != state.raiseAt) return 0;
  state.infoSeen = *state.infoVariable;
  state.bitsSeen = *state.bitsVariable;
  state.infoSizeSeen = LocalSize(state.infoSeen);
  state.bitsSizeSeen = LocalSize(state.bitsSeen);
  switch (state.raise) {
    case TRaise::Nothing:
      break;
    case TRaise::CppThrow:
      throw kHostThrow;
    case TRaise::Structured:
      RaiseException(kHostException, 0, 0, nullptr);
      break;
    case TRaise::Fault: {
      volatile int* volatile nowhere = nullptr;  // a real store, to an address not known here
      *nowhere = 1;
      break;
    }
  }
  return 0;
}

// The call the host guards: GetPicture, or GetPictureW on the 64-bit module.
struct TGuardedCall {
  TGuardedCall(TPluginModule* plugin, const char* buf, LONG_PTR len, unsigned flag, bool wide)
      : plugin(plugin), buf(buf), len(len), flag(flag), wide(wide) {
    if (wide) wideName.assign(buf, buf + std::char_traits<char>::length(buf));
  }

  TPluginModule* plugin;
  const char* buf;
  LONG_PTR len;
  unsigned flag;
  bool wide;
  std::wstring wideName;
  HLOCAL info = kInfoSentinel;
  HLOCAL bits = kBitsSentinel;
  TCallState state;
  int result = -100;  // stays when the call did not return
};

void CallGetPicture(void* argument) {
  auto& call = *static_cast<TGuardedCall*>(argument);
  call.state.infoVariable = &call.info;
  call.state.bitsVariable = &call.bits;
  const auto lData = reinterpret_cast<LONG_PTR>(&call.state);
  if (call.wide) {
    call.result = call.plugin->GetPictureW(call.wideName.c_str(), call.len, call.flag, &call.info,
                                           &call.bits, &RaisingCallback, lData);
  } else {
    call.result = call.plugin->GetPicture(call.buf, call.len, call.flag, &call.info, &call.bits,
                                          &RaisingCallback, lData);
  }
}

// How the host guards the call: C++ try/catch for its C++ exception, its
// frame-based handler for the structured ones. The code that was caught, or 0.
DWORD CallAsHost(TGuardedCall& call) {
  if (call.state.raise == TRaise::CppThrow) {
    try {
      CallGetPicture(&call);
    } catch (int thrown) {
      return thrown == kHostThrow ? 1 : 2;
    }
    return 0;
  }
  return CallCatchingStructured(&CallGetPicture, &call);
}

class UnwindTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    picture_ = qtl::writer::MakeTestPicture(37, 11, true);
    file_ = qtl::writer::WriteQtl(picture_);
  }

  // Decodes `buf` once more, as the host would after catching: the file must
  // open (nothing holds it) and give the whole picture.
  void ExpectDecodesAgain(const char* buf, LONG_PTR len, unsigned flag) {
    HLOCAL info = nullptr;
    HLOCAL bits = nullptr;
    ASSERT_EQ(plugin_.GetPicture(buf, len, flag, &info, &bits, nullptr, 0), 0);
    EXPECT_EQ(BlockBytes(bits), picture_.pixels);
    LocalFree(info);
    LocalFree(bits);
  }

  // What an interrupted call must leave: the host's variables null, and the
  // blocks it had handed over (seen in the callback) freed.
  static void ExpectNothingLeft(const TGuardedCall& call) {
    EXPECT_EQ(call.result, -100) << "GetPicture returned instead of letting the exception go on";
    EXPECT_EQ(call.info, nullptr);
    EXPECT_EQ(call.bits, nullptr);
    EXPECT_EQ(LocalFlags(call.state.infoSeen), static_cast<UINT>(LMEM_INVALID_HANDLE));
    EXPECT_EQ(LocalFlags(call.state.bitsSeen), static_cast<UINT>(LMEM_INVALID_HANDLE));
  }

  qtl::writer::TQtlPicture picture_;
  std::vector<uint8_t> file_;
};

TEST_F(UnwindTest, HandlesReachTheHostsVariablesAsSoonAsTheirBlocksExist) {
  TGuardedCall call{&plugin_, reinterpret_cast<const char*>(file_.data()),
                    static_cast<LONG_PTR>(file_.size()), 1, false};
  CallGetPicture(&call);
  ASSERT_EQ(call.result, 0);
  ASSERT_GE(call.state.calls, call.state.raiseAt);
  EXPECT_EQ(call.state.infoSeen, call.info);
  EXPECT_EQ(call.state.bitsSeen, call.bits);
  EXPECT_EQ(call.state.infoSizeSeen, 1064u);
  EXPECT_EQ(call.state.bitsSizeSeen, picture_.pixels.size());
  LocalFree(call.info);
  LocalFree(call.bits);
}

TEST_F(UnwindTest, AHostsExceptionFromTheCallbackReachesItsHandlerAndLeavesNothing) {
  TTempFile file(file_, "unwind");
  ASSERT_TRUE(file.Written());
  const auto* memory = reinterpret_cast<const char*>(file_.data());
  const auto memoryLength = static_cast<LONG_PTR>(file_.size());

  std::vector<TRaise> raises = {TRaise::Structured, TRaise::Fault};
#if defined(_WIN64)
  // A C++ exception of a statically linked MinGW 32-bit host cannot cross
  // another module's frames at all: each module has its own unwinder.
  raises.push_back(TRaise::CppThrow);
#endif
  struct TSource {
    const char* name;
    const char* buf;
    LONG_PTR len;
    unsigned flag;
    bool wide;
  };
  std::vector<TSource> sources = {{"file", file.Path(), 0, 0, false},
                                  {"memory", memory, memoryLength, 1, false}};
  if (plugin_.GetPictureW != nullptr) sources.push_back({"file, UTF-16", file.Path(), 0, 0, true});

  for (const TRaise raise : raises) {
    for (const TSource& source : sources) {
      SCOPED_TRACE(std::string(NameOf(raise)) + ", " + source.name);
      TGuardedCall call{&plugin_, source.buf, source.len, source.flag, source.wide};
      call.state.raise = raise;
      const DWORD caught = CallAsHost(call);
      switch (raise) {
        case TRaise::CppThrow:
          EXPECT_EQ(caught, 1u);
          break;
        case TRaise::Structured:
          EXPECT_EQ(caught, kHostException);
          break;
        default:
          EXPECT_EQ(caught, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
          break;
      }
      EXPECT_EQ(call.state.calls, call.state.raiseAt);
      ASSERT_NE(call.state.infoSeen, kInfoSentinel);
      ASSERT_NE(call.state.bitsSeen, kBitsSentinel);
      ExpectNothingLeft(call);
      ExpectDecodesAgain(source.buf, source.len, source.flag);
    }
  }
}

// A file's coded data is read ahead into a block of the heap, which the
// interrupted call's clean-up frees: rounds of a host's exception from the
// callback leave no 64 KiB behind each.
TEST_F(UnwindTest, AnInterruptedFileDecodeLeavesNothingOnTheHeap) {
  const std::vector<uint8_t> large =
      qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(509, 301, true));
  TTempFile file(large, "unwind-heap");
  ASSERT_TRUE(file.Written());
  const size_t heapUnused = HeapBytesInUse();
  void* volatile probe = std::malloc(64u << 10);  // volatile: the pair is not optimised away
  ASSERT_GE(HeapBytesInUse(), heapUnused + (64u << 10)) << "the heap walk sees no allocation";
  std::free(probe);
  constexpr size_t kRounds = 64;
  size_t heapBefore = 0;
  for (size_t round = 0; round <= kRounds && !HasFailure(); ++round) {
    if (round == 1) heapBefore = HeapBytesInUse();  // after the heap's first growth
    TGuardedCall call{&plugin_, file.Path(), 0, 0, false};
    call.state.raise = TRaise::Structured;
    call.state.raiseAt = 40;  // well into the coded data
    EXPECT_EQ(CallAsHost(call), kHostException);
    ExpectNothingLeft(call);
  }
  const size_t heapAfter = HeapBytesInUse();
  EXPECT_LT(heapAfter, heapBefore + kRounds * (64u << 10) / 8)
      << "left on the heap: " << heapBefore << " -> " << heapAfter;
}

// Reserved address space whose first page alone is usable: a host's memory
// block that ends `valid` bytes into it, although the host says it is longer.
class TShortBlock {
 public:
  TShortBlock(const std::vector<uint8_t>& bytes, size_t valid) {
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE, PAGE_NOACCESS));
    if (base_ == nullptr || VirtualAlloc(base_, kPage, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      return;
    }
    start_ = base_ + kPage - valid;
    std::copy(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(valid), start_);
  }
  ~TShortBlock() {
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
  }
  TShortBlock(const TShortBlock&) = delete;
  TShortBlock& operator=(const TShortBlock&) = delete;

  const char* Start() const { return reinterpret_cast<const char*>(start_); }

 private:
  static constexpr size_t kPage = 4096;
  uint8_t* base_ = nullptr;
  uint8_t* start_ = nullptr;
};

void CallGetPictureInfo(void* argument) {
  auto* call = static_cast<std::pair<TGuardedCall*, PictureInfo*>*>(argument);
  call->first->result = call->first->plugin->GetPictureInfo(call->first->buf, call->first->len,
                                                            call->first->flag, call->second);
}

TEST_F(UnwindTest, AFaultOnAShortMemoryBlockReachesTheHostsHandlerAndLeavesNothing) {
  // The block ends in the coded stream: the decoder faults after both blocks exist.
  const size_t valid = file_.size() - 40;
  const TShortBlock block(file_, valid);
  ASSERT_NE(block.Start(), nullptr);
  TGuardedCall call{&plugin_, block.Start(), static_cast<LONG_PTR>(file_.size()), 1, false};
  call.state.raiseAt = 1;  // only records the variables
  EXPECT_EQ(CallCatchingStructured(&CallGetPicture, &call),
            static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  ExpectNothingLeft(call);
  ExpectDecodesAgain(reinterpret_cast<const char*>(file_.data()),
                     static_cast<LONG_PTR>(file_.size()), 1);

  // GetPictureInfo faults in its first read and has nothing to leave.
  const TShortBlock header(file_, 100);
  ASSERT_NE(header.Start(), nullptr);
  TGuardedCall infoCall{&plugin_, header.Start(), 1184, 1, false};
  PictureInfo info{};
  std::pair<TGuardedCall*, PictureInfo*> argument{&infoCall, &info};
  EXPECT_EQ(CallCatchingStructured(&CallGetPictureInfo, &argument),
            static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(infoCall.result, -100);
}

#if defined(_WIN64)
// Exceptions are dispatched through the unwind data of every function on the
// stack; the exports are where a host's stack enters the module.
TEST_F(UnwindTest, EveryExportHasUnwindData) {
  for (const char* name :
       {"GetPluginInfo", "IsSupported", "GetPictureInfo", "GetPicture", "GetPreview",
        "GetPluginInfoW", "IsSupportedW", "GetPictureInfoW", "GetPictureW", "GetPreviewW"}) {
    SCOPED_TRACE(name);
    const auto address = reinterpret_cast<DWORD64>(GetProcAddress(plugin_.Handle(), name));
    ASSERT_NE(address, 0u);
    DWORD64 imageBase = 0;
    EXPECT_NE(RtlLookupFunctionEntry(address, &imageBase, nullptr), nullptr);
    EXPECT_EQ(imageBase, reinterpret_cast<DWORD64>(plugin_.Handle()));
  }
}
#endif

}  // namespace
}  // namespace qtltest
