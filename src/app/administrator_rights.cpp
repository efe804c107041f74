#include "app/administrator_rights.h"

#include <fcntl.h>
#include <unistd.h>  // W_OK and X_OK only

#include <cerrno>

#include "platform/env.h"

namespace setup::app {
namespace {

// `word` as one word of a POSIX shell: unchanged where that is safe, else in single quotes.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_-./=:,+@%") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: a'b becomes 'a'\''b'. An empty word becomes '', so it still counts as an
  // argument.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::optional<std::string> FolderNeedingAdministrator(platform::Env& env,
                                                      const std::string& target_dir) {
  if (env.EffectiveUser() == 0) return std::nullopt;
  if (env.Access(AT_FDCWD, target_dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return std::nullopt;
  if (errno != EACCES && errno != EPERM) return std::nullopt;
  return target_dir;
}

std::string NeedsAdministratorMessage(const std::string& folder, const std::string& program,
                                      const std::vector<std::string>& args) {
  std::string command = ShellWord(program);
  for (const std::string& arg : args) command += " " + ShellWord(arg);
  return "Die Installation " + folder +
         " kann nur der Administrator ändern: dieser Benutzer darf darin nichts schreiben. Es "
         "wurde nichts geändert.\nBitte als Administrator starten, zum Beispiel mit\n  sudo " +
         command + "\noder\n  pkexec " + command + "\n";
}

}  // namespace setup::app
