#include "backup/sha256.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "platform/env.h"
#include "platform/unique_fd.h"

namespace setup::backup {

Sha256::Sha256() { sha256_init(&context_); }

void Sha256::Update(std::string_view bytes) {
  sha256_update(&context_, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

std::string Sha256::HexDigest() {
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context_, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof digest);
  for (const std::uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xf];
  }
  return hex;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.HexDigest();
}

std::optional<std::string> Sha256OfFile(platform::Env& env, const std::string& path) {
  platform::UniqueFd fd(env, env.Open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  Sha256 hash;
  // One buffer for every file: the backup hashes many small files, and a fresh large buffer
  // for each would cost more than reading it.
  thread_local std::vector<char> chunk(256 * 1024);
  for (;;) {
    const ssize_t n = env.Read(fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hash.Update(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    // A regular file reads short only at its end: a small file costs one read.
    if (static_cast<std::size_t>(n) < chunk.size()) break;
  }
  return hash.HexDigest();
}

}  // namespace setup::backup
