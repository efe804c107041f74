// setup-cli --desktop-helper driven as the desktop program drives it: frames on its standard
// output, answers and clicks on its standard input, its transcript on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "copy/screen_relay.h"
#include "testing/cli_process.h"
#include "testing/temp_dir.h"
#include "testing/tree_snapshot.h"
#include "testing/whole_run.h"

namespace setup::cli {
namespace {

using copy::relay::Frame;
using copy::relay::ToHelper;
using copy::relay::ToWindow;
using setup::testing::ChildStdout;
using setup::testing::CliProcess;
using setup::testing::TempDir;
using setup::testing::TreeOf;

std::string ToHelperFrame(ToHelper kind, std::int32_t number = 0) {
  return copy::relay::Encode(static_cast<std::uint8_t>(kind), number);
}

// The sample update (its medium and installation) in a folder of its own; or a copy of
// another's.
struct Sample {
  TempDir scratch;
  std::string medium = scratch.Path("medium");
  std::string inst = scratch.Path("installation");
  Sample() { EXPECT_EQ(setup::testing::MakeSample(scratch.path()), 0); }
  explicit Sample(const Sample& other) {
    std::filesystem::copy(other.scratch.path(), scratch.path(),
                          std::filesystem::copy_options::recursive);
  }
  // `lines` with the scratch folder written as "@".
  std::vector<std::string> Normalized(const std::string& text) const {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      for (std::size_t at; (at = line.find(scratch.path())) != std::string::npos;) {
        line.replace(at, scratch.path().size(), "@");
      }
      lines.push_back(line);
    }
    return lines;
  }
};

// The window's side of a helper run: the frames received, and what the test sends back.
struct HelperRun {
  CliProcess process;
  copy::relay::FrameReader reader{copy::relay::kMaxToWindow, copy::relay::IsToWindow};
  std::size_t read = 0;
  std::vector<Frame> frames;

  HelperRun(const std::string& medium, const std::string& inst)
      : process({"--desktop-helper", "--medium", medium, inst}, ChildStdout::Capture) {}

  // The next frame, or nothing when the helper's output ended without one.
  std::optional<Frame> Next() {
    for (;;) {
      if (auto frame = reader.Next()) {
        frames.push_back(*frame);
        return frame;
      }
      if (reader.broken() || !process.WaitForStandardOutput(read + 1)) return std::nullopt;
      reader.Feed(std::string_view(process.standard_output()).substr(read));
      read = process.standard_output().size();
    }
  }

  // Reads frames to the end, answering each box as `answer` says (by default Yes to a
  // question and OK to anything else), and calling `on_frame` for every frame.
  int Finish(std::function<void(HelperRun&, const Frame&)> on_frame = {}) {
    while (auto frame = Next()) {
      if (on_frame) on_frame(*this, *frame);
      if (frame->kind == static_cast<std::uint8_t>(ToWindow::Message)) {
        const bool question = copy::relay::MessageOf(frame->number)->second == copy::Buttons::YesNo;
        process.Input(ToHelperFrame(
            ToHelper::Answer,
            static_cast<std::int32_t>(question ? copy::Answer::Yes : copy::Answer::Ok)));
      }
      if (frame->kind == static_cast<std::uint8_t>(ToWindow::End)) break;
    }
    return process.Wait();
  }

  bool Got(ToWindow kind) const {
    return std::any_of(frames.begin(), frames.end(), [kind](const Frame& frame) {
      return frame.kind == static_cast<std::uint8_t>(kind);
    });
  }
};

TEST(DesktopHelper, RunsTheUpdateAsSetupCliDoesWithTheWindowsAnsweringElsewhere) {
  Sample alone;
  Sample helped(alone);
  const std::string transcript = alone.scratch.Path("transcript.jsonl");
  setup::testing::CliProcess one(
      {"--transcript", transcript, "--medium", alone.medium, alone.inst});
  ASSERT_EQ(one.Wait(), 0) << one.output();

  HelperRun run(helped.medium, helped.inst);
  ASSERT_EQ(run.Finish(), 0) << run.process.output();
  // The sample's follow-up programs run side by side and append to one log at once, so its
  // lines may interleave: the starts are compared as the transcripts' start events instead.
  auto helped_tree = TreeOf(helped.inst), alone_tree = TreeOf(alone.inst);
  for (const char* log : {"started.log", "Reports/started.log"}) {
    EXPECT_EQ(helped_tree.erase(log), 1u) << log;
    alone_tree.erase(log);
  }
  EXPECT_EQ(helped_tree, alone_tree);
  std::ifstream in(transcript);
  const std::string one_process((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(helped.Normalized(run.process.output()), alone.Normalized(one_process));
  // What the windows were sent: the box, the progress window and its file names, the end.
  ASSERT_FALSE(run.frames.empty());
  EXPECT_EQ(run.frames.front().kind, static_cast<std::uint8_t>(ToWindow::Hello));
  EXPECT_EQ(run.frames.back().kind, static_cast<std::uint8_t>(ToWindow::End));
  for (ToWindow kind : {ToWindow::Message, ToWindow::Progress, ToWindow::FileName, ToWindow::Gauge,
                        ToWindow::Status, ToWindow::RequestEnd}) {
    EXPECT_TRUE(run.Got(kind)) << static_cast<int>(kind);
  }
}

// Every entry below `root` with its size and modification time: what a change would show,
// without reading a large file's bytes.
std::string Listing(const std::string& root) {
  std::string listing;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(item.path().c_str(), &st) != 0) continue;
    listing += item.path().string() + " " + std::to_string(st.st_size) + " " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
  }
  return listing;
}

// A server update whose first file takes long to copy (1 GiB, a sparse file on the medium,
// so that it costs nothing to make): the helper hears from the window many times during it,
// and a run cancelled in it writes little.
struct LongCopy : setup::testing::WholeRun {
  LongCopy() {
    PatchIni("Release=5\r\nPatch=2\r\nText=Wartung\r\n");
    ServerInstallation("Clientlevel=04\r\n");
    medium.Write("GROSS.DAT", "");
    std::filesystem::resize_file(medium.Path("GROSS.DAT"), std::uintmax_t{1} << 30);
    medium.Write("KLEIN.DAT", "klein");
    Table({"GROSS.DAT", "KLEIN.DAT"});
  }
};

TEST(DesktopHelper, AbbrechenInTheWindowCancelsAfterItsQuestion) {
  LongCopy sample;
  HelperRun run(sample.medium.path(), sample.inst);
  bool clicked = false;
  const int status = run.Finish([&clicked](HelperRun& run, const Frame& frame) {
    if (!clicked && frame.kind == static_cast<std::uint8_t>(ToWindow::FileName)) {
      run.process.Input(ToHelperFrame(ToHelper::Abbrechen));
      clicked = true;
    }
  });
  EXPECT_EQ(status, 2) << run.process.output();
  EXPECT_NE(run.process.output().find("\"text\":\"Möchten Sie die Installation abbrechen ?\","
                                      "\"answer\":\"Yes\""),
            std::string::npos)
      << run.process.output();
}

TEST(DesktopHelper, AnythingButAnswersAndClicksFromTheWindowEndsTheRunAsACancel) {
  static const struct {
    const char* what;
    std::string bytes;  // sent at the first file name; "" closes the helper's input
  } cases[] = {
      {"a truncated frame, then the window's process ends",
       ToHelperFrame(ToHelper::Abbrechen).substr(0, 6)},
      {"an oversized frame", std::string("\x00\x00\x10\x00", 4) + std::string(64, 'x')},
      {"an unknown kind", copy::relay::Encode(0x42, 0)},
      {"an answer to a question never asked",
       ToHelperFrame(ToHelper::Answer, static_cast<std::int32_t>(copy::Answer::Yes))},
      {"garbage bytes", "GET / HTTP/1.0\r\n\r\n"},
      {"a frame with a text", copy::relay::Encode(1, 1, "x")},
      {"the window's process gone", ""},
  };
  for (const auto& c : cases) {
    LongCopy sample;
    const std::string outside_before = Listing(sample.medium.path());
    HelperRun run(sample.medium.path(), sample.inst);
    bool sent = false;
    int status = -1;
    while (auto frame = run.Next()) {
      if (!sent && frame->kind == static_cast<std::uint8_t>(ToWindow::FileName)) {
        sent = true;
        if (c.bytes.empty()) break;
        run.process.Input(c.bytes);
        if (c.bytes.size() < 8) break;  // a truncated frame: nothing more comes
      }
      // Boxes after the fault are not answered: the helper must not wait for them.
      if (frame->kind == static_cast<std::uint8_t>(ToWindow::End)) break;
    }
    status = run.process.Wait(60);
    EXPECT_TRUE(sent) << c.what;
    EXPECT_EQ(status, 2) << c.what << "\n" << run.process.output();
    EXPECT_EQ(Listing(sample.medium.path()), outside_before) << c.what;
    // Cancelled in the first file: it is not installed, KLEIN.DAT was never reached, and
    // nothing of the completion ran.
    EXPECT_FALSE(std::filesystem::exists(sample.inst + "/GROSS.DAT")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(sample.inst + "/KLEIN.DAT")) << c.what;
    for (const auto& [path, what] : TreeOf(sample.inst)) {
      EXPECT_EQ(path.find("~setuptmp~"), std::string::npos) << c.what << ": " << path;
    }
    EXPECT_NE(run.process.output().find("\"text\":\"Möchten Sie die Installation abbrechen ?\","
                                        "\"answer\":\"Yes\""),
              std::string::npos)
        << c.what << "\n"
        << run.process.output();
  }
}

}  // namespace
}  // namespace setup::cli
