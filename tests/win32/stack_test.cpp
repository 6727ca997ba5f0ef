// How the exports treat the caller's stack, and views too long for 32 bits.
//
// - Depth: hosts call from threads they create, some with small stacks, and
//   their progress callbacks need stack of their own, so no export may take
//   more than 4 KiB of stack, the system's functions it calls and the test's
//   small callback included (no buffer of the decoder's lives there). It is
//   measured by painting: the stack below the caller is filled with a
//   pattern, the export runs, and the lowest byte that changed marks its
//   depth. (Running on a small thread would prove nothing under Wine, which
//   gives every thread at least 1 MiB.)
// - Alignment (32-bit): hosts built with MSVC or Delphi keep the stack
//   aligned to 4 bytes only; every export is called with the stack pointer
//   4, 8 and 12 bytes off a 16-byte boundary and must give what it gives
//   with an aligned one.
// - Length (64-bit): a memory block whose stated length passes 4 GiB, with
//   only the picture's own bytes committed, decodes as a short one does.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "plugin_module.h"
#include "writer/qtl_writer.h"

namespace qtltest {
namespace {

using qtl::writer::TQtlPicture;

int __stdcall GoOn(int, int, LONG_PTR lData) {
  ++*reinterpret_cast<int*>(lData);
  return 0;
}

// A coded picture large enough for many reads of the file and for the
// decoder's kernels, and a raw one.
TQtlPicture Picture(bool coded) {
  return qtl::writer::MakeTestPicture(509, 301, coded);
}

// --- Depth ---------------------------------------------------------------------------

constexpr size_t kPainted = 128 * 1024;  // far more than any export may take
constexpr size_t kAllowed = 4 * 1024;

using TCall = void (*)(void* context);

// The bytes below this function's frame that `call` changed, painted once
// with each of two patterns (so that a byte that happens to be written with
// the pattern's own value cannot hide the depth).
__attribute__((noinline)) size_t DepthOf(TCall call, void* context) {
  volatile uint8_t marker = 0;
  // Below this frame's own locals; by address, as the bytes belong to no object.
  auto* const top = reinterpret_cast<volatile uint8_t*>(
      reinterpret_cast<uintptr_t>(const_cast<uint8_t*>(&marker)) - 256);
  size_t deepest = 0;
  for (const uint8_t pattern : {uint8_t{0xA5}, uint8_t{0x3C}}) {
    // Downwards, page after page, as the stack grows.
    volatile uint8_t* p = top;
    for (size_t i = 0; i < kPainted; ++i) *--p = pattern;
    call(context);
    size_t lowest = kPainted;
    for (size_t i = kPainted; i > 0; --i) {
      if (top[-static_cast<ptrdiff_t>(i)] != pattern) {
        lowest = i;
        break;
      }
      if (i == 1) lowest = 0;
    }
    deepest = std::max(deepest, lowest + 256);
  }
  return deepest;
}

struct TDepthCase {
  const char* name;
  TCall call;
  int result;  // what the export returns
};

struct TContext {
  TPluginModule* plugin;
  const TTempFile* codedFile;
  const TTempFile* rawFile;
  const std::vector<uint8_t>* coded;
  int result;
};

void FreeBlocks(HLOCAL info, HLOCAL bits) {
  if (info != nullptr) LocalFree(info);
  if (bits != nullptr) LocalFree(bits);
}

class StackTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    coded_ = qtl::writer::WriteQtl(Picture(true));
    raw_ = qtl::writer::WriteQtl(Picture(false));
  }
  std::vector<uint8_t> coded_;
  std::vector<uint8_t> raw_;
};

TEST_F(StackTest, NoExportTakesMoreThan4KiB) {
  const TTempFile codedFile(coded_, "coded");
  const TTempFile rawFile(raw_, "raw");
  ASSERT_TRUE(codedFile.Written() && rawFile.Written());
  TContext context{&plugin_, &codedFile, &rawFile, &coded_, -1};
  const TDepthCase cases[] = {
      {"GetPicture, coded file, callback",
       [](void* p) {
         auto* c = static_cast<TContext*>(p);
         HLOCAL info = nullptr, bits = nullptr;
         int calls = 0;
         c->result = c->plugin->GetPicture(c->codedFile->Path(), 0, 0, &info, &bits, GoOn,
                                           reinterpret_cast<LONG_PTR>(&calls));
         FreeBlocks(info, bits);
       },
       0},
      {"GetPicture, coded file, no callback",
       [](void* p) {
         auto* c = static_cast<TContext*>(p);
         HLOCAL info = nullptr, bits = nullptr;
         c->result = c->plugin->GetPicture(c->codedFile->Path(), 0, 0, &info, &bits, nullptr, 0);
         FreeBlocks(info, bits);
       },
       0},
      {"GetPicture, coded memory, callback",
       [](void* p) {
         auto* c = static_cast<TContext*>(p);
         HLOCAL info = nullptr, bits = nullptr;
         int calls = 0;
         c->result = c->plugin->GetPicture(reinterpret_cast<const char*>(c->coded->data()),
                                           static_cast<LONG_PTR>(c->coded->size()), 1, &info, &bits,
                                           GoOn, reinterpret_cast<LONG_PTR>(&calls));
         FreeBlocks(info, bits);
       },
       0},
      {"GetPicture, coded memory, no callback",
       [](void* p) {
         auto* c = static_cast<TContext*>(p);
         HLOCAL info = nullptr, bits = nullptr;
         c->result = c->plugin->GetPicture(reinterpret_cast<const char*>(c->coded->data()),
                                           static_cast<LONG_PTR>(c->coded->size()), 1, &info, &bits,
                                           nullptr, 0);
         FreeBlocks(info, bits);
       },
       0},
      {"GetPicture, raw file, callback",
       [](void* p) {
         auto* c = static_cast<TContext*>(p);
         HLOCAL info = nullptr, bits = nullptr;
         int calls = 0;
         c->result = c->plugin->GetPicture(c->rawFile->Path(), 0, 0, &info, &bits, GoOn,
                                           reinterpret_cast<LONG_PTR>(&calls));
         FreeBlocks(info, bits);
       },
       0},
      {"GetPreview, coded file, callback",
       [](void* p) {
         auto* c = static_cast<TContext*>(p);
         HLOCAL info = nullptr, bits = nullptr;
         int calls = 0;
         c->result = c->plugin->GetPreview(c->codedFile->Path(), 0, 0, &info, &bits, GoOn,
                                           reinterpret_cast<LONG_PTR>(&calls));
         FreeBlocks(info, bits);
       },
       -1},
      {"GetPictureInfo, file",
       [](void* p) {
         auto* c = static_cast<TContext*>(p);
         PictureInfo info{};
         c->result = c->plugin->GetPictureInfo(c->codedFile->Path(), 0, 0, &info);
         if (info.hInfo != nullptr) LocalFree(info.hInfo);
       },
       0},
      {"GetPictureInfo, memory",
       [](void* p) {
         auto* c = static_cast<TContext*>(p);
         PictureInfo info{};
         c->result = c->plugin->GetPictureInfo(reinterpret_cast<const char*>(c->coded->data()),
                                               static_cast<LONG_PTR>(c->coded->size()), 1, &info);
         if (info.hInfo != nullptr) LocalFree(info.hInfo);
       },
       0},
      {"IsSupported, file handle",
       [](void* p) {
         auto* c = static_cast<TContext*>(p);
         const HANDLE file = CreateFileA(c->codedFile->Path(), GENERIC_READ, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
         c->result =
             c->plugin->IsSupported(c->codedFile->Path(), reinterpret_cast<DWORD_PTR>(file));
         CloseHandle(file);
       },
       1},
      {"GetPluginInfo",
       [](void* p) {
         auto* c = static_cast<TContext*>(p);
         char text[256];
         c->result = c->plugin->GetPluginInfo(2, text, sizeof text) > 0 ? 0 : 1;
       },
       0},
  };
  for (const TDepthCase& c : cases) {
    context.result = -1;
    const size_t depth = DepthOf(c.call, &context);
    std::printf("  %-40s %6zu bytes of stack\n", c.name, depth);
    EXPECT_LE(depth, kAllowed) << c.name;
    EXPECT_EQ(context.result, c.result) << c.name;
    if (std::strncmp(c.name, "GetPicture,", 11) == 0) {
      EXPECT_GE(depth, 1024u) << c.name << ": the painting saw no call at all";
    }
  }
#if defined(_WIN64)
  // The UTF-16 file entry point takes the same path with a wide name.
  const std::string narrow = codedFile.Path();
  const std::wstring wide(narrow.begin(), narrow.end());
  struct TWideContext {
    TPluginModule* plugin;
    const wchar_t* path;
    int result;
  } wideContext{&plugin_, wide.c_str(), -1};
  const size_t depth = DepthOf(
      [](void* p) {
        auto* c = static_cast<TWideContext*>(p);
        HLOCAL info = nullptr, bits = nullptr;
        int calls = 0;
        c->result = c->plugin->GetPictureW(c->path, 0, 0, &info, &bits, GoOn,
                                           reinterpret_cast<LONG_PTR>(&calls));
        FreeBlocks(info, bits);
      },
      &wideContext);
  std::printf("  %-40s %6zu bytes of stack\n", "GetPictureW, coded file, callback", depth);
  EXPECT_LE(depth, kAllowed);
  EXPECT_EQ(wideContext.result, 0);
#endif
}

// --- Alignment -------------------------------------------------------------------------

#if !defined(_WIN64)

// Calls the __stdcall function `fn` with `count` 32-bit arguments, the stack
// pointer `shift` bytes below a 16-byte boundary where the call instruction
// pushes its return address (0 is what GCC's own code keeps).
extern "C" uint32_t __cdecl CallShifted(const void* fn, const uint32_t* args, uint32_t count,
                                        uint32_t shift);
asm(R"(
    .text
    .globl _CallShifted
_CallShifted:
    push %ebp
    mov  %esp, %ebp
    push %esi
    push %edi
    push %ebx
    mov  %esp, %ebx
    mov  12(%ebp), %esi
    mov  16(%ebp), %ecx
    and  $-16, %esp
    sub  20(%ebp), %esp
    lea  (,%ecx,4), %eax
    sub  %eax, %esp
    mov  %esp, %edi
    cld
    rep movsl
    call *8(%ebp)
    mov  %ebx, %esp
    pop  %ebx
    pop  %edi
    pop  %esi
    pop  %ebp
    ret
)");

template <typename... TArgs>
int CallWithShift(const void* fn, uint32_t shift, TArgs... args) {
  const uint32_t words[] = {(uint32_t)(uintptr_t)(args)...};
  return static_cast<int>(CallShifted(fn, words, sizeof...(TArgs), shift));
}

// What one export call gave: its result, and the bytes it handed over.
struct TOutput {
  int result = -1;
  std::vector<uint8_t> info;
  std::vector<uint8_t> bits;
  int calls = 0;
  bool operator==(const TOutput& o) const {
    return result == o.result && info == o.info && bits == o.bits && calls == o.calls;
  }
};

std::vector<uint8_t> BlockBytes(HLOCAL block) {
  std::vector<uint8_t> bytes;
  if (block == nullptr) return bytes;
  const auto* p = static_cast<const uint8_t*>(LocalLock(block));
  if (p != nullptr) bytes.assign(p, p + LocalSize(block));
  LocalUnlock(block);
  LocalFree(block);
  return bytes;
}

TEST_F(StackTest, EveryExportWithAMisalignedStack) {
  const TTempFile codedFile(coded_, "coded");
  const TTempFile rawFile(raw_, "raw");
  ASSERT_TRUE(codedFile.Written() && rawFile.Written());
  auto run = [&](uint32_t shift) {
    std::vector<TOutput> outputs;
    auto picture = [&](const void* fn, const void* buf, LONG_PTR len, unsigned flag,
                       bool callback) {
      TOutput o;
      HLOCAL info = nullptr, bits = nullptr;
      o.result = CallWithShift(fn, shift, buf, len, flag, &info, &bits, callback ? GoOn : nullptr,
                               &o.calls);
      o.info = BlockBytes(info);
      o.bits = BlockBytes(bits);
      outputs.push_back(o);
    };
    for (const void* fn : {reinterpret_cast<const void*>(plugin_.GetPicture),
                           reinterpret_cast<const void*>(plugin_.GetPreview)}) {
      for (bool callback : {false, true}) {
        picture(fn, codedFile.Path(), 0, 0, callback);
        picture(fn, rawFile.Path(), 0, 0, callback);
        picture(fn, coded_.data(), static_cast<LONG_PTR>(coded_.size()), 1, callback);
      }
    }
    for (const auto& [buf, len, flag] :
         {std::tuple<const void*, LONG_PTR, unsigned>{codedFile.Path(), 0, 0},
          {coded_.data(), static_cast<LONG_PTR>(coded_.size()), 1}}) {
      TOutput o;
      PictureInfo info{};
      o.result = CallWithShift(reinterpret_cast<const void*>(plugin_.GetPictureInfo), shift, buf,
                               len, flag, &info);
      o.info.assign(reinterpret_cast<const uint8_t*>(&info),
                    reinterpret_cast<const uint8_t*>(&info) + offsetof(PictureInfo, hInfo));
      o.bits = BlockBytes(info.hInfo);
      outputs.push_back(o);
    }
    TOutput supported;
    supported.result = CallWithShift(reinterpret_cast<const void*>(plugin_.IsSupported), shift,
                                     codedFile.Path(), coded_.data());
    outputs.push_back(supported);
    for (int infono : {0, 1, 2, 3}) {
      TOutput o;
      char text[256] = {};
      o.result = CallWithShift(reinterpret_cast<const void*>(plugin_.GetPluginInfo), shift, infono,
                               text, static_cast<int>(sizeof text));
      o.info.assign(text, text + sizeof text);
      outputs.push_back(o);
    }
    return outputs;
  };
  const std::vector<TOutput> aligned = run(0);
  ASSERT_EQ(aligned[0].result, 0);
  ASSERT_EQ(aligned[0].bits.size(), Picture(true).pixels.size());
  for (uint32_t shift : {4u, 8u, 12u}) {
    SCOPED_TRACE(shift);
    const std::vector<TOutput> shifted = run(shift);
    ASSERT_EQ(shifted.size(), aligned.size());
    for (size_t i = 0; i < aligned.size(); ++i)
      EXPECT_TRUE(shifted[i] == aligned[i]) << "call " << i;
  }
}

#endif

// --- Length ----------------------------------------------------------------------------

#if defined(_WIN64)

TEST_F(StackTest, AMemoryBlockLongerThan4GiB) {
  // Eight literals and the two bytes after them; the block's stated length
  // leaves exactly five bytes of the stream in view below 4 GiB.
  TQtlPicture picture;
  picture.width = 8;
  picture.height = 1;
  picture.coded = true;
  picture.pixels = {1, 2, 3, 4, 5, 2, 6, 7};
  const std::vector<uint8_t> file = qtl::writer::WriteQtl(picture);
  const size_t stated = (size_t{1} << 32) + qtl::writer::kPixelDataOffset + 5;

  // Address space for the whole stated length; only the file's pages are committed.
  void* reserved = VirtualAlloc(nullptr, stated, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(reserved, nullptr);
  ASSERT_NE(VirtualAlloc(reserved, file.size(), MEM_COMMIT, PAGE_READWRITE), nullptr);
  std::memcpy(reserved, file.data(), file.size());

  HLOCAL info = nullptr, bits = nullptr;
  for (bool callback : {false, true}) {
    SCOPED_TRACE(callback);
    int calls = 0;
    ASSERT_EQ(plugin_.GetPicture(static_cast<const char*>(reserved), static_cast<LONG_PTR>(stated),
                                 1, &info, &bits, callback ? GoOn : nullptr,
                                 reinterpret_cast<LONG_PTR>(&calls)),
              0);
    const auto* pixels = static_cast<const uint8_t*>(LocalLock(bits));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 8), picture.pixels);
    LocalUnlock(bits);
    LocalFree(info);
    LocalFree(bits);
  }
  VirtualFree(reserved, 0, MEM_RELEASE);
}

#endif

}  // namespace
}  // namespace qtltest
