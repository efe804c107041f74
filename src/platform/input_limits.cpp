#include "platform/input_limits.h"

#include <cerrno>

namespace setup::platform {

std::string LimitText(std::size_t bytes) {
  // The larger unit is tried first, as every multiple of a MiB is one of a KiB too. Nothing is
  // rounded: 65,536 gives "64 KiB", but 1,536 stays "1536 Bytes".
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " Bytes";
}

InputTooLarge::InputTooLarge(const std::string& path, long line, const std::string& text)
    : IoError(EFBIG, path, text), line_(line) {}

InputTooLarge InputTooLarge::File(const std::string& path, std::size_t limit) {
  return InputTooLarge(
      path, 0, path + ": Die Datei ist größer als " + LimitText(limit) + " und wird nicht gelesen");
}

InputTooLarge InputTooLarge::Line(const std::string& path, long line, std::size_t limit) {
  return InputTooLarge(path, line,
                       path + ": Zeile " + std::to_string(line) + " ist länger als " +
                           LimitText(limit) + " und wird nicht gelesen");
}

// Here the limit counts entries, not bytes, so it is printed as a plain number without LimitText.
InputTooLarge InputTooLarge::Entries(const std::string& path, long line, std::size_t limit) {
  return InputTooLarge(path, line,
                       path + ": Zeile " + std::to_string(line) + ": mehr als " +
                           std::to_string(limit) + " Einträge werden nicht gelesen");
}

InputTooLarge InputTooLarge::BackupFull(const std::string& path, std::size_t limit,
                                        const std::string& things) {
  return InputTooLarge(path, 0,
                       path + ": die Sicherung kann nicht mehr als " + std::to_string(limit) + " " +
                           things +
                           " aufnehmen, die ein Zurücksetzen noch liest; das Update wird vor "
                           "dieser Änderung angehalten");
}

}  // namespace setup::platform
