// What qtlconv and qtlpack do in the situations people meet: one table of
// situations per tool, each run in a folder of its own against the Linux
// build and the Windows build under Wine, and checked for the exit status,
// the message, and which files are there afterwards, byte for byte. No file
// that was there may be lost, and nothing may be left behind (no temporary
// file of a write that failed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/common/process.h"
#include "writer/qtl_writer.h"

namespace {

using TBytes = std::vector<uint8_t>;
using qtl::testing::RunCommand;
using qtl::testing::TRun;

// Chooses the command line that Play puts together, the separator expected for "{/}", and whether
// the Linux-only situations are left out.
enum class TBuild { Linux, Windows };

const char* NameOf(TBuild build) {
  return build == TBuild::Linux ? "Linux" : "Windows under Wine";
}

// The text is taken by its length, but a literal handed in becomes a std::string first and so ends
// at its first zero byte. Contents for these tables must therefore hold no zero byte.
TBytes Bytes(const std::string& text) {
  return TBytes(text.begin(), text.end());
}

// The picture is built anew at each call, and the situations save it under whatever name they
// need, even "pic.png". What the tool makes of it then depends on the bytes and not on the
// extension.
TBytes GoodQtl() {
  return qtl::writer::WriteQtl(qtl::writer::MakeTestPicture(37, 21, true));
}

// A BMP of 8 bits that qtlpack takes.
TBytes GoodBmp() {
  const qtl::writer::TQtlPicture picture = qtl::writer::MakeTestPicture(9, 5, false);
  // The pixels begin at 1078: 14 bytes of file header, 40 of info header and 256 palette entries
  // of 4 bytes (14 + 40 + 1024). The fields not set below stay zero, which in a BMP means no
  // compression and the full 256 colours.
  TBytes bmp(1078, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  // The size field counts the whole file, so it has to be worked out from the pixels that are
  // appended at the end.
  qtl::writer::PutLE32(bmp, 2, uint32_t(1078 + picture.pixels.size()));
  qtl::writer::PutLE32(bmp, 10, 1078);
  qtl::writer::PutLE32(bmp, 14, 40);
  qtl::writer::PutLE32(bmp, 18, uint32_t(picture.width));
  // A positive height says that the rows are stored from the bottom up. The pixels are appended
  // below as they come, without turning or padding them, so they must already lie as BMP rows do.
  qtl::writer::PutLE32(bmp, 22, uint32_t(picture.height));
  bmp[26] = 1;
  bmp[28] = 8;
  // The palette goes right after the two headers (14 + 40 = 54). It may take at most 1024 bytes,
  // because the copy writes into the room reserved above and does not grow the vector.
  std::copy(picture.palette.begin(), picture.palette.end(), bmp.begin() + 54);
  bmp.insert(bmp.end(), picture.pixels.begin(), picture.pixels.end());
  return bmp;
}

// The folder a situation plays in, and what it makes there.
class TScene {
 public:
  // The folder must exist already. The scene neither makes nor removes it; Play or the test's own
  // root folder sees to that.
  explicit TScene(std::string dir) : dir_(std::move(dir)) {}
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes the file and notes its bytes, so that TAfter::Unchanged can compare against them later.
  // A name such as "a/x.qtl" needs Folder("a") first.
  void File(const std::string& name, const TBytes& bytes, mode_t mode = 0644) {
    qtl::testing::SaveFile(Path(name), bytes);
    // The mode is set after the content is written, so a mode such as 0444 or 0200 does not stand
    // in the way of the write, and the umask of the test run does not alter it.
    chmod(Path(name).c_str(), mode);
    made_[name] = bytes;
  }
  void Folder(const std::string& name) { mkdir(Path(name).c_str(), 0777); }
  // A link to a file made before: read through, it holds the same bytes.
  void Link(const std::string& name, const std::string& target) {
    // The target is stored as given, so it is resolved from the link's own folder. A failed ASSERT
    // leaves only this function, which is why Play asks HasFatalFailure after the set-up.
    ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0);
    // The target must have been made before the link: for a name not yet noted, the lookup would
    // add an empty entry and the link would be expected to read as an empty file.
    made_[name] = made_[target];
  }
  void Fifo(const std::string& name) { ASSERT_EQ(mkfifo(Path(name).c_str(), 0644), 0); }
  // What was made, by name.
  const std::map<std::string, TBytes>& Made() const { return made_; }

 private:
  std::string dir_;
  // Holds what File and Link made. Folders and FIFOs are not noted, so TAfter::Unchanged cannot be
  // asked of them.
  std::map<std::string, TBytes> made_;
};

// What a file is afterwards.
enum class TAfter { Absent, Unchanged, Png, Bmp, Qtl, Fifo };

// Where a situation can be played: anywhere, or only on Linux (links, FIFOs,
// another user's permissions, a file-size limit).
enum class TWhere { Anywhere, LinuxOnly, AsAnotherUser, UnderAFileSizeLimit };

using TFiles = std::vector<std::pair<std::string, TAfter>>;

// One row of a table. The constructor's default for `where` lets a row that can be played anywhere
// end with its files.
struct TSituation {
  TSituation(const char* name, std::function<void(TScene&)> setUp, std::string arguments,
             int status, std::string message, TFiles files, TWhere where = TWhere::Anywhere)
      : name(name),
        setUp(std::move(setUp)),
        arguments(std::move(arguments)),
        status(status),
        message(std::move(message)),
        files(std::move(files)),
        where(where) {}

  // Only the pointer is kept, so the name must outlive the row; the tables use string literals.
  const char* name;
  std::function<void(TScene&)> setUp;
  std::string arguments;  // names relative to the scene's folder
  int status;
  std::string message;  // a part of what is printed ("{/}" as a made name's separator)
  // The list has to be complete: Play compares it with everything found in the folder, so an extra
  // file fails the situation just as a missing one does.
  TFiles files;         // every file there afterwards, folders aside
  TWhere where;
};

// Every name below `dir` that is no folder, relative to it.
std::vector<std::string> Listing(const std::string& dir) {
  // Links and FIFOs are listed too, since only folders are left out. The sed cuts the "./" that
  // find puts before each name, so "./out/good.png" becomes "out/good.png".
  const TRun run = RunCommand("cd '" + dir + "' && find . ! -type d | sed 's|^\\./||' | sort");
  std::vector<std::string> names;
  size_t at = 0;
  while (at < run.output.size()) {
    // For "a\nb\n" the ends are 1 and 3, giving "a" and "b", and `at` then reaches the size, 4, so
    // no empty name follows the last newline. Without a final newline, `end` is npos and the rest
    // is taken as the last name. An empty folder gives no names.
    const size_t end = run.output.find('\n', at);
    names.push_back(run.output.substr(at, end - at));
    at = end == std::string::npos ? run.output.size() : end + 1;
  }
  return names;
}

// The magic is a C string, so it cannot hold a zero byte. Content shorter than the magic does not
// match, which makes an empty output fail.
bool Begins(const TBytes& bytes, const char* magic) {
  const size_t n = std::strlen(magic);
  if (bytes.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    // The cast is needed where char is signed: the 0x89 of a PNG would be -119 there, while the
    // byte read from the file is 137.
    if (bytes[i] != static_cast<uint8_t>(magic[i])) return false;
  }
  return true;
}

// Each test gets a fixture and a root folder of its own, so tests running in parallel do not meet.
// Play then gives each situation a numbered folder below that root.
class Situations : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/qtlimp-situations-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    // mkdtemp makes the folder with mode 0700, which would keep user 65534 from reaching the
    // situations' folders and the copied programs.
    chmod(root_.c_str(), 0777);  // another user plays in it too
  }
  // This runs after a failed assertion as well, so a failed situation leaves no folder in /tmp. If
  // mkdtemp failed, root_ is empty and the quoted empty name removes nothing.
  void TearDown() override { RunCommand("rm -rf '" + root_ + "'"); }

  // The Windows tests ask this first and skip themselves when the build or the script that starts
  // Wine is not there, so a machine without them does not report failures.
  static bool WindowsBuildThere() {
    return access((std::string(QTL_WIN32_BUILD) + "/qtlconv.exe").c_str(), X_OK) == 0 &&
           access(QTL_WINE_RUN, X_OK) == 0;
  }

  // Runs `tool` ("qtlconv" or "qtlpack") of `build` in every situation.
  void Play(const char* tool, TBuild build, const std::vector<TSituation>& situations) {
    // Counts the situations really played: those skipped for Windows get no number, so a folder's
    // number can differ from the row's place in the table.
    int n = 0;
    for (const TSituation& s : situations) {
      if (build == TBuild::Windows && s.where != TWhere::Anywhere) continue;
      // The trace is added to every failure in this round of the loop. It is the way to tell which
      // row failed, as the assertions below are shared by all rows.
      SCOPED_TRACE(std::string(tool) + ", " + NameOf(build) + ": " + s.name);
      const std::string dir = root_ + "/" + std::to_string(++n);
      ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
      // The mode given to mkdir is cut by the umask: under 022, 0777 becomes 0755, and another
      // user could not create an output here. chmod is not subject to the umask.
      chmod(dir.c_str(), 0777);
      TScene scene(dir);
      s.setUp(scene);
      // An ASSERT that fails in the set-up returns only from the scene's method. Without this
      // check the tool would run in a folder that is half made.
      ASSERT_FALSE(HasFatalFailure());
      std::string program =
          build == TBuild::Linux
              ? std::string(tool == std::string("qtlconv") ? QTLCONV : QTLPACK)
              : std::string(QTL_WINE_RUN) + " " + QTL_WIN32_BUILD + "/" + tool + ".exe";
      // Root may read and write anything: the permissions are another user's,
      // who runs a copy of the tool (the build tree may lie where only root
      // can reach, as under /root).
      std::string user;
      // An ordinary user is already bound by the permissions, so when the tests do not run as root
      // the tool is started directly, without setpriv and without a copy.
      if (s.where == TWhere::AsAnotherUser && geteuid() == 0) {
        // The supplementary groups are dropped along with the user and group ids, since a group
        // left over from root could still grant access that the situation means to deny.
        user = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
        program = CopyForAnotherUser(tool);
        ASSERT_FALSE(program.empty());
      }
      // A limit of 1 KiB, and the signal of a write past it ignored: the write fails.
      const std::string before =
          s.where == TWhere::UnderAFileSizeLimit ? "ulimit -f 1; trap '' XFSZ; " : "";
      // The cd makes the arguments relative to the scene. The locale fixes the wording of system
      // messages such as "Permission denied" and lets UTF-8 names through. The limit and the
      // ignored signal are set in the command's shell and inherited by the tool; without the trap,
      // the signal would kill the tool before it could report the error. A tool that hangs, say on
      // a FIFO, is ended after 60 seconds with status 124, which no row expects.
      const std::string command = "cd '" + dir + "' && " + before + "LC_ALL=C.UTF-8 " + user +
                                  "timeout 60 " + program + " " + s.arguments;
      TRun run = RunCommand(command);
      // A Wine client that meets its prefix's wineserver as it ends (after
      // the other tests' programs, in parallel) dies before the program runs
      // ("wine client error", or a server it "cannot connect to"): Wine's
      // race, not the tool's. Such a run is made again, once; nothing of the
      // tool's has run, so the folder is as the situation made it.
      if (build == TBuild::Windows &&
          (run.output.find("wine client error") != std::string::npos ||
           run.output.find("wine server seems to be running") != std::string::npos)) {
        // The second run replaces both the status and the output, so the checks below see nothing
        // of the first.
        run = RunCommand(command);
      }
      // From here on EXPECT is used in place of ASSERT, so that one wrong status does not hide
      // what happened to the files, and the later situations are still played.
      EXPECT_EQ(run.status, s.status) << run.output;
      // "{/}": the separator of a name the tool made (Windows takes either).
      std::string message = s.message;
      // Each round replaces the first "{/}" left, and the loop ends because the replacement never
      // contains the mark itself. "wrote out{/}good.png" becomes "wrote out\good.png" for Windows
      // and "wrote out/good.png" for Linux.
      for (size_t at; (at = message.find("{/}")) != std::string::npos;) {
        message.replace(at, 3, build == TBuild::Windows ? "\\" : "/");
      }
      std::string output = run.output;
      // Text output on Windows ends its lines in "\r\n", and a wanted message such as "no such
      // option\nusage: qtlconv" would not be found across that line end.
      output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
      // The message needs to be only a part of the output. An empty one is found in any output, so
      // rows with "" check just the status and the files.
      EXPECT_NE(output.find(message), std::string::npos) << "wanted: " << message << "\n" << output;
      std::vector<std::string> expected;
      for (const auto& [name, after] : s.files) {
        if (after == TAfter::Absent) {
          EXPECT_NE(access(scene.Path(name).c_str(), F_OK), 0) << name << " is there";
          continue;
        }
        // The name is noted before the FIFO is skipped, so a FIFO must still be in the listing
        // even though its content is not looked at.
        expected.push_back(name);
        if (after == TAfter::Fifo) continue;  // reading it would wait for a writer
        // A file the situation made unreadable is the test's own to read.
        struct stat status;
        // Not being readable and not being there both make access fail; stat tells them apart, and
        // only an existing file gets a new mode. A file of mode 0200 becomes 0600. For root,
        // access succeeds whatever the mode, and nothing is changed.
        if (access(scene.Path(name).c_str(), R_OK) != 0 &&
            stat(scene.Path(name).c_str(), &status) == 0) {
          chmod(scene.Path(name).c_str(), status.st_mode | S_IRUSR);
        }
        const TBytes bytes = qtl::testing::LoadFile(scene.Path(name));
        switch (after) {
          // These two have left the loop round above and do not get here; they are named so that
          // the switch covers every value of TAfter.
          case TAfter::Absent:
          case TAfter::Fifo:
            break;
          case TAfter::Unchanged:
            // The name must have been made by File or Link, else at() throws. The comparison is
            // wrapped in EXPECT_TRUE so that a failure prints the name and not two whole files.
            EXPECT_TRUE(bytes == scene.Made().at(name)) << name << " changed";
            break;
          case TAfter::Png:
            // For the three picture formats only the first bytes are checked. That is enough to
            // tell a new output from the old one, because the older contents in the tables, such
            // as "an older picture", begin with none of these marks.
            EXPECT_TRUE(Begins(bytes, "\x89PNG")) << name << " is no PNG";
            break;
          case TAfter::Bmp:
            EXPECT_TRUE(Begins(bytes, "BM")) << name << " is no BMP";
            break;
          case TAfter::Qtl:
            EXPECT_TRUE(Begins(bytes, "QTL")) << name << " is no QTL picture";
            break;
        }
      }
      std::sort(expected.begin(), expected.end());
      // Comparing whole lists catches a lost file and a leftover temporary file alike. The rows
      // name their files in any order, so the expected names are sorted first: good.qtl, good.png
      // becomes good.png, good.qtl.
      EXPECT_EQ(Listing(dir), expected) << "the files afterwards";
    }
  }

  // The Linux tool, copied where anyone may run it: qtlconv with the plug-in
  // it loads from beside itself and the local heap they share, found
  // through LD_LIBRARY_PATH. The command that runs it, or empty.
  std::string CopyForAnotherUser(const char* tool) {
    // The copies lie beside the numbered folders and not in one of them, so they do not show up in
    // a situation's listing. Calling this again copies over the same folder.
    const std::string folder = root_ + "/programs";
    const std::string copy = "mkdir -p '" + folder + "' && cp '" + QTLCONV + "' '" + QTLPACK +
                             "' '" + QTL_PLUGIN_MODULE + "' '" + QTL_LOCAL_HEAP_LIBRARY + "' '" +
                             folder + "/' && chmod -R a+rX '" + folder + "'";
    if (RunCommand(copy).status != 0) return "";
    // The path is set through env, inside the command that setpriv starts, so it reaches the tool
    // alone and not setpriv itself.
    return "env LD_LIBRARY_PATH='" + folder + "' '" + folder + "/" + tool + "'";
  }

  // Empty until SetUp has made the folder; it has no slash at its end.
  std::string root_;
};

// A picture cut to `length` bytes.
TBytes Cut(size_t length) {
  TBytes bytes = GoodQtl();
  // resize can also grow, filling with zeros, so a length past the full size would give a padded
  // picture and not a cut one.
  bytes.resize(length);
  return bytes;
}

// The rows share a pattern of statuses: 0 when all that was asked is done, 1 when a picture, an
// output or a plug-in fails, 2 when the command line itself is refused. One good and one missing
// picture give 1, yet good.png is still expected.
std::vector<TSituation> ConvSituations() {
  const auto good = [](TScene& s) { s.File("good.qtl", GoodQtl()); };
  std::vector<TSituation> situations = {
      {"a picture next to itself",
       good,
       "good.qtl",
       0,
       "wrote good.png",
       {{"good.qtl", TAfter::Unchanged}, {"good.png", TAfter::Png}}},
      {"an existing output, replaced whole",
       [&](TScene& s) {
         good(s);
         // This text does not begin like a PNG, so finding a PNG afterwards shows that the file
         // was really replaced.
         s.File("good.png", Bytes("an older picture"));
       },
       "good.qtl",
       0,
       "wrote good.png",
       {{"good.qtl", TAfter::Unchanged}, {"good.png", TAfter::Png}}},
      {"a read-only existing output",
       [&](TScene& s) {
         good(s);
         // Root could write to this file in spite of its mode, so when the tests run as root a
         // refusal cannot come from the system's permission check; the tool has to look at the
         // mode itself.
         s.File("out.png", Bytes("kept"), 0444);
       },
       "-o out.png good.qtl",
       1,
       "qtlconv: out.png: is read-only, so it is left as it is",
       {{"good.qtl", TAfter::Unchanged}, {"out.png", TAfter::Unchanged}}},
      {"a read-only existing output, for an ordinary user",
       [&](TScene& s) {
         good(s);
         // The folder is open to everyone, so another user could still rename a new file over this
         // one. The row expects the tool to refuse in that case too.
         s.File("out.png", Bytes("kept"), 0444);
       },
       "-o out.png good.qtl",
       1,
       "qtlconv: out.png: is read-only, so it is left as it is",
       {{"good.qtl", TAfter::Unchanged}, {"out.png", TAfter::Unchanged}},
       TWhere::AsAnotherUser},
      {"a write that fails half-way (a file-size limit)",
       [&](TScene& s) {
         good(s);
         // These bytes must survive the failed write, and the listing of just two names shows that
         // no partial file stays beside them.
         s.File("good.bmp", Bytes("the old one"));
       },
       "--format bmp good.qtl",
       1,
       "qtlconv: good.bmp: cannot be written: File too large",
       {{"good.qtl", TAfter::Unchanged}, {"good.bmp", TAfter::Unchanged}},
       TWhere::UnderAFileSizeLimit},
      {"an output that is the input",
       [](TScene& s) { s.File("pic.png", GoodQtl()); },
       "-o pic.png pic.png",
       1,
       "qtlconv: pic.png: is one of the inputs, so it is not written over",
       {{"pic.png", TAfter::Unchanged}}},
      {"an output that is the input through a link",
       [](TScene& s) {
         s.File("pic.png", GoodQtl());
         // The two names differ, so comparing the names is not enough here: the tool has to find
         // out that both lead to the same file.
         s.Link("link.png", "pic.png");
       },
       "-o link.png pic.png",
       1,
       "qtlconv: link.png: is one of the inputs, so it is not written over",
       {{"pic.png", TAfter::Unchanged}, {"link.png", TAfter::Unchanged}}},
      {"an output that is a link, written at its target",
       [&](TScene& s) {
         good(s);
         s.File("real.png", Bytes("old"));
         // Both names must read as a PNG afterwards. If the link itself were replaced by a new
         // file, link.png would pass but real.png would still hold "old" and fail.
         s.Link("link.png", "real.png");
       },
       "-o link.png good.qtl",
       0,
       "wrote link.png",
       {{"good.qtl", TAfter::Unchanged}, {"real.png", TAfter::Png}, {"link.png", TAfter::Png}},
       TWhere::LinuxOnly},
      {"two inputs to one output",
       [](TScene& s) {
         s.Folder("a");
         s.Folder("b");
         // This folder has to stay empty. The listing leaves folders out, so a file written into
         // it would appear as out/x.png, which the row does not name.
         s.Folder("out");
         s.File("a/x.qtl", GoodQtl());
         s.File("b/x.qtl", GoodQtl());
       },
       "-d out a/x.qtl b/x.qtl",
       1,
       "qtlconv: out{/}x.png: a/x.qtl and b/x.qtl would both be written there, so neither is",
       {{"a/x.qtl", TAfter::Unchanged}, {"b/x.qtl", TAfter::Unchanged}}},
      {"-d",
       [&](TScene& s) {
         good(s);
         s.Folder("out");
       },
       "-d out good.qtl",
       0,
       "wrote out{/}good.png",
       {{"good.qtl", TAfter::Unchanged}, {"out/good.png", TAfter::Png}}},
      {"-o with a known extension",
       good,
       "-o Picture.BMP good.qtl",
       0,
       "wrote Picture.BMP",
       {{"good.qtl", TAfter::Unchanged}, {"Picture.BMP", TAfter::Bmp}}},
      {"-o with an unknown extension",
       good,
       "-o out.gif good.qtl",
       2,
       "qtlconv: out.gif: -o takes a name ending in .png or .bmp",
       {{"good.qtl", TAfter::Unchanged}}},
      {"-o with several inputs",
       good,
       "-o one.png good.qtl good.qtl",
       2,
       "use -d FOLDER to write each into a folder",
       {{"good.qtl", TAfter::Unchanged}}},
      {"a folder",
       [](TScene& s) { s.Folder("pictures"); },
       "pictures",
       1,
       "qtlconv: pictures: is a folder, not a picture",
       {}},
      {"a FIFO",
       [](TScene& s) { s.Fifo("pipe.qtl"); },
       "--info pipe.qtl",
       1,
       "qtlconv: pipe.qtl: is not a regular file (a FIFO, a device or a socket), so it is not read",
       {{"pipe.qtl", TAfter::Fifo}},
       TWhere::LinuxOnly},
      {"a missing file",
       [](TScene&) {},
       "missing.qtl",
       1,
       "qtlconv: missing.qtl: cannot be opened: ",
       {}},
      {"a file without read permission",
       [](TScene& s) { s.File("secret.qtl", GoodQtl(), 0200); },
       "secret.qtl",
       1,
       "qtlconv: secret.qtl: cannot be opened: Permission denied",
       {{"secret.qtl", TAfter::Unchanged}},
       TWhere::AsAnotherUser},
      {"a text file",
       [](TScene& s) { s.File("notes.txt", Bytes("Buy milk.\n")); },
       "notes.txt",
       1,
       "qtlconv: notes.txt: is not a QTL picture (it does not begin with \"QTL\")",
       {{"notes.txt", TAfter::Unchanged}}},
      {"an empty file",
       [](TScene& s) { s.File("empty.qtl", {}); },
       "empty.qtl",
       1,
       "qtlconv: empty.qtl: is empty, not a QTL picture",
       {{"empty.qtl", TAfter::Unchanged}}},
      {"one good picture and one missing",
       good,
       "good.qtl missing.qtl",
       1,
       "qtlconv: missing.qtl: cannot be opened: ",
       {{"good.qtl", TAfter::Unchanged}, {"good.png", TAfter::Png}}},
      {"--",
       [](TScene& s) { s.File("-dash.qtl", GoodQtl()); },
       "-- -dash.qtl",
       0,
       "wrote -dash.png",
       {{"-dash.qtl", TAfter::Unchanged}, {"-dash.png", TAfter::Png}}},
      {"an unknown option",
       good,
       "--colour good.qtl",
       2,
       "qtlconv: --colour: no such option\nusage: qtlconv",
       {{"good.qtl", TAfter::Unchanged}}},
      {"--help", good, "--help", 0, "  -d FOLDER ", {{"good.qtl", TAfter::Unchanged}}},
      {"--version", good, "--version", 0, "qtlconv 0.0.4\n", {{"good.qtl", TAfter::Unchanged}}},
      {"a device",
       [](TScene&) {},
       "/dev/null",
       1,
       "qtlconv: /dev/null: is not a regular file (a FIFO, a device or a socket), so it is not "
       "read",
       {},
       TWhere::LinuxOnly},
      {"a broken QTL picture",
       [](TScene& s) {
         TBytes bytes = GoodQtl();
         // Only the width is spoilt and the length stays whole, so the picture gets past the
         // length checks and is refused for its content, with a message other than those for cut
         // files.
         qtl::writer::PutLE32(bytes, qtl::writer::kWidthOffset, 0);
         s.File("broken.qtl", bytes);
       },
       "broken.qtl",
       1,
       "qtlconv: broken.qtl: is a broken QTL picture",
       {{"broken.qtl", TAfter::Unchanged}}},
      {"an output that is a folder",
       [&](TScene& s) {
         good(s);
         // Folders are not in the listing, so the row names only the input; a picture written
         // inside the folder would still show up as an extra file.
         s.Folder("out.png");
       },
       "-o out.png good.qtl",
       1,
       "qtlconv: out.png: is a folder; give -o a file name, or -d a folder",
       {{"good.qtl", TAfter::Unchanged}}},
      {"an output that is a FIFO",
       [&](TScene& s) {
         good(s);
         // Opening a FIFO to write waits until someone reads from it. A tool that tried would run
         // into the time limit and end with a status other than the 1 wanted here.
         s.Fifo("out.png");
       },
       "-o out.png good.qtl",
       1,
       "qtlconv: out.png: is not a regular file, so nothing is written there",
       {{"good.qtl", TAfter::Unchanged}, {"out.png", TAfter::Fifo}},
       TWhere::LinuxOnly},
      {"a plug-in that is not there",
       good,
       "--plugin missing.so good.qtl",
       1,
       "qtlconv: missing.so: the plug-in could not be loaded: ",
       {{"good.qtl", TAfter::Unchanged}}},
      {"an option without its value",
       good,
       "good.qtl -o",
       2,
       "qtlconv: -o needs a value\nusage:",
       {{"good.qtl", TAfter::Unchanged}}},
      {"an offset that is no number",
       good,
       "--offset ten good.qtl",
       2,
       "qtlconv: --offset takes a number of bytes, not \"ten\"",
       {{"good.qtl", TAfter::Unchanged}}},
      {"a code page that is no number",
       good,
       "--code-page 0 good.qtl",
       2,
       "qtlconv: --code-page takes a code page's number, not \"0\"",
       {{"good.qtl", TAfter::Unchanged}}},
      {"a code page the system does not know",
       good,
       "--code-page 4711 good.qtl",
       2,
       "qtlconv: code page 4711 is not known to this system",
       {{"good.qtl", TAfter::Unchanged}}},
      {"a format that is not known",
       good,
       "--format gif good.qtl",
       2,
       "qtlconv: --format takes png or bmp, not \"gif\"",
       {{"good.qtl", TAfter::Unchanged}}},
      {"-o and -d together",
       [&](TScene& s) {
         good(s);
         // The folder exists, so the refusal can only be about giving both options and not about a
         // missing folder.
         s.Folder("out");
       },
       "-o one.png -d out good.qtl",
       2,
       "qtlconv: -o and -d cannot be given together",
       {{"good.qtl", TAfter::Unchanged}}},
      {"no picture",
       good,
       "-v",
       2,
       "qtlconv: no picture was given\nusage:",
       {{"good.qtl", TAfter::Unchanged}}},
      {"a name in Japanese",
       [](TScene& s) { s.File("夕焼け.qtl", GoodQtl()); },
       "夕焼け.qtl",
       0,
       "wrote 夕焼け.png",
       {{"夕焼け.qtl", TAfter::Unchanged}, {"夕焼け.png", TAfter::Png}}},
  };
  // Cut short: before the palette's end too short, after it ending too early.
  for (const size_t length : {size_t{3}, size_t{100}, size_t{1183}}) {
    // The lengths try the three letters of the magic alone, a cut inside the header part, and one
    // byte less than the 1184 needed. The rows share a name; the length in the wanted message
    // tells them apart. It is captured by value because the set-up runs long after this loop has
    // ended.
    situations.push_back({"a QTL picture cut short",
                          [length](TScene& s) { s.File("cut.qtl", Cut(length)); },
                          "cut.qtl",
                          1,
                          "qtlconv: cut.qtl: is too short to be a QTL picture (" +
                              std::to_string(length) + " bytes; a QTL picture takes 1184 at least)",
                          {{"cut.qtl", TAfter::Unchanged}}});
  }
  // 1184 is the smallest length that passes the first check, with nothing after the palette, and
  // the last one lacks a single byte. 1300 must stay below the size of GoodQtl(), or Cut would pad
  // the picture instead of cutting it.
  for (const size_t length : {size_t{1184}, size_t{1300}, GoodQtl().size() - 1}) {
    situations.push_back({"a QTL picture that ends too early",
                          [length](TScene& s) { s.File("cut.qtl", Cut(length)); },
                          "cut.qtl",
                          1,
                          "qtlconv: cut.qtl: ends too early: the picture was cut off",
                          {{"cut.qtl", TAfter::Unchanged}}});
  }
  return situations;
}

// The same pattern of statuses holds as for qtlconv, but a successful run has no message to look
// for. The long comment in its row is 70 + 55 = 125 digits, each one byte in code page 932, so it
// passes the 124 of the field by exactly one. The broken PNG has a correct signature, so it is
// recognised as a PNG and fails only afterwards; its row leaves the reason open and checks just
// the name before it.
std::vector<TSituation> PackSituations() {
  const auto good = [](TScene& s) { s.File("in.bmp", GoodBmp()); };
  return {
      {"a picture",
       good,
       "-o out.qtl in.bmp",
       0,
       "",
       {{"in.bmp", TAfter::Unchanged}, {"out.qtl", TAfter::Qtl}}},
      {"an existing output, replaced whole",
       [&](TScene& s) {
         good(s);
         s.File("out.qtl", Bytes("an older picture"));
       },
       "-o out.qtl in.bmp",
       0,
       "",
       {{"in.bmp", TAfter::Unchanged}, {"out.qtl", TAfter::Qtl}}},
      {"a read-only existing output",
       [&](TScene& s) {
         good(s);
         s.File("old.qtl", Bytes("kept"), 0444);
       },
       "-o old.qtl in.bmp",
       1,
       "qtlpack: old.qtl: is read-only, so it is left as it is",
       {{"in.bmp", TAfter::Unchanged}, {"old.qtl", TAfter::Unchanged}}},
      {"a read-only existing output, for an ordinary user",
       [&](TScene& s) {
         good(s);
         s.File("old.qtl", Bytes("kept"), 0444);
       },
       "-o old.qtl in.bmp",
       1,
       "qtlpack: old.qtl: is read-only, so it is left as it is",
       {{"in.bmp", TAfter::Unchanged}, {"old.qtl", TAfter::Unchanged}},
       TWhere::AsAnotherUser},
      {"a write that fails half-way (a file-size limit)",
       [](TScene& s) {
         TBytes big = GoodBmp();
         s.File("in.bmp", big);
         // A QTL picture takes at least 1184 bytes, which is past the file-size limit for any
         // input, so even this small BMP makes the write fail. The old bytes have to be there
         // afterwards.
         s.File("out.qtl", Bytes("the old one"));
       },
       "--raw -o out.qtl in.bmp",
       1,
       "qtlpack: out.qtl: cannot be written: File too large",
       {{"in.bmp", TAfter::Unchanged}, {"out.qtl", TAfter::Unchanged}},
       TWhere::UnderAFileSizeLimit},
      {"an output that is the input",
       good,
       "-o in.bmp in.bmp",
       1,
       "qtlpack: in.bmp: is the input, so it is not written over",
       {{"in.bmp", TAfter::Unchanged}}},
      {"an output that is the input through a link",
       [&](TScene& s) {
         good(s);
         // The link's name ends in .qtl and the input's in .bmp, so nothing in the names hints
         // that they are one file.
         s.Link("same.qtl", "in.bmp");
       },
       "-o same.qtl in.bmp",
       1,
       "qtlpack: same.qtl: is the input, so it is not written over",
       {{"in.bmp", TAfter::Unchanged}, {"same.qtl", TAfter::Unchanged}}},
      {"a folder",
       [](TScene& s) { s.Folder("pictures"); },
       "-o out.qtl pictures",
       1,
       "qtlpack: pictures: is a folder, not a picture",
       {}},
      {"a FIFO",
       [](TScene& s) { s.Fifo("pipe.bmp"); },
       "-o out.qtl pipe.bmp",
       1,
       "qtlpack: pipe.bmp: is not a regular file (a FIFO, a device or a socket), so it is not read",
       {{"pipe.bmp", TAfter::Fifo}},
       TWhere::LinuxOnly},
      {"a missing file",
       [](TScene&) {},
       "-o out.qtl missing.png",
       1,
       "qtlpack: missing.png: cannot be opened: ",
       {}},
      {"a file without read permission",
       [](TScene& s) { s.File("secret.bmp", GoodBmp(), 0200); },
       "-o out.qtl secret.bmp",
       1,
       "qtlpack: secret.bmp: cannot be opened: Permission denied",
       {{"secret.bmp", TAfter::Unchanged}},
       TWhere::AsAnotherUser},
      {"a text file",
       [](TScene& s) { s.File("notes.txt", Bytes("Buy milk.\n")); },
       "-o out.qtl notes.txt",
       1,
       "qtlpack: notes.txt: is neither a BMP nor a PNG picture",
       {{"notes.txt", TAfter::Unchanged}}},
      {"an empty file",
       [](TScene& s) { s.File("empty.png", {}); },
       "-o out.qtl empty.png",
       1,
       "qtlpack: empty.png: is empty, not a BMP or PNG picture",
       {{"empty.png", TAfter::Unchanged}}},
      {"a PNG that is broken",
       [](TScene& s) { s.File("broken.png", Bytes("\x89PNG\r\n\x1a\nnothing more")); },
       "-o out.qtl broken.png",
       1,
       "qtlpack: broken.png: ",
       {{"broken.png", TAfter::Unchanged}}},
      {"no output", good, "in.bmp", 2, "name it with -o OUT.qtl", {{"in.bmp", TAfter::Unchanged}}},
      {"two inputs",
       good,
       "-o out.qtl in.bmp in.bmp",
       2,
       "one picture at a time",
       {{"in.bmp", TAfter::Unchanged}}},
      {"--",
       [](TScene& s) { s.File("-in.bmp", GoodBmp()); },
       "-o out.qtl -- -in.bmp",
       0,
       "",
       {{"-in.bmp", TAfter::Unchanged}, {"out.qtl", TAfter::Qtl}}},
      {"--help", good, "--help", 0, "  --comment TEXT ", {{"in.bmp", TAfter::Unchanged}}},
      {"--version", good, "--version", 0, "qtlpack 0.0.4\n", {{"in.bmp", TAfter::Unchanged}}},
      {"an output that is a folder",
       [&](TScene& s) {
         good(s);
         s.Folder("out.qtl");
       },
       "-o out.qtl in.bmp",
       1,
       "qtlpack: out.qtl: is a folder; give -o a file name",
       {{"in.bmp", TAfter::Unchanged}}},
      {"an output that is a FIFO",
       [&](TScene& s) {
         good(s);
         // As with qtlconv, opening this for writing would wait for a reader until the time limit,
         // so the tool must look at the kind of file before it opens it.
         s.Fifo("out.qtl");
       },
       "-o out.qtl in.bmp",
       1,
       "qtlpack: out.qtl: is not a regular file, so nothing is written there",
       {{"in.bmp", TAfter::Unchanged}, {"out.qtl", TAfter::Fifo}},
       TWhere::LinuxOnly},
      {"a comment longer than its field",
       good,
       "--comment 0123456789012345678901234567890123456789012345678901234567890123456789"
       "0123456789012345678901234567890123456789012345678901234 --code-page 932 -o out.qtl in.bmp",
       1,
       "qtlpack: the comment takes 125 bytes in code page 932; the comment field holds 124",
       {{"in.bmp", TAfter::Unchanged}}},
      {"an option without its value",
       good,
       "in.bmp -o",
       2,
       "qtlpack: -o needs a value\nusage:",
       {{"in.bmp", TAfter::Unchanged}}},
      {"a code page that is no number",
       good,
       "--code-page x -o out.qtl in.bmp",
       2,
       "qtlpack: --code-page takes a code page's number, not \"x\"",
       {{"in.bmp", TAfter::Unchanged}}},
      {"a code page the system does not know",
       good,
       "--code-page 4711 -o out.qtl in.bmp",
       2,
       "qtlpack: code page 4711 is not known to this system",
       {{"in.bmp", TAfter::Unchanged}}},
      {"an unknown option",
       good,
       "--colour -o out.qtl in.bmp",
       2,
       "qtlpack: --colour: no such option\nusage: qtlpack",
       {{"in.bmp", TAfter::Unchanged}}},
      {"no picture",
       good,
       "-o out.qtl",
       2,
       "qtlpack: no picture to pack was given\nusage:",
       {{"in.bmp", TAfter::Unchanged}}},
  };
}

TEST_F(Situations, Qtlconv) {
  Play("qtlconv", TBuild::Linux, ConvSituations());
}

TEST_F(Situations, QtlconvForWindows) {
  // The skip leaves the test at once, so Play is not reached and the test is reported as skipped,
  // not passed.
  if (!WindowsBuildThere()) GTEST_SKIP() << "no win32 build to run";
  Play("qtlconv", TBuild::Windows, ConvSituations());
}

TEST_F(Situations, Qtlpack) {
  Play("qtlpack", TBuild::Linux, PackSituations());
}

TEST_F(Situations, QtlpackForWindows) {
  if (!WindowsBuildThere()) GTEST_SKIP() << "no win32 build to run";
  Play("qtlpack", TBuild::Windows, PackSituations());
}

// A replaced file keeps its mode; a new one gets the usual mode under the umask.
TEST_F(Situations, ModesOfTheFilesWritten) {
  // The scene uses the root folder directly, as this test runs no table and takes no listing.
  TScene scene(root_);
  scene.File("good.qtl", GoodQtl());
  scene.File("kept.png", Bytes("old"), 0640);
  // The umask is set in the command's shell, so it holds for the two tool runs and does not change
  // that of the test program.
  ASSERT_EQ(RunCommand("cd '" + root_ + "' && umask 027 && " + QTLCONV +
                       " -o kept.png good.qtl && " + QTLCONV + " -o new.png good.qtl")
                .status,
            0);
  struct stat kept, fresh;
  ASSERT_EQ(stat(scene.Path("kept.png").c_str(), &kept), 0);
  ASSERT_EQ(stat(scene.Path("new.png").c_str(), &fresh), 0);
  // The mask drops the bits for the file's type and keeps the permissions together with the
  // setuid, setgid and sticky bits, so a stray one of those would fail the comparison.
  EXPECT_EQ(kept.st_mode & 07777, 0640u);
  // A new file starts from 0666, and the umask 027 takes away the group's write and all rights of
  // others: 0640.
  EXPECT_EQ(fresh.st_mode & 07777, 0640u);
  ASSERT_EQ(
      RunCommand("cd '" + root_ + "' && umask 022 && " + QTLCONV + " -o other.png good.qtl").status,
      0);
  ASSERT_EQ(stat(scene.Path("other.png").c_str(), &fresh), 0);
  EXPECT_EQ(fresh.st_mode & 07777, 0644u);
}

}  // namespace
