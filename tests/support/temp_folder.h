// A temporary folder that a test works in: created fresh, made the working folder, removed
// with everything in it at the end, and the previous working folder restored.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct TempFolder {
  std::filesystem::path Path;
  std::filesystem::path Previous;

  explicit TempFolder(bool enter = true) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrivon-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    Path = pattern;
    Previous = std::filesystem::current_path();
    if (enter) std::filesystem::current_path(Path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::current_path(Previous, ec);
    std::filesystem::remove_all(Path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string File(const std::string& name) const { return (Path / name).string(); }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path / name, std::ios::binary) << bytes;
  }
  // Whole content of a file; "<missing>" when it does not exist.
  std::string Read(const std::string& name) const {
    std::ifstream f(Path / name, std::ios::binary);
    if (!f) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
};
