// SHA-256 (FIPS 180-4), for the fingerprints a backup keeps of what an installation held and of
// what an update wrote.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace setup::backup {

// The compression function over `blocks` blocks of 64 bytes. Sha256 uses the processor's SHA
// instructions where it has them; both forms are here so that tests can compare them.
namespace sha256_detail {
void CompressPortable(std::uint32_t state[8], const unsigned char* data, std::size_t blocks);
// Returns false, doing nothing, when the processor lacks the instructions.
bool CompressWithShaInstructions(std::uint32_t state[8], const unsigned char* data,
                                 std::size_t blocks);
}  // namespace sha256_detail

class Sha256 {
 public:
  Sha256();

  // Adds `bytes` to the message; may be called any number of times.
  void Update(std::string_view bytes);

  // The digest of everything added, as 64 lower-case hexadecimal digits. The object must not
  // be updated afterwards.
  std::string HexDigest();

 private:
  void Compress(const unsigned char* data, std::size_t blocks);

  std::array<std::uint32_t, 8> state_;
  unsigned char buffer_[64];
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes added so far
};

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

// The digest of the whole file at `path`, read in large chunks; nothing when it cannot be
// opened or read (errno then tells why).
std::optional<std::string> Sha256OfFile(const std::string& path);

}  // namespace setup::backup
