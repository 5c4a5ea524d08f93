// Helpers shared by the test programs: fresh temporary folders, whole-file
// reads and writes, hex fixtures, and package bytes built by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vypak::test {

using Bytes = std::vector<uint8_t>;

// A new, empty folder, removed with everything in it at the end of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of `name` inside the folder, as the library takes it.
  std::string Path(std::string_view name) const;
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);

Bytes FromHex(std::string_view hex);
// A golden package from tests/fixtures/NAME.hex, in stored form.
Bytes Fixture(std::string_view name);

Bytes Complemented(Bytes bytes);
// Plain bytes of a header and of a field entry; complement them to store.
Bytes PlainHeader(uint32_t rawSize, uint32_t fieldCount, uint32_t magic = 0x56594649,
                  uint32_t version = 1);
Bytes PlainField(std::string_view name, const Bytes& value, int32_t type);
Bytes Text(std::string_view text);
Bytes Pattern(size_t size, uint32_t seed = 1);

Bytes operator+(Bytes a, const Bytes& b);

}  // namespace vypak::test

#include <functional>

namespace vypak::test {

enum class Denial {
  kAll,    // the file can be neither read nor written
  kWrite,  // the file can be read but not written
};

// Runs `call` while `path` is really denied to it by the system.  On POSIX
// the file's mode allows nothing (or only reading) and, since root ignores
// modes, the call runs in a child process as an unprivileged user.  On
// Windows another handle holds the file sharing nothing, or sharing only
// reading.  Returns what `call` returned (0 to 255).
int CallDenied(const std::string& path, Denial denial, const std::function<int()>& call);

}  // namespace vypak::test
