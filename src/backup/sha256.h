// SHA-256 for the fingerprints a backup keeps of what an installation held and of what an
// update wrote. The hash itself is nettle's.
#pragma once

#include <nettle/sha2.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace setup::backup {

class Sha256 {
 public:
  Sha256();

  // Adds `bytes` to the message; may be called any number of times.
  void Update(std::string_view bytes);

  // The digest of everything added, as 64 lower-case hexadecimal digits. The object must not
  // be updated afterwards.
  std::string HexDigest();

 private:
  sha256_ctx context_;
};

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

// The digest of the whole file at `path`, read in large chunks; nothing when it cannot be
// opened or read (errno then tells why).
std::optional<std::string> Sha256OfFile(platform::Env& env, const std::string& path);

}  // namespace setup::backup
