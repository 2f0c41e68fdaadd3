// A backup file that replaces an earlier one only when complete.
//
// The bytes go to "<name>.part"; only a fully written and closed file is renamed to its name.
// Whatever is not put in place is removed when the record goes, so a failed backup leaves the
// earlier good file untouched and nothing that looks like a backup.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct BackupFile {
  std::string Name;
  std::string TempName;
  FILE* File = nullptr;
  bool Created = false;
  bool Placed = false;

  explicit BackupFile(const char* name) : Name(name), TempName(Name + ".part") {
    File = fopen(TempName.c_str(), "wb");
    Created = File != nullptr;
  }
  ~BackupFile() {
    if (File) fclose(File);
    if (Created && !Placed) remove(TempName.c_str());
  }
  BackupFile(const BackupFile&) = delete;
  BackupFile& operator=(const BackupFile&) = delete;

  bool Opened() const { return File != nullptr; }

  // Writes the bytes, closes the file and puts it in place. 1 when all of it worked.
  int Commit(const uint8_t* data, uint32_t length) {
    if (!File) return 0;
    int ok = fwrite(data, 1, length, File) == length;
    ok = (fclose(File) == 0) && ok;
    File = nullptr;
    if (!ok || rename(TempName.c_str(), Name.c_str()) != 0) return 0;
    Placed = true;
    return 1;
  }
};
