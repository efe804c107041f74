// The two ways the installer reports a failure. What stops the run is thrown as IoError, with
// the errno and the path it was about. What the caller decides on (ask the user, go on, or stop
// after all) is returned as a Result, with the errno of why not. The installer catches IoError
// where the copy table is opened and read and where a copy opens its files; anywhere else it
// reaches the boundary of the OK handler, which shows it as the default error report.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>

namespace setup::platform {

class IoError : public std::runtime_error {
 public:
  // `code` is the errno value of the failed operation; `path` names the file it was about.
  // what() is "<path>: <the system's text for code>".
  IoError(int code, const std::string& path);
  // As above, with `message` as what(): a German text for the user that says more than the
  // system's text would.
  IoError(int code, const std::string& path, const std::string& message);

  int code() const { return code_; }
  const std::string& path() const { return path_; }

 private:
  int code_;
  std::string path_;
};

// What an operation whose failure its caller decides on returns: that it succeeded, or that
// it failed and the errno that tells why. The reason is part of the value, so nothing called
// between the failure and the decision (a wrapper's own records, a message shown) can change
// it, as it changes errno.
class Result {
 public:
  // Succeeded.
  Result() = default;
  // Failed; `error` is the errno that tells why, or 0 when none does (a copy whose source
  // changed while it was read).
  static Result Failed(int error) {
    Result result;
    result.failed_ = true;
    result.error_ = error;
    return result;
  }
  // The result of a call that has just returned true, or false with errno set.
  static Result Of(bool succeeded) { return succeeded ? Result() : Failed(errno); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // The errno of the failure; 0 when it succeeded or no errno tells why it failed.
  int error() const { return error_; }

 private:
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace setup::platform
