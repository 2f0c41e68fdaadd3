#include "win32/win_path.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "win32/win_error.h"

namespace {

// TODO(merge): use the shared UTF-16 helpers once they land.
std::string Utf16_To_Utf8(const WCHAR* text) {
  std::string out;
  for (; *text; ++text) {
    uint32_t c = *text;
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool Is_Drive_Path(const char* path) {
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

  // Drive paths are absolute on their drive; take the pieces and fold "." and ".." as Windows
  // does, so that no drive path leads out of its drive's folder.
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = path + 2;; ++p) {
    if (*p == '\\' || *p == '/' || *p == '\0') {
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
  if (out.back() != '/') out += '/';
  out += static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  for (const std::string& piece : parts) out += "/" + piece;
  *host = out;
  return true;
}

bool Resolve_Path(const WCHAR* path, std::string* host) {
  if (path == nullptr) return false;
  return Resolve_Path(Utf16_To_Utf8(path).c_str(), host);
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
  return PathFileExistsA(Utf16_To_Utf8(path).c_str());
}
