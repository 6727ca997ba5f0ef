// The files the tools read and write, handled so that no file a user had is
// ever lost: an input is read whole, at once or not at all (a folder, a FIFO,
// a device or a socket is refused, never waited on), and an output is
// written whole or not at all.
//
// Names are UTF-8 on Windows (the tools take their arguments as UTF-16 and
// keep them so); on Linux they are the bytes the system has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtl::tools {

using TBytes = std::vector<uint8_t>;

// Why a file could not be read or written; each tool words it in its own table.
enum class TFileTrouble {
  None,
  Folder,       // the name is a folder
  NotRegular,   // a FIFO, a device or a socket
  CannotOpen,   // reason: the system's words
  CannotRead,   // reason: the system's words
  ReadOnly,     // an existing output without write permission: left as it is
  CannotWrite,  // reason: the system's words
};

struct TFileFailure {
  TFileTrouble trouble = TFileTrouble::None;
  std::string reason;  // the system's own words (strerror, FormatMessage)
};

// Which file a name stands for (through any links), so that two names of one
// file are told to be one.
struct TFileIdentity {
  bool exists = false;
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const TFileIdentity& o) const {
    return exists && o.exists && volume == o.volume && file == o.file;
  }
};
TFileIdentity IdentityOf(const std::string& path);

// Reads the whole file at `path`; false with the trouble otherwise.
bool ReadInputFile(const std::string& path, TBytes& bytes, TFileFailure& failure);

// Writes `bytes` as the file at `path`, whole or not at all: into a new
// temporary file in the same folder, flushed to the disk, and renamed over
// `path` only then. An existing file without write permission is refused
// and left as it is (also for root); a symbolic link is written at its
// target; a file that is replaced gives its mode to the new one, a new file
// gets the usual mode under the umask. On any failure, and when the program
// is interrupted meanwhile, the temporary file goes and whatever was at
// `path` is untouched.
bool WriteOutputFile(const std::string& path, const TBytes& bytes, TFileFailure& failure);

// The name's last part (after the last slash, or backslash on Windows), its
// folder (with its slash; empty for none), and the last part without its
// extension.
std::string BaseName(const std::string& path);
std::string FolderOf(const std::string& path);
std::string Stem(const std::string& path);
// `name` inside the folder `folder` (a separator put between where needed).
std::string Joined(const std::string& folder, const std::string& name);

}  // namespace qtl::tools
