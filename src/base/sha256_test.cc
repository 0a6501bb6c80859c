/*
 * Checks the hash against fixed digests, first for well-known messages and then for generated
 * bytes of chosen lengths. The generated inputs are hashed twice, once in a single call and once
 * through a sequence of update calls, so an error in carrying a partial block shows up as a
 * difference between the two paths.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace hook {
namespace {

// The empty string is hashed from padding alone. The third message has 56 bytes, the shortest
// length whose padding needs a second block. A million bytes are exactly 15625 blocks, so there
// the padding forms a block of its own.
TEST(Sha256, MatchesPublishedExamples) {
  EXPECT_EQ(sha256_hex("").view(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc").view(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq").view(),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')).view(),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// xorshift64: the same bytes the reference table below was computed from
// with an independent SHA-256 implementation.
std::string pseudo_random_bytes(std::uint64_t seed, std::size_t count) {
  std::string bytes(count, '\0');
  for (char& byte : bytes) {
    // The seed must not be zero, since these steps would then yield zero for good. Bits shifted
    // out at the top are dropped by the unsigned type, and the order of the three shifts fixes the
    // sequence, so changing it would invalidate the digests in the table.
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    byte = static_cast<char>(seed & 0xFF);
  }
  return bytes;
}

// One expected result: length and seed recreate the input, so the bytes themselves need not be
// stored. A change to either requires a new digest.
struct Reference {
  std::size_t length;
  std::uint64_t seed;
  const char* digest;
};

// Lengths around the 55/56/64-byte padding boundaries and several blocks.
constexpr Reference kReferences[] = {
    {1, 0x9e3779b97f4a7c14ULL, "45f83d17e10b34fca01eb8f4454dac34a777d9404a464e732cf4abf2c0da94c4"},
    {3, 0x9e3779b97f4a7c17ULL, "797c7941a6f84ad49955680a8ffabb2c6eb7dce1f42c64dfd1c18c5d8cf2e840"},
    {31, 0x9e3779b97f4a7c16ULL, "4759dac3d6035cba069502d8968d3c3a38f0594c82433387561714e19d11a5c6"},
    {55, 0x9e3779b97f4a7c11ULL, "690181daac5413d0792c184fdee003b63131495331ec3b287d17feb7aa8baf11"},
    {56, 0x9e3779b97f4a7c10ULL, "df0f53ee36e8c31950f4ff61d17745a33509304e4eee9d61c23cfa46deed56fd"},
    {57, 0x9e3779b97f4a7c13ULL, "423699b5285c769e4c5050a0dda6708c3d528fbe1a680d65f6173e0e9b3de1ec"},
    {63, 0x9e3779b97f4a7c12ULL, "8fda1dcdb47a727f25b107964778647a95b094e3fb66bf710527ef584847de7a"},
    {64, 0x9e3779b97f4a7c1dULL, "1609204e545408e5997b05174082c85823b2728b202b21530bab64fb58e5a571"},
    {65, 0x9e3779b97f4a7c1cULL, "28049d0aa524df732cd8864003a140a8b7451d0e88b239f8b845772619143149"},
    {100, 0x9e3779b97f4a7c1fULL, "26c9abc458c2f39469cef036bd6516efe30317b89185108763b4743a61fec0c5"},
    {119, 0x9e3779b97f4a7c1eULL, "c5ca398fcb3e17b389e6d3abfb00aa6c81e355cd40820a1512dccae1f41025d4"},
    {120, 0x9e3779b97f4a7c19ULL, "c69e12b9a8a381a82da0eef07dfe3c0e781a364cd71d9b53b6aa1798c8a0a019"},
    {127, 0x9e3779b97f4a7c18ULL, "b20d121161b9c4aeef4f78487dd1ae7501219b650c4e55c125cbdf86c963df74"},
    {128, 0x9e3779b97f4a7c1bULL, "9be7a5f97d7b9ca6ce75c4c81aa9f08932374c1c1d3c8c1346bd7a6766f7516c"},
    {129, 0x9e3779b97f4a7c1aULL, "7adb2c5fd8d01d2d43fe98d52be07968a3cfeec6d9ab3d26d6813925ae6d928d"},
    {191, 0x9e3779b97f4a7c05ULL, "ee863be43606b1698ae74446f25230552f01872d0f41485d5ba984954ce5f812"},
    {447, 0x9e3779b97f4a7c04ULL, "884f7e1a1595daa3d0f50d8c1d9b123909739c3aa938a4a698b35209e0f1b2ed"},
    {1000, 0x9e3779b97f4a7c07ULL, "8dd978f996925f9942be96951306c4da01e1f520a6106f8747023ebbfa0c1aa0"},
    {4095, 0x9e3779b97f4a7c06ULL, "b8137034ebab0d5be1a659fd177407ae5bd1002fbf802bc82a80e2a97e0373a5"},
    {65537, 0x9e3779b97f4a7c01ULL, "13ec810fedc7b8e088e632f6f61fdf7e0a56d8afc10502e62b30b30608dcc3ea"},
};

TEST(Sha256, AgreesWithIndependentImplementationWholeAndInPieces) {
  for (const Reference& ref : kReferences) {
    // Names the length in a failure message, as all rows share the same assertions.
    SCOPED_TRACE(ref.length);
    const std::string bytes = pseudo_random_bytes(ref.seed, ref.length);
    // The view is compared with the C string by content, not by address.
    EXPECT_EQ(sha256_hex(bytes).view(), ref.digest);

    // Fed in uneven pieces, crossing block boundaries at varying offsets.
    Sha256 hash;
    // A view into bytes, which stays alive and unchanged while the pieces are cut from it.
    std::string_view rest = bytes;
    // Piece sizes run 1, 4, 13, 40, 20, 61, 83 and so on, always between 1 and 101, so the loop
    // advances every time. The first four leave 58 bytes held; the fifth completes the block with
    // 6 and leaves 14.
    for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 % 101 + 1) {
      // The last piece is cut to what remains.
      const std::size_t take = std::min(piece, rest.size());
      hash.update(rest.substr(0, take));
      rest.remove_prefix(take);
    }
    const std::array<std::uint8_t, 32> digest = hash.finish();
    std::string hex;
    for (std::uint8_t byte : digest) {
      // High half first, as in sha256_hex, but written out here so that finish is checked without
      // that function.
      hex.push_back("0123456789abcdef"[byte >> 4]);
      hex.push_back("0123456789abcdef"[byte & 0xF]);
    }
    EXPECT_EQ(hex, ref.digest);
  }
}

}  // namespace
}  // namespace hook
