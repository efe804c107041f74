#include "table/variant_resolution.h"

#include <gtest/gtest.h>

#include "copy/real_installation.h"
#include "testing/recording_screen.h"
#include "testing/temp_dir.h"

namespace setup::table {
namespace {

// "root" (InstallToRoot), "skip", or the directory the file goes into.
std::string Where(const VariantOutcome& outcome) {
  // Skip is asked first, so an outcome with both flags set reads as "skip". The directory counts
  // only when neither flag is set.
  if (outcome.skip) return "skip";
  if (outcome.install_to_root) return "root";
  return outcome.directory;
}

TEST(ResolveVariant, RootVariantsFollowTheDecisionTable) {
  static const struct {
    const char* directory;
    bool split;
    const char* edition;
    const char* server;       // outcome in the server update
    const char* comm_server;  // and in the communications-server update (nullptr: cannot occur)
  } cases[] = {
      {"Root16", false, "16-Bit", "root", "root"},
      {"Root16", false, "32-Bit", "skip", "skip"},
      {"Root32", false, "32-Bit", "root", "root"},
      {"Root32", false, "16-Bit", "skip", "skip"},
      {"Root16", false, "", "Root16", nullptr},
      {"Root32", false, "ERROR", "Root32", nullptr},
      {"Root16", false, "16-bit", "Root16", nullptr},  // editions compare with case
      {"Root16", true, "16-Bit", "16Bit", "16Bit"},
      {"Root16", true, "32-Bit", "16Bit", "16Bit"},
      {"Root32", true, "16-Bit", "32Bit", "32Bit"},
      {"Root32", true, "32-Bit", "32Bit", "32Bit"},
      {"Root16", true, "", "16Bit", nullptr},
      {"Root32", true, "", "32Bit", nullptr},
      {"Root16", true, "ERROR", "Root16", nullptr},
      {"Root32", true, "64-Bit", "Root32", nullptr},
      {"root16", false, "16-Bit", "root16", "root16"},  // no variant in lower case
  };
  for (const auto& c : cases) {
    // Only split is set from the row; the database markers keep their defaults and must not matter
    // for these names.
    InstallationMarkers markers;
    markers.split = c.split;
    const std::string label =
        std::string(c.directory) + (c.split ? " split " : " whole ") + c.edition;
    EXPECT_EQ(Where(ResolveVariant(InstallMode::Server, c.directory, c.edition, markers)), c.server)
        << label;
    // The null must be filtered out here, because comparing a std::string with a null pointer is
    // undefined.
    if (c.comm_server != nullptr) {
      EXPECT_EQ(Where(ResolveVariant(InstallMode::CommServer, c.directory, c.edition, markers)),
                c.comm_server)
          << label;
    }
    // The Unix workstation update must hand the directory back unchanged. Root16 with split and
    // "16-Bit" becomes 16Bit in the server update, yet stays Root16 here.
    EXPECT_EQ(Where(ResolveVariant(InstallMode::UnixWorkstation, c.directory, c.edition, markers)),
              c.directory)
        << label;
  }
}

TEST(ResolveVariant, DatabaseKindsNeedTheirLibraryInTheServerUpdate) {
  static const struct {
    const char* directory;
    // A pointer to member lets each row name the one marker it depends on, which the loop then
    // sets through it.
    bool InstallationMarkers::*marker;
    const char* with_marker;
  } cases[] = {
      {"Oracle", &InstallationMarkers::oracle, "32Bit"},
      {"oracle", &InstallationMarkers::oracle, "32Bit"},
      {"SQL", &InstallationMarkers::sql, "32Bit"},
      {"Sql", &InstallationMarkers::sql, "32Bit"},
      {"Informix", &InstallationMarkers::informix, "32Bit"},
      {"Orasql", &InstallationMarkers::oracle, "RAREZAZA"},
      {"MSSQL", &InstallationMarkers::sql, "RAREZAZA"},
      {"INFSQL", &InstallationMarkers::informix, "RAREZAZA"},
  };
  for (const auto& c : cases) {
    InstallationMarkers markers;
    // Without the library's marker the entry is skipped. The same object then gets just that
    // marker, so the changed result below can come from nothing else.
    EXPECT_EQ(Where(ResolveVariant(InstallMode::Server, c.directory, "32-Bit", markers)), "skip")
        << c.directory;
    markers.*c.marker = true;
    EXPECT_EQ(Where(ResolveVariant(InstallMode::Server, c.directory, "32-Bit", markers)),
              c.with_marker)
        << c.directory;
    // The other modes know no database kinds.
    for (InstallMode mode : {InstallMode::CommServer, InstallMode::UnixWorkstation}) {
      // The markers are empty here, so a mode that did look at database kinds would answer "skip",
      // as the server update does above.
      EXPECT_EQ(Where(ResolveVariant(mode, c.directory, "32-Bit", InstallationMarkers{})),
                c.directory)
          << c.directory;
    }
  }
  // A longer text is no kind, and a marker of another kind does not help.
  InstallationMarkers all{true, true, true, true};
  EXPECT_EQ(Where(ResolveVariant(InstallMode::Server, "SQLSERVER", "32-Bit", all)), "SQLSERVER");
  InstallationMarkers oracle_only;
  oracle_only.oracle = true;
  EXPECT_EQ(Where(ResolveVariant(InstallMode::Server, "SQL", "32-Bit", oracle_only)), "skip");
}

TEST(ReadInstallationMarkers, CountsFilesOnlyAndIgnoresCase) {
  setup::testing::TempDir installation;
  installation.Write("32bit/qxbase.dll", "x");
  installation.Write("32bit/SQLKX.DLL", "x");
  installation.MakeDir("32bit/ORAKX.DLL");
  setup::testing::RecordingScreen screen;
  copy::TProgressForm progress{screen};
  copy::RealInstallation real{progress, platform::PosixEnvironment()};
  const InstallationMarkers markers = ReadInstallationMarkers(real, installation.path());
  EXPECT_TRUE(markers.split);
  EXPECT_TRUE(markers.sql);
  EXPECT_FALSE(markers.oracle);
  EXPECT_FALSE(markers.informix);
}

TEST(VariantKeyword, NamesExactlyTheDirectoriesTheResolutionMayMoveOrSkip) {
  static const struct {
    const char* directory;
    const char* server;  // "" for none
    const char* comm_server;
  } cases[] = {
      {"Root16", "Root16", "Root16"},
      {"Root32", "Root32", "Root32"},
      {"root16", "", ""},
      {"Oracle", "Oracle", ""},
      {"sql", "SQL", ""},
      {"INFORMIX", "Informix", ""},
      {"orasql", "Orasql", ""},
      {"MSSQL", "MSSQL", ""},
      {"InfSQL", "Infsql", ""},
      {"SQLSERVER", "", ""},
      {"FORMS", "", ""},
      {"", "", ""},
  };
  auto keyword = [](InstallMode mode, const char* directory) {
    // Folds a missing keyword into the empty text that the table uses for none. The has_value
    // check further down still tells a missing keyword from an empty one.
    return std::string(VariantKeyword(mode, directory).value_or(""));
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyword(InstallMode::Server, c.directory), c.server) << c.directory;
    EXPECT_EQ(keyword(InstallMode::CommServer, c.directory), c.comm_server) << c.directory;
    EXPECT_EQ(keyword(InstallMode::UnixWorkstation, c.directory), "") << c.directory;
    // A directory is a keyword iff some installation moves or skips its entries.
    for (InstallMode mode :
         {InstallMode::Server, InstallMode::CommServer, InstallMode::UnixWorkstation}) {
      bool moved = false;
      for (const char* edition : {"16-Bit", "32-Bit", "", "ERROR"}) {
        for (int bits = 0; bits < 16; ++bits) {
          // Bits 0 to 3 fill the four markers in their order of declaration, so bits = 5 sets the
          // first and the third.
          const InstallationMarkers markers{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                            (bits & 8) != 0};
          const VariantOutcome outcome = ResolveVariant(mode, c.directory, edition, markers);
          // Stays true once one combination has moved or skipped the entry. For Root16 in the
          // server update a split installation is enough, while FORMS must come back unchanged
          // from all 64 tries.
          moved =
              moved || outcome.skip || outcome.install_to_root || outcome.directory != c.directory;
        }
      }
      EXPECT_EQ(moved, VariantKeyword(mode, c.directory).has_value()) << c.directory;
    }
  }
}

}  // namespace
}  // namespace setup::table
