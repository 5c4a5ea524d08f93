// SHA-256 through the platform's implementation: the standard test vectors,
// fed whole and in pieces of every awkward size, and the stored hex form.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "text/digest.h"

namespace vypak::cli {
namespace {

// The message is a std::string rather than a C string because one of them holds zero bytes; the
// digest is lowercase hex, as DigestHex writes it.
struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

// Built on the first call and then shared. Other tests take entries 0 and 1 by position, so the
// empty message and "abc" must stay first.
const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> vectors = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"bytes 0 to 255",
       [] {
         std::string s;
         for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
         return s;
       }(),
       "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880"},
  };
  return vectors;
}

// The last piece may be shorter: 256 bytes in pieces of 63 give four full ones and one of 4. An
// empty message makes no Update call, and a piece of 0 would loop forever.
std::string Digest(const std::string& message, size_t piece) {
  Sha256 hash;
  for (size_t at = 0; at < message.size(); at += piece) {
    hash.Update(message.data() + at, std::min(piece, message.size() - at));
  }
  return DigestHex(hash.Finish());
}

TEST(Sha256, KnownVectorsInPiecesOfAnySize) {
  for (const Vector& v : Vectors()) {
    // SHA-256 works on 64-byte blocks, so 63, 64 and 65 end just before, on and just past a
    // block's edge; the last size exceeds every message and feeds it whole.
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65},
                               size_t{32767}, size_t{1} << 24}) {
      EXPECT_EQ(Digest(v.message, piece), v.digest) << v.name << ", pieces of " << piece;
    }
  }
}

TEST(Sha256, ZeroLengthUpdatesChangeNothing) {
  Sha256 hash;
  hash.Update(nullptr, 0);
  hash.Update("ab", 2);
  hash.Update("", 0);
  hash.Update("c", 1);
  EXPECT_EQ(DigestHex(hash.Finish()), Vectors()[1].digest);
}

TEST(Sha256, HashesAreIndependent) {
  Sha256 first, second;
  first.Update("abc", 3);
  // Finished while the first hash still holds unfinished input, so state shared between them would
  // spoil a digest.
  second.Update("", 0);
  EXPECT_EQ(DigestHex(second.Finish()), Vectors()[0].digest);
  EXPECT_EQ(DigestHex(first.Finish()), Vectors()[1].digest);
}

TEST(Sha256, StoredHexForm) {
  const std::string abc = Vectors()[1].digest;
  std::string upper = abc;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // The "g" and space cases keep the length at 64, so only the character can be the reason for
  // refusal.
  const Case cases[] = {
      {"lowercase", abc, true},
      {"uppercase", upper, true},
      {"one digit short", abc.substr(1), false},
      {"one digit long", abc + "0", false},
      {"not a hex digit", "g" + abc.substr(1), false},
      {"space", " " + abc.substr(1), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    const auto digest = ParseDigestHex(c.text);
    // Stops here on a mismatch, before an empty result could be dereferenced below.
    ASSERT_EQ(digest.has_value(), c.valid) << c.name;
    if (c.valid) EXPECT_EQ(DigestHex(*digest), abc) << c.name;
  }
}

}  // namespace
}  // namespace vypak::cli
