/*
 * Answers the program-path and working-folder calls from the host. The program path comes from
 * readlink on /proc/self/exe, and the working folder comes from getcwd, converted to wide text.
 * Both readers start with a 4096-byte buffer and double it until the answer fits or kLongestFolder
 * is reached. The two SetCurrentDirectory calls resolve their argument through Resolve_Path before
 * chdir.
 */
#include "win32/win_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "win32/win_error.h"
#include "win32/win_path.h"
#include "win32/win_text.h"

namespace {

// Longer than any path a call answers with: the wide lengths are DWORDs.
constexpr size_t kLongestFolder = size_t{1} << 20;

// Maps a host errno onto the Windows code reported through Stand_In_Fail; any errno not listed
// becomes ERROR_GEN_FAILURE.
DWORD Error_From_Errno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
  }
}

// Shared by the narrow and wide setters. A null or empty path fails before resolving, and a drive
// path with no drive map fails as ERROR_PATH_NOT_FOUND.
BOOL Change_Directory(const char* path) {
  if (!path || !*path) {
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string host;
  if (!Resolve_Path(path, &host)) {
    Stand_In_Fail(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (chdir(host.c_str()) != 0) {
    Stand_In_Fail(Error_From_Errno(errno));
    return FALSE;
  }
  return TRUE;
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size) {
  if (module != nullptr || !file_name || size == 0) {
    Stand_In_Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // readlink says nothing of the length it would need: a result that fills the buffer is read
  // again with a larger one.
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  // A read that returns exactly the buffer size may be cut short, so it counts as filled: 4096
  // grows to 8192, then 16384, and so on, until the size reaches the cap.
  while (n > 0 && static_cast<size_t>(n) >= path.size() && path.size() < kLongestFolder) {
    path.resize(path.size() * 2);
    n = readlink("/proc/self/exe", path.data(), path.size());
  }
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) {
    Stand_In_Fail(n <= 0 ? Error_From_Errno(errno) : ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  DWORD length = static_cast<DWORD>(n);
  // A length equal to size also truncates, because the NUL needs one more character: a
  // 10-character path with size 10 gets 9 characters and a NUL, and the call returns 10.
  if (length >= size) {
    std::memcpy(file_name, path.data(), size - 1);
    file_name[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(file_name, path.data(), length);
  file_name[length] = '\0';
  SetLastError(ERROR_SUCCESS);
  return length;
}

BOOL SetCurrentDirectoryA(LPCSTR path) { return Change_Directory(path); }

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  if (!path) return Change_Directory(nullptr);
  return Change_Directory(Wide_To_Utf8(path).c_str());
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  // A folder deeper than the first guess is no failure: the buffer grows until it holds it.
  std::string cwd(4096, '\0');
  while (!getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE || cwd.size() >= kLongestFolder) {
      Stand_In_Fail(errno == ERANGE ? ERROR_INSUFFICIENT_BUFFER : Error_From_Errno(errno));
      return 0;
    }
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  std::u16string wide = Utf8_To_Wide(cwd);
  DWORD length = static_cast<DWORD>(wide.size());
  // Example: a 12-character folder with size 12 returns 13 and leaves the buffer untouched; with
  // size 13 it copies 12 characters plus the NUL and returns 12.
  if (!buffer || size <= length) return length + 1;
  std::memcpy(buffer, wide.data(), length * sizeof(WCHAR));
  buffer[length] = 0;
  return length;
}
