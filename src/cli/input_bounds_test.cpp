// Every input of setup-cli read in bounded memory and time: a table of inputs of hostile size,
// each given to the real program in a child of its own, whose peak memory (its largest
// resident set) and time are held to bounds, beside its exit status and message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/cli_process.h"
#include "testing/server_installation.h"
#include "testing/temp_dir.h"
#include "testing/whole_run.h"

namespace setup::testing {
namespace {

// README promises a peak under 20 MiB in any mode. The sanitizers' shadow memory is no part of
// the program's, so their builds hold only the time and the outcome. The child is started with
// posix_spawn and shares the test's memory until it starts setup-cli, and the kernel counts
// the larger peak of the two as the child's: so the test writes and reads its large inputs a
// block at a time and never holds one whole. (A test grown large can only make a figure too
// high, never one too low.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kPeakKib = 0;
#else
constexpr long kPeakKib = 20 * 1024;
#endif
// Each case ends within a second or so; the bound leaves room for a loaded machine.
constexpr auto kTimeBound = std::chrono::seconds(8);

constexpr std::size_t kMiB = 1024 * 1024;

// Writes `path` from `head`, `count` times `repeated`, and `tail`, a block at a time.
void WriteLarge(const std::string& path, const std::string& head, const std::string& repeated,
                std::size_t count, const std::string& tail) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << head;
  std::string block;
  for (std::size_t i = 0; i < 4096 && i < count; ++i) block += repeated;
  const std::size_t per_block = block.empty() ? 1 : block.size() / repeated.size();
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(per_block, count - done);
    out.write(block.data(), static_cast<std::streamsize>(n * repeated.size()));
    done += n;
  }
  out << tail;
}

// A run that would install the update, into a server installation.
struct Update : WholeRun {
  std::string backup = scratch.Path("backup");
  Update() {
    PatchIni("QM80UPD=Ja\r\n");
    ServerInstallation("Clientlevel=04\r\n");
    Table({});
  }
  // A backup of a real run, whose manifest or journal a case then replaces.
  void BackUp() {
    const CliRun run = Run({"--backup", backup});
    ASSERT_EQ(run.status, 0) << run.output;
  }
  std::string ManifestHead() const {
    return "{\n \"backup\": 1,\n \"complete\": true,\n \"entries\": [\n";
  }
  std::string ManifestTail() const { return "\n ],\n \"target\": \"" + inst + "\"\n}\n"; }
};

enum class Command { Check, Run, Restore };

const char* NameOf(Command command) {
  switch (command) {
    case Command::Check:
      return "--check";
    case Command::Run:
      return "run";
    case Command::Restore:
      return "--restore";
  }
  return "?";
}

struct BoundCase {
  const char* input;
  std::function<void(Update&)> lay_out;
  Command command;
  int status;
  const char* message;  // a part of what the program says
};

// A manifest entry that changes nothing, numbered so that each path is another one.
std::string NothingEntry(std::size_t i) {
  return std::string(i == 0 ? "  " : ",\n  ") +
         R"({"after": {"state": "absent"}, "before": {"state": "absent"}, )"
         R"("changes": ["install"], "kind": "file", "path": "F)" +
         std::to_string(i) + "\"}";
}

const BoundCase kCases[] = {
    {"Patch.Ini: one line of 16 MiB",
     [](Update& u) {
       WriteLarge(u.medium.Path("Patch.Ini"), "[Info]\r\nText=", "A", 16 * kMiB, "\r\n");
     },
     Command::Check, 1, "Patch.Ini:0: error: die Datei ist größer als 64 KiB"},
    {"Patch.Ini: one line of 16 MiB",
     [](Update& u) {
       WriteLarge(u.medium.Path("Patch.Ini"), "[Info]\r\nText=", "A", 16 * kMiB, "\r\n");
     },
     Command::Run, 3, "Patch.Ini: Die Datei ist größer als 64 KiB und wird nicht gelesen"},
    {"Patch.Ini: 500,000 keys",
     [](Update& u) { WriteLarge(u.medium.Path("Patch.Ini"), "[Info]\r\n", "K=1\r\n", 500000, ""); },
     Command::Check, 1, "Patch.Ini:0: error: die Datei ist größer als 64 KiB"},
    {"Patch.Ini: 500,000 keys",
     [](Update& u) { WriteLarge(u.medium.Path("Patch.Ini"), "[Info]\r\n", "K=1\r\n", 500000, ""); },
     Command::Run, 3, "Patch.Ini: Die Datei ist größer als 64 KiB und wird nicht gelesen"},
    {"Server.ini: one line of 16 MiB",
     [](Update& u) {
       WriteLarge(u.inst + "/Server.ini", ServerIni("Clientlevel=04\r\n") + "X=", "x", 16 * kMiB,
                  "\r\n");
     },
     Command::Run, 3, "Server.ini: Die Datei ist größer als 64 KiB und wird nicht gelesen"},
    {"Server.ini: 500,000 keys",
     [](Update& u) {
       WriteLarge(u.inst + "/Server.ini", ServerIni("Clientlevel=04\r\n"), "K=1\r\n", 500000, "");
     },
     Command::Run, 3, "Server.ini: Die Datei ist größer als 64 KiB und wird nicht gelesen"},
    {"Update.tab: one line of 32 MiB",
     [](Update& u) { WriteLarge(u.medium.Path("Update.tab"), ";", "A", 32 * kMiB, "\r\n"); },
     Command::Check, 1, "Update.tab:0: error: die Tabelle ist größer als 4 MiB"},
    {"Update.tab: one line of 32 MiB",
     [](Update& u) { WriteLarge(u.medium.Path("Update.tab"), ";", "A", 32 * kMiB, "\r\n"); },
     Command::Run, 3, "Update.tab: Die Datei ist größer als 4 MiB und wird nicht gelesen"},
    {"Update.tab: one line of 1 MiB",
     [](Update& u) { WriteLarge(u.medium.Path("Update.tab"), "; a\r\n;", "A", kMiB, "\r\n"); },
     Command::Check, 1, "Update.tab:2: error: die Zeile ist länger als 64 KiB"},
    {"Update.tab: one line of 1 MiB",
     [](Update& u) { WriteLarge(u.medium.Path("Update.tab"), "; a\r\n;", "A", kMiB, "\r\n"); },
     Command::Run, 3, "Update.tab: Zeile 2 ist länger als 64 KiB und wird nicht gelesen"},
    {"Update.tab: 10 million comment lines",
     [](Update& u) { WriteLarge(u.medium.Path("Update.tab"), "", ";\r", 10'000'000, ""); },
     Command::Check, 1, "Update.tab:0: error: die Tabelle ist größer als 4 MiB"},
    {"Update.tab: 10 million comment lines",
     [](Update& u) { WriteLarge(u.medium.Path("Update.tab"), "", ";\r", 10'000'000, ""); },
     Command::Run, 3, "Update.tab: Die Datei ist größer als 4 MiB und wird nicht gelesen"},
    {"Update.tab: 100,000 entries of missing files",
     [](Update& u) {
       std::ofstream out(u.medium.Path("Update.tab"), std::ios::binary);
       for (int i = 0; i < 100000; ++i) out << 'F' << i << '\r';
     },
     Command::Check, 1, "Update.tab:32769: error: mehr als 32768 Einträge"},
    {"history: one line of 32 MiB, appended to",
     [](Update& u) {
       WriteLarge(u.inst + "/LOG/Historie", "Anpassung\r\n", "h", 32 * kMiB, "\r\n\x1A");
     },
     Command::Run, 0, ""},
    {"manifest: 40,000 entries",
     [](Update& u) {
       u.BackUp();
       std::ofstream out(u.backup + "/manifest.json", std::ios::binary | std::ios::trunc);
       out << u.ManifestHead();
       for (std::size_t i = 0; i < 40000; ++i) out << NothingEntry(i);
       out << u.ManifestTail();
     },
     Command::Restore, 64, "die Sicherung hält mehr als 18000 Pfade"},
    {"manifest: a path of 32 MiB",
     [](Update& u) {
       u.BackUp();
       WriteLarge(u.backup + "/manifest.json",
                  u.ManifestHead() + R"(  {"after": {"state": "absent"}, "before": {"state": )"
                                     R"("absent"}, "changes": [], "kind": "file", "path": ")",
                  "p", 32 * kMiB, "\"}" + u.ManifestTail());
     },
     Command::Restore, 64, "Zeile 5 ist länger als 64 KiB"},
    {"journal: a line of 32 MiB",
     [](Update& u) {
       u.BackUp();
       std::remove((u.backup + "/manifest.json").c_str());
       std::ifstream in(u.backup + "/journal.jsonl", std::ios::binary);
       std::string first;
       std::getline(in, first);
       WriteLarge(u.backup + "/journal.jsonl", first + "\n{\"change\": \"install\", \"path\": \"",
                  "p", 32 * kMiB, "\"}\n");
     },
     Command::Restore, 64, "Zeile 2 ist länger als 64 KiB"},
};

TEST(InputBounds, EveryInputIsReadInBoundedMemoryAndTime) {
  for (const BoundCase& c : kCases) {
    const std::string what = std::string(c.input) + ", " + NameOf(c.command);
    Update u;
    c.lay_out(u);
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<std::string> args;
    switch (c.command) {
      case Command::Check:
        args = {"--medium", u.medium.path(), "--check"};
        break;
      case Command::Run:
        args = u.Args();
        break;
      case Command::Restore:
        args = {"--restore", u.backup, u.inst};
        break;
    }
    const auto start = std::chrono::steady_clock::now();
    const CliRun run = RunCli(args, "", u.transcript, {.stdout_mode = ChildStdout::Capture});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, c.status) << what;
    // --check prints its findings, the others say what stops them.
    const std::string said = run.standard_output + run.output;
    EXPECT_NE(said.find(c.message), std::string::npos) << what << "\n" << said.substr(0, 2000);
    EXPECT_LT(took, kTimeBound) << what;
    if (kPeakKib > 0) {
      EXPECT_LT(run.peak_memory_kib, kPeakKib) << what;
    }
  }
}

// The history is never refused for its length: a long one takes the update's line at its end,
// after everything it held before, and --verify finds that line behind the long one. The test
// never holds the long line itself (see kPeakKib).
TEST(InputBounds, ALongHistoryIsAppendedToWholeAndReadByVerify) {
  Update u;
  const std::size_t long_line = 32 * kMiB;
  WriteLarge(u.inst + "/LOG/Historie", "Anpassung\r\n", "h", long_line, "\r\n\x1A");
  const CliRun run = u.Run();
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream history(u.inst + "/LOG/Historie", std::ios::binary);
  std::string line;
  std::getline(history, line, '\n');
  EXPECT_EQ(line, "Anpassung\r");
  std::size_t run_of_h = 0;
  for (int c = history.get(); c == 'h'; c = history.get()) ++run_of_h;
  EXPECT_EQ(run_of_h, long_line) << "the long line is copied whole";
  std::string rest;
  std::getline(history, rest, '\x1A');
  EXPECT_TRUE(history.eof()) << "the end-of-file mark gave way to the new line";
  EXPECT_NE(rest.find("Anpassung von"), std::string::npos) << rest;
  EXPECT_EQ(rest.substr(rest.size() - 2), "\r\n");
  if (kPeakKib > 0) {
    EXPECT_LT(run.peak_memory_kib, kPeakKib);
  }
  const CliRun verify = u.Run({"--verify"});
  EXPECT_EQ(verify.status, 0) << verify.output;
  if (kPeakKib > 0) {
    EXPECT_LT(verify.peak_memory_kib, kPeakKib);
  }
}

}  // namespace
}  // namespace setup::testing
