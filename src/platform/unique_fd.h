// Owns a descriptor of the environment (env.h) and closes it there when it goes out of scope.
#pragma once

#include <utility>

#include "platform/env.h"

namespace setup::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  // The descriptor `fd` of `env`, closed there.
  UniqueFd(Env& env, int fd) : env_(&env), fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : env_(other.env_), fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      env_ = other.env_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes the descriptor. Returns true iff there was none or close() succeeded; a failed
  // close of a written file means its data may not have reached the disk.
  bool Close() {
    if (fd_ < 0) return true;
    return env_->Close(std::exchange(fd_, -1)) == 0;
  }

 private:
  void Reset() { Close(); }

  Env* env_ = nullptr;
  int fd_ = -1;
};

}  // namespace setup::platform
