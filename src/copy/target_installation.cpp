#include "copy/target_installation.h"

#include "platform/ini_file.h"

namespace setup::copy {

platform::Result TargetInstallation::MakeFolder(std::string path) {
  Change change;
  change.kind = Change::Kind::MakeFolder;
  change.path = std::move(path);
  return Apply(change);
}

platform::Result TargetInstallation::PlaceFile(std::string source, std::string target) {
  Change change;
  change.kind = Change::Kind::PlaceFile;
  change.source = std::move(source);
  change.path = std::move(target);
  return Apply(change);
}

platform::Result TargetInstallation::DeleteFile(std::string path) {
  Change change;
  change.kind = Change::Kind::DeleteFile;
  change.path = std::move(path);
  return Apply(change);
}

platform::Result TargetInstallation::RenameFile(std::string from, std::string to) {
  Change change;
  change.kind = Change::Kind::RenameFile;
  change.source = std::move(from);
  change.path = std::move(to);
  return Apply(change);
}

platform::Result TargetInstallation::CopyFileIfAbsent(std::string from, std::string to) {
  Change change;
  change.kind = Change::Kind::CopyFile;
  change.source = std::move(from);
  change.path = std::move(to);
  return Apply(change);
}

void TargetInstallation::WriteKey(std::string path, std::string section, std::string key,
                                  std::string value) {
  Change change;
  change.kind = Change::Kind::WriteKey;
  // Has to come before the moves below, which would leave ReadKey with emptied names. It also has
  // to precede Apply, after which the old value could no longer be read.
  change.old_value = ReadKey(path, section, key);
  change.path = std::move(path);
  change.section = std::move(section);
  change.key = std::move(key);
  change.value = std::move(value);
  Apply(change);
}

void TargetInstallation::AppendLine(std::string path, std::string line) {
  Change change;
  change.kind = Change::Kind::AppendLine;
  change.path = std::move(path);
  change.value = std::move(line);
  // The result is dropped because a failed write is reported by an exception, not by false.
  Apply(change);
}

platform::Result TargetInstallation::StartProgram(std::string program,
                                                  std::vector<std::string> args) {
  Change change;
  change.kind = Change::Kind::StartProgram;
  change.path = std::move(program);
  change.args = std::move(args);
  change.cwd = CurrentDirectory();
  return Apply(change);
}

std::string InstallationIni::ReadString(std::string_view section, std::string_view key,
                                        std::string_view default_value) const {
  // The default stands in only for a missing value; a key that is present but empty gives an empty
  // string.
  return installation_.ReadKey(path_, section, key).value_or(std::string(default_value));
}

std::int32_t InstallationIni::ReadInteger(std::string_view section, std::string_view key,
                                          std::int32_t default_value) const {
  // A missing key is passed on as empty text, so `default_value` is applied in one place, whenever
  // the parser yields no number.
  return platform::ParseIniInteger(ReadString(section, key, "")).value_or(default_value);
}

void InstallationIni::WriteString(std::string_view section, std::string_view key,
                                  std::string_view value) {
  installation_.WriteKey(path_, std::string(section), std::string(key), std::string(value));
}

}  // namespace setup::copy
