#include "backup/sha256.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace setup::backup {
namespace {

// Bytes 0, 7, 14, ... modulo 251: a message without repeating blocks.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // Byte 36 is 252 % 251 = 1. As 251 is prime, the values repeat only after 251 bytes, which is
  // out of step with the 64-byte block.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
  return bytes;
}

TEST(Sha256, MatchesKnownDigests) {
  static const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      // FIPS 180-4 examples.
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Lengths around the padding's edges: the length field fits the last block or needs
      // another one.
      {Pattern(55), "8af594de0e003fdee5c8bb088216c824349b4137070f559574f4a4bddd27b714"},
      {Pattern(56), "db81bc2bfd43620591df192139062da77d4c376f1888ea3d2190bd07c8d901f9"},
      {Pattern(63), "bd535b38bf0d0d1a09d370b7e34b2696cea3767801a45d5611a4aaa6954e8527"},
      {Pattern(64), "292be91abe8c0909fe3d26575af5755eee74d23816dc68c3ba41765136967654"},
      {Pattern(65), "ba65aedf7884642499a59ae124894611d986cf429e69f569488048af3a99e25a"},
      {Pattern(119), "d367ab298e74477421127b0b448667c37c006c636f5738f081c39388756e5fad"},
      {Pattern(120), "be7beb9c82089eb08da8fe6eb30c13b9d56869014e228a8c3eb0fdfe832efab2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256Hex(c.message), c.digest) << "length " << c.message.size();
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  const std::string message = Pattern(200);
  const std::string whole = Sha256Hex(message);
  for (std::size_t first = 0; first <= message.size(); ++first) {
    for (const std::size_t second : {std::size_t{1}, std::size_t{63}, std::size_t{64}}) {
      // HexDigest ends a message, so each split needs a fresh object.
      Sha256 hash;
      hash.Update(message.substr(0, first));
      // substr clips the last piece: with first 0 and second 64, the 200 bytes go in as 64, 64, 64
      // and 8.
      for (std::size_t at = first; at < message.size(); at += second) {
        hash.Update(message.substr(at, second));
      }
      EXPECT_EQ(hash.HexDigest(), whole) << "first piece " << first << ", then " << second;
    }
  }
}

TEST(Sha256, OfAFileIsTheDigestOfItsBytes) {
  testing::TempDir dir;
  const std::string bytes = Pattern(3 * 1024 * 1024 + 17);  // several read chunks
  dir.Write("big", bytes);
  EXPECT_EQ(Sha256OfFile(platform::PosixEnvironment(), dir.Path("big")), Sha256Hex(bytes));
  EXPECT_EQ(Sha256OfFile(platform::PosixEnvironment(), dir.Path("missing")), std::nullopt);
}

}  // namespace
}  // namespace setup::backup
