/*
 * Fills the texts of findings with their details and formats findings for printing, one line each
 * as long as names have gone through Visible.
 */
#include "table/check_finding.h"

#include <algorithm>

namespace setup::table {

std::string FillIn(std::string_view text, const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The length is checked before the digit is read, so a "%" at the end is copied as text.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const std::size_t index = static_cast<std::size_t>(text[i + 1] - '1');
      if (index < args.size()) {
        // The argument is not scanned again: a file name containing "%2" stays as it is.
        out += args[index];
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string Visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += '^';
      // Flipping bit 0x40 turns 0x0A into "J" and 0x7F into "?".
      out += static_cast<char>(byte ^ 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view SeverityName(Severity severity) {
  return severity == Severity::Error ? "error" : "warning";
}

std::string FindingLine(const Finding& finding) {
  return finding.file + ":" + std::to_string(finding.line) + ": " +
         std::string(SeverityName(finding.severity)) + ": " + finding.text;
}

bool HasErrors(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.severity == Severity::Error; });
}

}  // namespace setup::table
