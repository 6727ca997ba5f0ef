// Which build of the codec may register where. The case that matters, the
// x64 codec on Windows on ARM, cannot run under Wine here (no Wine runs x64
// code on ARM64), so the decision is tested for every machine and build, and
// the machine Wine reports is checked to be one where nothing is refused.
#include "wic/machine_check.h"

#include <string>

#include "gtest/gtest.h"

namespace qtltest {
namespace {

using qtl::wic::TBuild;

TEST(WicMachineCheck, OnlyTheX64BuildOnArm64IsRefused) {
  const struct {
    USHORT native;
    TBuild build;
    bool refused;
  } kCases[] = {
      {IMAGE_FILE_MACHINE_ARM64, TBuild::X64, true},
      {IMAGE_FILE_MACHINE_ARM64, TBuild::X86, false},
      {IMAGE_FILE_MACHINE_ARM64, TBuild::Arm64, false},
      {IMAGE_FILE_MACHINE_AMD64, TBuild::X64, false},
      {IMAGE_FILE_MACHINE_AMD64, TBuild::X86, false},
      {IMAGE_FILE_MACHINE_I386, TBuild::X86, false},
      // Windows before 10 1709 (no IsWow64Process2) emulates no x64 on ARM.
      {IMAGE_FILE_MACHINE_UNKNOWN, TBuild::X64, false},
      {IMAGE_FILE_MACHINE_UNKNOWN, TBuild::X86, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.native << " build " << int(c.build));
    const wchar_t* refusal = qtl::wic::RegistrationRefusal(c.native, c.build);
    EXPECT_EQ(refusal != nullptr, c.refused);
  }
}

TEST(WicMachineCheck, TheRefusalSaysWhichDllsToTake) {
  const wchar_t* refusal = qtl::wic::RegistrationRefusal(IMAGE_FILE_MACHINE_ARM64, TBuild::X64);
  ASSERT_NE(refusal, nullptr);
  const std::wstring text = refusal;
  EXPECT_NE(text.find(L"wic\\arm64\\qtlwic.dll"), std::wstring::npos);
  EXPECT_NE(text.find(L"wic\\x86\\qtlwic.dll"), std::wstring::npos);
  EXPECT_NE(text.find(L"wic\\install.cmd"), std::wstring::npos);
}

// This build, on the machine Wine says it runs on: not refused, and the
// module's own registration (the other WIC tests) goes ahead.
TEST(WicMachineCheck, NothingIsRefusedUnderWineHere) {
  const USHORT native = qtl::wic::NativeMachine();
  EXPECT_TRUE(native == IMAGE_FILE_MACHINE_AMD64 || native == IMAGE_FILE_MACHINE_I386) << native;
  EXPECT_EQ(qtl::wic::RegistrationRefusal(native, qtl::wic::kThisBuild), nullptr);
#if defined(_WIN64)
  EXPECT_EQ(qtl::wic::kThisBuild, TBuild::X64);
#else
  EXPECT_EQ(qtl::wic::kThisBuild, TBuild::X86);
#endif
}

// The refusal goes into a window unless regsvr32 was told to be silent.
TEST(WicMachineCheck, SilentRegsvr32IsToldFromItsCommandLine) {
  const struct {
    const wchar_t* commandLine;
    bool silent;
  } kCases[] = {
      {L"regsvr32 /s qtlwic.dll", true},
      {L"\"C:\\Windows\\System32\\regsvr32.exe\" /u /S \"C:\\a b\\qtlwic.dll\"", true},
      {L"REGSVR32.EXE -s qtlwic.dll", true},
      {L"C:\\Windows\\SysWOW64\\regsvr32.exe\t/s\tqtlwic.dll", true},
      {L"regsvr32 qtlwic.dll", false},
      {L"regsvr32 /u qtlwic.dll", false},
      {L"regsvr32 /silent qtlwic.dll", false},
      {L"regsvr32 \"C:\\x /s\\qtlwic.dll\"", false},
      {L"setup.exe /s", false},
      {L"myregsvr32.exe /s qtlwic.dll", false},
      {L"", false},
      {nullptr, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.commandLine != nullptr
                     ? std::string(c.commandLine, c.commandLine + wcslen(c.commandLine))
                     : std::string("null"));
    EXPECT_EQ(qtl::wic::SilentRegsvr32(c.commandLine), c.silent);
  }
}

}  // namespace
}  // namespace qtltest
