@echo off
rem Registers or unregisters the QTL codecs of this folder that fit this
rem machine; install.cmd and uninstall.cmd call it.
rem
rem   qtlwic.cmd install|uninstall [/show] [/quiet]
rem
rem /show prints the regsvr32 commands and runs none; /quiet ends without
rem waiting for a key. The machine's processor is PROCESSOR_ARCHITEW6432
rem where the command runs as a 32-bit process on 64-bit Windows, else
rem PROCESSOR_ARCHITECTURE; an x64 command prompt under emulation on Windows
rem on ARM says AMD64 there (and Wine's ARM64 one says x86), and
rem PROCESSOR_IDENTIFIER, the machine's own, tells them apart: the only ARM
rem Windows that runs x86 or x64 code is ARM64.
rem   x64 Windows:       x64\qtlwic.dll (64-bit) and x86\qtlwic.dll (32-bit)
rem   Windows on ARM:    arm64\qtlwic.dll (ARM64) and x86\qtlwic.dll (32-bit);
rem                      x64 programs under emulation do not get the codec
rem   32-bit Windows:    x86\qtlwic.dll
setlocal EnableExtensions
set "action=%~1"
set "show="
set "quiet="
:options
shift
if "%~1"=="" goto options_done
if /i "%~1"=="/show" (set "show=1" & goto options)
if /i "%~1"=="/quiet" (set "quiet=1" & goto options)
echo qtlwic: unknown option %1
exit /b 2
:options_done
if /i "%action%"=="install" (set "switch=" & set "done=registered") else (
  if /i "%action%"=="uninstall" (set "switch=/u " & set "done=unregistered") else (
    echo usage: qtlwic.cmd install^|uninstall [/show] [/quiet]
    exit /b 2
  )
)

set "machine=%PROCESSOR_ARCHITECTURE%"
if defined PROCESSOR_ARCHITEW6432 set "machine=%PROCESSOR_ARCHITEW6432%"
if /i "%PROCESSOR_IDENTIFIER:~0,3%"=="ARM" (
  if /i "%machine%"=="AMD64" set "machine=ARM64"
  if /i "%machine%"=="x86" set "machine=ARM64"
)
if /i "%machine%"=="AMD64" (set "native=x64") else (
  if /i "%machine%"=="ARM64" (set "native=arm64") else (
    if /i "%machine%"=="x86" (set "native=") else (
      echo qtlwic: this Windows runs on a %machine% processor, for which there is no codec.
      exit /b 1
    )
  )
)

rem The 64-bit regsvr32 (System32, or Sysnative as a 32-bit process sees it)
rem and the 32-bit one (SysWOW64 on 64-bit Windows, else System32).
set "regsvr64=%SystemRoot%\System32\regsvr32.exe"
if exist "%SystemRoot%\Sysnative\regsvr32.exe" set "regsvr64=%SystemRoot%\Sysnative\regsvr32.exe"
set "regsvr32=%SystemRoot%\System32\regsvr32.exe"
if defined native set "regsvr32=%SystemRoot%\SysWOW64\regsvr32.exe"

if defined show goto run
rem Registration writes to HKEY_LOCAL_MACHINE: ask for elevation when the
rem command prompt lacks it (net session fails there), and run again.
net session >nul 2>&1
if not errorlevel 1 goto run
echo qtlwic: asking for administrator rights...
powershell -NoProfile -Command "Start-Process -FilePath $env:ComSpec -Verb RunAs -ArgumentList '/c \"\"%~dp0%action%.cmd\" /quiet\"'" >nul 2>&1
if errorlevel 1 (
  echo qtlwic: could not get administrator rights. Right-click %action%.cmd and choose
  echo "Run as administrator".
  if not defined quiet pause
  exit /b 1
)
exit /b 0

:run
set "failed=0"
if defined native call :server "%regsvr64%" "%native%"
call :server "%regsvr32%" "x86"
if defined quiet exit /b %failed%
if "%failed%"=="0" (echo qtlwic: done.) else (echo qtlwic: something failed, see above.)
pause
exit /b %failed%

rem :server REGSVR32 FOLDER - registers or unregisters FOLDER\qtlwic.dll.
:server
set "dll=%~dp0%~2\qtlwic.dll"
if defined show (
  echo "%~1" /s %switch%"%dll%"
  exit /b 0
)
if not exist "%dll%" (
  echo qtlwic: %~2\qtlwic.dll is missing.
  set "failed=1"
  exit /b 0
)
if not exist "%~1" (
  echo qtlwic: %~1 is missing, so %~2\qtlwic.dll cannot be %done%.
  set "failed=1"
  exit /b 0
)
"%~1" /s %switch%"%dll%"
if errorlevel 1 (
  echo qtlwic: %~2\qtlwic.dll could not be %done% ^(regsvr32 exit status %errorlevel%^).
  set "failed=1"
) else (
  echo qtlwic: %~2\qtlwic.dll %done%.
)
exit /b 0
