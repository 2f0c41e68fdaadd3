// Core files in tests that show a program leaves none while it holds a secret.
#pragma once

#include <fstream>
#include <string>

// Why this machine's cores do not land in the working folder, where a test can look for them
// (a core pattern that pipes them to a program or names another folder); empty when they do.
inline std::string Cores_Elsewhere() {
  std::ifstream patternFile("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(patternFile, pattern);
  if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
    return "cores do not go to the working folder here: " + pattern;
  return "";
}
