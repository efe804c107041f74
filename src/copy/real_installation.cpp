#include "copy/real_installation.h"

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

bool RealInstallation::ChangeDirectory(std::string_view dir) {
  return platform::ChangeDirectory(dir);
}

bool RealInstallation::Apply(const Change& change) {
  using Kind = Change::Kind;
  switch (change.kind) {
    case Kind::MakeFolder:
      return platform::CreateDirectories(change.path);
    case Kind::PlaceFile:
      return cpyfile(progress_, change.source, change.path);
    case Kind::DeleteFile:
      return platform::DeleteFile(change.path);
    case Kind::RenameFile:
      return platform::RenameFile(change.source, change.path);
    case Kind::CopyFile:
      return platform::CopyFileIfAbsent(change.source, change.path);
    case Kind::WriteKey:
      platform::IniFile(change.path).WriteString(change.section, change.key, change.value);
      return true;
    case Kind::AppendLine:
      platform::AppendLine(change.path, platform::Utf8ToCp1252(change.value));
      return true;
    case Kind::StartProgram: {
      const platform::StartResult result = platform::StartProgram(change.path, change.args);
      progress_.screen().ProgramStarted({change.path, change.args, change.cwd, result.started});
      return result.started;
    }
  }
  return false;
}

}  // namespace setup::copy
