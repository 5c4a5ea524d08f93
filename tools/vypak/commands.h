// The subcommands, one file each.  Each returns the process's exit status
// and has printed its results on stdout and any diagnostic on stderr.
#pragma once

#include <string>
#include <vector>

namespace vypak::cli {

// The text field in which `pack` records the raw file's SHA-256, and which
// `verify` checks, unless another name is given.
inline constexpr const char* kDigestField = "sha256";

struct PackOptions {
  std::string source;
  std::string package;
  std::vector<std::string> texts;       // NAME=VALUE
  std::vector<std::string> fields;      // NAME:TYPE=HEX
  std::vector<std::string> fieldFiles;  // NAME:TYPE=PATH
  bool force = false;
  std::string digestField = kDigestField;
  bool noDigest = false;
  bool quiet = false;                   // no progress bar
};

struct InfoOptions {
  std::vector<std::string> packages;
  bool json = false;
};

struct GetOptions {
  std::string package;
  std::string name;
  std::string type;    // empty: the field's own type
  std::string output;  // empty or "-": stdout
  bool force = false;  // replace an existing output
};

struct SetOptions {
  std::string package;
  std::string name;
  std::vector<std::string> text, hex, file;  // exactly one of them holds one value
  std::string type;                          // empty: see RunSet
};

struct RestoreOptions {
  std::string package;
  std::string destination;
  bool force = false;  // also: write binary data to a terminal
  bool salvage = false;
  bool quiet = false;
};

struct CheckOptions {
  std::vector<std::string> paths;
  bool recursive = false;
};

struct ListOptions {
  std::vector<std::string> paths;
  bool recursive = false;
  std::vector<std::string> fields;  // extra columns
  std::vector<std::string> where;   // NAME=VALUE, all must hold
  bool json = false;
};

struct VerifyOptions {
  std::vector<std::string> packages;
  std::string digestField = kDigestField;
  bool json = false;
  bool quiet = false;
};

int RunPack(const PackOptions& options);
int RunInfo(const InfoOptions& options);
int RunGet(const GetOptions& options);
int RunSet(const SetOptions& options);
int RunRestore(const RestoreOptions& options);
int RunCheck(const CheckOptions& options);
int RunList(const ListOptions& options);
int RunVerify(const VerifyOptions& options);

}  // namespace vypak::cli
