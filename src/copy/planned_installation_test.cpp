#include "copy/planned_installation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "platform/io_error.h"
#include "platform/paths.h"
#include "testing/snapshot.h"
#include "testing/temp_dir.h"

namespace setup::copy {
namespace {

using setup::testing::Snapshot;
using setup::testing::TempDir;

// A medium and an installation (the folder "inst" of a scratch directory, so that anything
// written beside it shows in the snapshot), and the plan.
struct PlanFixture {
  TempDir medium;
  TempDir scratch;
  std::string inst = scratch.Path("inst");
  PlannedInstallation plan{platform::PosixEnvironment()};

  // The folder itself must exist on disk before a test plans anything in it, since the plan looks
  // paths up in the real folders.
  PlanFixture() { scratch.MakeDir("inst"); }

  std::string T(const std::string& relative) const { return inst + "/" + relative; }
  std::string M(const std::string& relative) const { return medium.Path(relative); }

  // The plan's items in one line each, with the installation as "T" and the medium as "M".
  std::vector<std::string> Items() const {
    // Optional parts are added only when they are filled, so an expected line shows just what its
    // action uses: a mkdir has a target but no source, a skip may have a source alone.
    std::vector<std::string> lines;
    for (const PlanItem& item : plan.items()) {
      auto brief = [this](std::string path) {
        for (const auto& [root, name] : {std::pair(inst, "T"), std::pair(medium.path(), "M")}) {
          // rfind from position 0 matches only at the start of the text. An argument such as "-e"
          // therefore passes through unchanged, while a path below the installation becomes
          // "T/...".
          if (path.rfind(root, 0) == 0) return name + path.substr(root.size());
        }
        return path;
      };
      std::string line = std::to_string(item.line) + " " + ActionName(item.action);
      if (!item.source.empty()) line += " " + brief(item.source);
      if (!item.target.empty()) line += " -> " + brief(item.target);
      if (item.action == PlanItem::Action::WriteKey) {
        // A key that was absent shows "-" as its old value, which keeps it apart from a key that
        // was present but empty.
        line += " [" + item.section + "] " + item.key + " " + item.old_value.value_or("-") +
                " => " + item.value;
      }
      if (item.action == PlanItem::Action::AppendLine) line += " " + item.value;
      for (const std::string& arg : item.args) line += " " + brief(arg);
      if (!item.cwd.empty()) line += " in " + brief(item.cwd);
      if (!item.reason.empty()) line += " (" + item.reason + ")";
      lines.push_back(line);
    }
    return lines;
  }
};

TEST(PlannedInstallation, ListsEveryChangeWithTheNamesOnDiskAndChangesNothing) {
  PlanFixture f;
  f.scratch.Write("inst/log/UnixHistorie", "unix\r\n");
  f.scratch.Write("inst/server.ini", "[Installation]\r\nClientlevel=04\r\n");
  f.scratch.Write("inst/MASKE.DAT", "twin");
  f.scratch.Write("inst/forms/maske.dat", "alt");
  f.scratch.MakeDir("inst/CLIENT/WORKSTATION");
  f.medium.Write("MASKE.DAT", "neu");
  f.medium.Write("NEU.DLL", "neu");
  const std::string before = Snapshot(f.scratch.path());
  const std::string cwd = platform::CurrentDirectory(f.plan.Run());

  PlannedInstallation& plan = f.plan;
  EXPECT_TRUE(plan.RenameFile(f.T("LOG/UnixHistorie"), f.T("LOG/Historie")));
  EXPECT_TRUE(plan.CopyFileIfAbsent(f.T("Server.ini"), f.T("CLIENT/WORKSTATION/Server.ini")));
  plan.AtLine(3);
  EXPECT_TRUE(plan.MakeFolder(f.T("PROG/NEU")));
  EXPECT_TRUE(plan.PlaceFile(f.M("NEU.DLL"), f.T("PROG/NEU/NEU.DLL")));
  plan.AtLine(4);
  plan.Explain("eine Regel");
  EXPECT_TRUE(plan.PlaceFile(f.M("MASKE.DAT"), f.T("FORMS/MASKE.DAT")));
  plan.Explain("ein Doppel");
  EXPECT_TRUE(plan.DeleteFile(f.T("MASKE.DAT")));
  plan.AtLine(5);
  plan.Skipped(f.M("neu.dll"), "ein Grund");
  plan.AtLine(0);
  plan.WriteKey(f.T("Server.ini"), "Installation", "Installations-Datum", "15.12.2026");
  plan.WriteKey(f.T("Server.ini"), "Installation", "Clientlevel", "05");
  plan.AppendLine(f.T("LOG/Historie"), "Anpassung von 5.2 Größer am 15.12.2026");
  EXPECT_TRUE(plan.ChangeDirectory(f.T("client/workstation")));
  EXPECT_TRUE(plan.StartProgram(f.T("CLIENT/WORKSTATION/ZEXEC32.exe"), {"-e", f.T("LOG/x.err")}));
  plan.Stopped("erster Halt");
  plan.Stopped("zweiter Halt");

  EXPECT_EQ(f.Items(),
            (std::vector<std::string>{
                "0 rename T/log/UnixHistorie -> T/log/Historie",
                "0 copy T/server.ini -> T/CLIENT/WORKSTATION/Server.ini",
                "3 mkdir -> T/PROG",
                "3 mkdir -> T/PROG/NEU",
                "3 create M/NEU.DLL -> T/PROG/NEU/NEU.DLL",
                "4 replace M/MASKE.DAT -> T/forms/maske.dat (eine Regel)",
                "4 delete -> T/MASKE.DAT (ein Doppel)",
                "5 skip M/NEU.DLL (ein Grund)",
                "0 write -> T/server.ini [Installation] Installations-Datum - => 15.12.2026",
                "0 write -> T/server.ini [Installation] Clientlevel 04 => 05",
                "0 append -> T/log/Historie Anpassung von 5.2 Größer am 15.12.2026",
                "0 start -> T/CLIENT/WORKSTATION/ZEXEC32.exe -e T/LOG/x.err in "
                "T/CLIENT/WORKSTATION",
                "0 stop (erster Halt)",
            }));
  EXPECT_EQ(Snapshot(f.scratch.path()), before);
  EXPECT_EQ(platform::CurrentDirectory(f.plan.Run()), cwd);
}

TEST(PlannedInstallation, LaterReadsSeeTheInstallationAsPlanned) {
  PlanFixture f;
  f.scratch.Write("inst/LOG/UnixHistorie", "unix\r\n");
  f.scratch.Write("inst/MASKE.DAT", "twin");
  f.scratch.MakeDir("inst/32bit");
  f.medium.Write("QXBASE.DLL", "x");
  PlannedInstallation& plan = f.plan;

  EXPECT_FALSE(plan.FileExists(f.T("32Bit/QXBASE.DLL")));
  plan.PlaceFile(f.M("QXBASE.DLL"), f.T("32BIT/QXBASE.DLL"));
  EXPECT_TRUE(plan.FileExists(f.T("32Bit/qxbase.dll")));  // in the existing folder 32bit
  EXPECT_FALSE(plan.DirectoryExists(f.T("32Bit/QXBASE.DLL")));

  plan.MakeFolder(f.T("Forms/Sub"));
  EXPECT_TRUE(plan.DirectoryExists(f.T("FORMS/SUB")));
  EXPECT_FALSE(plan.FileExists(f.T("FORMS")));
  // A ".." after folders that exist only in the plan climbs as it will on disk.
  EXPECT_TRUE(plan.FileExists(f.T("Forms/Sub/../../32bit/QXBASE.DLL")));
  EXPECT_FALSE(plan.FileExists(f.T("Forms/Sub/../32bit/QXBASE.DLL")));

  plan.DeleteFile(f.T("maske.dat"));
  EXPECT_FALSE(plan.FileExists(f.T("MASKE.DAT")));
  // A run finds nothing left to delete, and never deletes a folder.
  EXPECT_EQ(plan.DeleteFile(f.T("MASKE.DAT")).error(), ENOENT);
  EXPECT_EQ(plan.DeleteFile(f.T("Forms/Sub")).error(), EISDIR);
  // A name deleted and then made again is there for the lines after, in any spelling.
  plan.PlaceFile(f.M("QXBASE.DLL"), f.T("MASKE.DAT"));
  EXPECT_TRUE(plan.FileExists(f.T("Maske.Dat")));
  EXPECT_TRUE(plan.DeleteFile(f.T("maske.dat")));

  plan.RenameFile(f.T("LOG/UnixHistorie"), f.T("LOG/Historie"));
  EXPECT_TRUE(plan.FileExists(f.T("log/historie")));
  EXPECT_FALSE(plan.FileExists(f.T("LOG/UnixHistorie")));

  // A plan of directory changes never changes the process's directory.
  EXPECT_TRUE(plan.ChangeDirectory(f.T("forms/sub")));
  EXPECT_EQ(plan.CurrentDirectory(), f.T("Forms/Sub"));
  EXPECT_EQ(plan.ChangeDirectory(f.T("Reports")).error(), ENOENT);
  EXPECT_EQ(plan.ChangeDirectory(f.T("32bit/QXBASE.DLL")).error(), ENOTDIR);
  EXPECT_EQ(plan.CurrentDirectory(), f.T("Forms/Sub"));
}

TEST(PlannedInstallation, ServerIniReadsFollowWritesCopiesAndAReplacementFromTheMedium) {
  PlanFixture f;
  f.scratch.Write("inst/Server.ini", "[Installation]\r\nClientlevel=04\r\n");
  f.scratch.MakeDir("inst/CLIENT");
  f.medium.Write("SERVER.INI", "[Installation]\r\nClientlevel=07\r\nPALIX-VERSION=16-Bit\r\n");
  // Reads and writes go through the plan by path, so the same object later sees the file that was
  // put in place of the first one.
  InstallationIni ini(f.plan, f.T("SERVER.INI"));

  EXPECT_EQ(ini.ReadInteger("Installation", "Clientlevel", 0), 4);
  // The section is written in lower case and still lands in [Installation]; a second section would
  // leave the read below at "04".
  ini.WriteString("installation", "Clientlevel", "05");
  EXPECT_EQ(ini.ReadString("Installation", "Clientlevel", "ERROR"), "05");
  f.plan.CopyFileIfAbsent(f.T("Server.ini"), f.T("CLIENT/Server.ini"));
  // The copy was planned after the write, so it starts with the planned "05" and not with the "04"
  // on disk.
  EXPECT_EQ(f.plan.ReadKey(f.T("CLIENT/SERVER.INI"), "Installation", "Clientlevel"), "05");

  f.plan.PlaceFile(f.M("SERVER.INI"), f.T("Server.ini"));
  EXPECT_EQ(ini.ReadString("Installation", "PALIX-VERSION", "ERROR"), "16-Bit");
  ini.WriteString("Installation", "Clientlevel", "08");
  // The medium's file replaced the content together with the planned "05", so the old value is now
  // the "07" it brought.
  EXPECT_EQ(f.plan.items().back().old_value, "07");
  EXPECT_EQ(f.plan.items().back().value, "08");
  EXPECT_EQ(ini.ReadString("Installation", "Installations-Datum", "ERROR"), "ERROR");
  // The copy has its own content: neither the replacement nor the later write to the original
  // reaches it.
  EXPECT_EQ(f.plan.ReadKey(f.T("CLIENT/Server.ini"), "Installation", "Clientlevel"), "05");
  EXPECT_EQ(f.scratch.Read("inst/Server.ini"), "[Installation]\r\nClientlevel=04\r\n");
}

TEST(PlannedInstallation, ForeseesTheFailuresARunMeets) {
  PlanFixture f;
  f.scratch.Write("inst/Server.ini", "[Installation]\r\n");
  f.scratch.Write("inst/LOG/Historie", "");
  f.scratch.Write("inst/BLOCK", "a file where a folder would go");
  f.scratch.MakeDir("inst/FOLDER.DLL");
  f.medium.Write("A.DLL", "a");
  const std::string before = Snapshot(f.scratch.path());

  // A key or a line that a run cannot write throws the error the run would show.
  ::chmod(f.T("Server.ini").c_str(), 0444);
  ::chmod(f.T("LOG/Historie").c_str(), 0444);
  // Each entry is run on the same plan. None of these failures leaves an item, as the list at the
  // end of the test shows.
  struct {
    const char* what;
    std::function<void()> change;
    std::string error;
  } throwing[] = {
      {"read-only Server.ini",
       [&f] { f.plan.WriteKey(f.T("Server.ini"), "Installation", "Clientlevel", "01"); },
       f.T("Server.ini") + ": Permission denied"},
      {"read-only history", [&f] { f.plan.AppendLine(f.T("LOG/Historie"), "x"); },
       f.T("LOG/Historie") + ": Permission denied"},
      {"no history", [&f] { f.plan.AppendLine(f.T("Historie"), "x"); },
       f.T("Historie") + ": No such file or directory"},
      {"a folder named like the INI file",
       [&f] { f.plan.WriteKey(f.T("FOLDER.DLL"), "S", "K", "v"); },
       f.T("FOLDER.DLL") + ": Is a directory"},
  };
  for (const auto& c : throwing) {
    try {
      c.change();
      // Reached only when the change returned without throwing; the loop then goes on with the
      // next entry.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const platform::IoError& error) {
      EXPECT_EQ(std::string(error.what()), c.error) << c.what;
    }
  }

  // Changes that a run finds impossible come back false, and the stop that follows says why.
  EXPECT_FALSE(f.plan.MakeFolder(f.T("BLOCK/SUB")));
  EXPECT_FALSE(f.plan.PlaceFile(f.M("A.DLL"), f.T("FOLDER.DLL")));
  EXPECT_FALSE(f.plan.PlaceFile(f.M("A.DLL"), f.T("NOFOLDER/A.DLL")));
  // Unlike the three failures before it, a rename onto an existing file is listed, as a skip with
  // its reason. So is the copy into a missing folder that follows.
  EXPECT_FALSE(f.plan.RenameFile(f.T("Server.ini"), f.T("LOG/Historie")));
  EXPECT_FALSE(f.plan.CopyFileIfAbsent(f.T("Server.ini"), f.T("CLIENT/WORKSTATION/Server.ini")));
  // Repeated on purpose: a stop carries the last failure, and the earlier one for FOLDER.DLL has
  // since been followed by the missing NOFOLDER.
  f.plan.PlaceFile(f.M("A.DLL"), f.T("FOLDER.DLL"));
  f.plan.Stopped("Die Installation wird abgebrochen");
  // The path inside the stop's reason is written out in full, because Items shortens only sources,
  // targets, arguments and folders, not reasons.
  EXPECT_EQ(f.Items(), (std::vector<std::string>{
                           "0 skip T/Server.ini -> T/LOG/Historie (das Ziel besteht schon)",
                           "0 skip T/Server.ini -> T/CLIENT/WORKSTATION/Server.ini (der Ordner "
                           "des Ziels fehlt)",
                           "0 stop (Die Installation wird abgebrochen (" + f.T("FOLDER.DLL") +
                               ": Is a directory))",
                       }));
  ::chmod(f.T("Server.ini").c_str(), 0644);
  ::chmod(f.T("LOG/Historie").c_str(), 0644);
  // The permission bits were changed after the first snapshot, so they are put back before this
  // comparison.
  EXPECT_EQ(Snapshot(f.scratch.path()), before);
}

}  // namespace
}  // namespace setup::copy
