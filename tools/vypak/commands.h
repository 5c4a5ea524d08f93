// The subcommands, one file each.  Each returns the process's exit status
// and has printed its results on stdout and any diagnostic on stderr.
#pragma once

#include <string>
#include <vector>

namespace vypak::cli {

struct PackOptions {
  std::string source;
  std::string package;
  std::vector<std::string> texts;       // NAME=VALUE
  std::vector<std::string> fields;      // NAME:TYPE=HEX
  std::vector<std::string> fieldFiles;  // NAME:TYPE=PATH
  bool force = false;
};

struct InfoOptions {
  std::string package;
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
  bool force = false;
  bool salvage = false;
};

struct CheckOptions {
  std::vector<std::string> paths;
  bool recursive = false;
};

int RunPack(const PackOptions& options);
int RunInfo(const InfoOptions& options);
int RunGet(const GetOptions& options);
int RunSet(const SetOptions& options);
int RunRestore(const RestoreOptions& options);
int RunCheck(const CheckOptions& options);

}  // namespace vypak::cli
