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
  explicit BatchScope(Screen& screen)
      : batch_(run_.get(), [&screen] { screen.WaitingForDisk(); }) {}
  void Finish() override { batch_.Finish(); }

 private:
  // The run the table belongs to (TForm1::RunMode's), or, for a table run on its own, one of
  // the table's.
  platform::JoinedRun run_;
  platform::ReplacementBatch batch_;
};

}  // namespace

std::unique_ptr<TableScope> RealInstallation::OpenTableScope() {
  return std::make_unique<BatchScope>(progress_.screen());
}

bool RealInstallation::FileExists(std::string_view path) { return platform::FileExists(path); }

bool RealInstallation::DirectoryExists(std::string_view path) {
  return platform::DirectoryExists(path);
}

std::optional<std::string> RealInstallation::ReadKey(std::string_view path,
                                                     std::string_view section,
                                                     std::string_view key) {
  return platform::IniFile(std::string(path)).Lookup(section, key);
}

std::string RealInstallation::CurrentDirectory() { return platform::CurrentDirectory(); }

platform::Result RealInstallation::ChangeDirectory(std::string_view dir) {
  return platform::Result::Of(platform::ChangeDirectory(dir));
}

platform::Result RealInstallation::Apply(const Change& change) {
  using Kind = Change::Kind;
  using platform::Result;
  switch (change.kind) {
    case Kind::MakeFolder:
      return Result::Of(platform::CreateDirectories(change.path));
    case Kind::PlaceFile:
      return cpyfile(progress_, change.source, change.path) ? Result() : Result::Failed(0);
    case Kind::DeleteFile:
      return Result::Of(platform::DeleteFile(change.path));
    case Kind::RenameFile:
      return Result::Of(platform::RenameFile(change.source, change.path));
    case Kind::CopyFile:
      // It fails only where there is nothing to copy or the name is taken, and tells no errno.
      return platform::CopyFileIfAbsent(change.source, change.path) ? Result() : Result::Failed(0);
    case Kind::WriteKey:
      platform::IniFile(change.path).WriteString(change.section, change.key, change.value);
      return Result();
    case Kind::AppendLine:
      platform::AppendLine(change.path, platform::Utf8ToCp1252(change.value));
      return Result();
    case Kind::StartProgram: {
      const platform::StartResult result = platform::StartProgram(change.path, change.args);
      progress_.screen().ProgramStarted({change.path, change.args, change.cwd, result.started});
      return result.started ? Result() : Result::Failed(result.error);
    }
  }
  return Result::Failed(EINVAL);
}

}  // namespace setup::copy
