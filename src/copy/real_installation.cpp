#include "copy/real_installation.h"

#include <cerrno>

#include "copy/install_file.h"
#include "platform/code_page.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/replacement_batch.h"
#include "platform/run_state.h"
#include "platform/text_file.h"

namespace setup::copy {
namespace {

class BatchScope : public TableScope {
 public:
  BatchScope(platform::RunState& run, TProgressForm& progress)
      : progress_(progress),
        batch_(run, [&screen = progress.screen()] { screen.WaitingForDisk(); }) {
    run_before_ = progress_.SetRunOfCopies(&run);
  }
  ~BatchScope() override { progress_.SetRunOfCopies(run_before_); }
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;
  void Finish() override { batch_.Finish(); }

 private:
  // While the batch runs, the progress window's cancel question first puts its waiting files
  // in place; after it, the window's run is the one before.
  TProgressForm& progress_;
  platform::ReplacementBatch batch_;
  platform::RunState* run_before_ = nullptr;
};

}  // namespace

std::unique_ptr<TableScope> RealInstallation::OpenTableScope() {
  return std::make_unique<BatchScope>(run_, progress_);
}

bool RealInstallation::FileExists(std::string_view path) {
  return platform::FileExists(run_, path);
}

bool RealInstallation::DirectoryExists(std::string_view path) {
  return platform::DirectoryExists(run_, path);
}

std::optional<std::string> RealInstallation::ReadKey(std::string_view path,
                                                     std::string_view section,
                                                     std::string_view key) {
  return platform::IniFile(run_, std::string(path)).Lookup(section, key);
}

std::string RealInstallation::CurrentDirectory() { return platform::CurrentDirectory(run_); }

platform::Result RealInstallation::ChangeDirectory(std::string_view dir) {
  return platform::Result::Of(platform::ChangeDirectory(run_, dir));
}

platform::Result RealInstallation::Apply(const Change& change) {
  using Kind = Change::Kind;
  using platform::Result;
  switch (change.kind) {
    case Kind::MakeFolder:
      return Result::Of(platform::CreateDirectories(run_, change.path));
    case Kind::PlaceFile:
      return cpyfile(run_, progress_, change.source, change.path) ? Result() : Result::Failed(0);
    case Kind::DeleteFile:
      return Result::Of(platform::DeleteFile(run_, change.path));
    case Kind::RenameFile:
      return Result::Of(platform::RenameFile(run_, change.source, change.path));
    case Kind::CopyFile:
      // It fails only where there is nothing to copy or the name is taken, and tells no errno.
      return platform::CopyFileIfAbsent(run_, change.source, change.path) ? Result()
                                                                          : Result::Failed(0);
    case Kind::WriteKey:
      platform::IniFile(run_, change.path).WriteString(change.section, change.key, change.value);
      return Result();
    case Kind::AppendLine:
      platform::AppendLine(run_, change.path, platform::Utf8ToCp1252(change.value));
      return Result();
    case Kind::StartProgram: {
      const platform::StartResult result = platform::StartProgram(run_, change.path, change.args);
      progress_.screen().ProgramStarted({change.path, change.args, change.cwd, result.started});
      return result.started ? Result() : Result::Failed(result.error);
    }
  }
  return Result::Failed(EINVAL);
}

}  // namespace setup::copy
