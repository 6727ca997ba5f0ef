// The source that GetPictureInfo and GetPicture read: a file named by the host,
// positioned at the start offset, or the host's memory block.
#pragma once

#include <cstdint>

#include "io/stream.h"
#include "plugin/susie.h"

namespace qtl {

// kSourceFile: `buf` names the file and `len` is the offset of the QTL data in
// it (a seek before the start fails and leaves the position at 0; a null name
// is a file that cannot be opened); kSourceMemory: `buf` holds `len` bytes.
// The caller has checked `flag`. `TName` is char for an ANSI file name,
// wchar_t for a UTF-16 one; with kSourceMemory `buf` is the memory block
// whatever its type.
//
// It lives in the exported call's own frame, outside the guarded work, so that
// the clean-up of an abandoned call can still close it (Close).
template <typename TName>
class TPictureSource {
 public:
  TPictureSource(const TName* buf, TLongPtr len, uint32_t flag)
      : isFile_(flag == kSourceFile),
        fileName_(isFile_ ? buf : nullptr),
        offset_(len),
        // The view is only ever read, although a memory stream could be written.
        memory_(isFile_ ? nullptr : const_cast<TName*>(buf), isFile_ ? 0 : len) {}
  TPictureSource(const TPictureSource&) = delete;
  TPictureSource& operator=(const TPictureSource&) = delete;

  // Opens the file and moves to the offset (a memory view needs nothing);
  // raises EFOpenError for a file that cannot be opened.
  TOutcome Open() {
    if (!isFile_) return kOk;
    if (fileName_ == nullptr) return kFOpenError;
    if (auto open = file_.Open(fileName_); !open.Ok()) return open;
    file_.Seek(offset_, TSeekOrigin::Beginning);
    return kOk;
  }
  TStream& Stream() {
    if (isFile_) return file_;
    return memory_;
  }
  // Releases the source: closes the file and frees what it read ahead into.
  // Safe to repeat.
  void Close() { file_.Close(); }

 private:
  bool isFile_;
  const TName* fileName_;
  TLongPtr offset_;
  TFileStream file_;
  TBufferStream memory_;
};

}  // namespace qtl
