// What a check of an update medium reports: findings tied to a line of one of its files, and
// the rows that give each kind of finding its severity and text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace setup::table {

enum class Severity {
  Error,    // the update would stop or go wrong here
  Warning,  // the update runs, but probably not as the medium's author meant
};

struct Finding {
  std::string file;  // as shown to the author, e.g. "Update.tab" or "disk2/Update.tab"
  int line = 0;      // 1-based physical line; 0 for the file as a whole
  Severity severity = Severity::Error;
  std::string text;  // German, one line

  bool operator==(const Finding&) const = default;
};

// One rule of a check: its severity and its text, in which "%1" to "%9" stand for the
// details of a finding.
template <typename Rule>
struct CheckRule {
  Rule rule;
  Severity severity;
  std::string_view text;
};

// `text` with each "%N" replaced by args[N-1]; a "%N" without an argument stays as it is.
std::string FillIn(std::string_view text, const std::vector<std::string>& args);

// `text` with each control character (below 0x20, and 0x7F) shown in caret notation ("^J" for
// a line feed), so that a name read from a file keeps a finding on one line.
std::string Visible(std::string_view text);

// The finding of `rule`, which must have a row in `rules`, at `file`:`line`.
template <typename Rule, std::size_t N>
Finding MakeFinding(const CheckRule<Rule> (&rules)[N], Rule rule, std::string file, int line,
                    const std::vector<std::string>& args = {}) {
  for (const CheckRule<Rule>& row : rules) {
    if (row.rule == rule) return {std::move(file), line, row.severity, FillIn(row.text, args)};
  }
  return {std::move(file), line, Severity::Error, "?"};
}

// "error" or "warning", as findings are printed.
std::string_view SeverityName(Severity severity);

// The finding in the form compilers use: "FILE:LINE: SEVERITY: TEXT".
std::string FindingLine(const Finding& finding);

// True iff at least one finding is an error.
bool HasErrors(const std::vector<Finding>& findings);

}  // namespace setup::table
