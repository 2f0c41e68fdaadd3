/*
 * Turns the paths callers pass into host paths. A drive-letter path is rebuilt under the folder
 * named by the drive-map environment variable, with "." and ".." folded so the result stays under
 * that drive's folder. Any other path is passed on unchanged. The wide overload and the
 * PathFileExists calls convert to UTF-8 and build on the narrow resolver.
 */
#include "win32/win_path.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "win32/win_error.h"
#include "win32/win_text.h"

namespace {

bool Is_Drive_Path(const char* path) {
  // Reading path[1] stays in bounds: the caller has ruled out an empty path, and a letter in
  // path[0] means path[1] is at least the NUL.
  return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

}  // namespace

bool Resolve_Path(const char* path, std::string* host) {
  if (path == nullptr || *path == '\0') return false;
  if (!Is_Drive_Path(path)) {
    *host = path;
    return true;
  }
  const char* map = std::getenv("KESTRIVON_DRIVES");
  if (map == nullptr || *map == '\0') return false;

  // Drive paths are absolute on their drive; take the components and fold "." and ".." as Windows
  // does, so that no drive path leads out of its drive's folder.
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = path + 2;; ++p) {
    if (*p == '\\' || *p == '/' || *p == '\0') {
      // A ".." at the drive root is dropped, not kept, so "C:\..\x" gives <map>/C/x.
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  std::string out = map;
  // The map was checked to be non-empty, so back() has a character to read.
  if (out.back() != '/') out += '/';
  // The drive letter is upper-cased, so "d:" and "D:" both resolve to <map>/D.
  out += static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  for (const std::string& name : parts) out += "/" + name;
  *host = out;
  return true;
}

bool Resolve_Path(const WCHAR* path, std::string* host) {
  if (path == nullptr) return false;
  return Resolve_Path(Wide_To_Utf8(path).c_str(), host);
}

BOOL PathFileExistsA(LPCSTR path) {
  std::string host;
  if (!Resolve_Path(path, &host)) {
    Stand_In_Fail(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    Stand_In_Fail(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

BOOL PathFileExistsW(LPCWSTR path) {
  if (path == nullptr) {
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return PathFileExistsA(Wide_To_Utf8(path).c_str());
}
