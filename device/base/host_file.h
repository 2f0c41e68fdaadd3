// Files on the host: one handle type with its closer, one checked length, one sized whole-file
// reader and one writer that replaces a file only when the new one is complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using HostFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file to read. Only a regular file opens: a folder (which fopen opens on Linux), a named
// pipe or a device node counts as a missing file, so every reader refuses it with its
// missing-file line. The open never waits: a named pipe without a writer is refused at once.
// `mode` is a read mode ("r" or "rb").
HostFile Open_Input_File(const char* path, const char* mode = "rb");
// The same check, giving the descriptor itself (-1 when refused), for a reader that must not go
// through a library buffer; the caller closes it.
int Open_Input_Descriptor(const char* path);

// Opens a file to append to (created when missing), with the same rule: only a regular file
// opens, and the open never waits (a named pipe of that name, read or not, is refused at once,
// as is a folder or a device node). Null when refused; the caller skips what it would write.
HostFile Open_Append_File(const char* path);

// Length of an open file in bytes, with the position put back to the start; -1 when it cannot be
// told. Never cut to 32 bits: a file of 4 GiB and more keeps its true length.
int64_t Host_File_Length(std::FILE* file);

// Reads the whole file at `path` into `buffer` when its length lies in [minimum, maximum].
// Otherwise (missing, a folder, too short, too long, a short read) prints `failLine` (when not
// null) and returns 0 with `buffer` empty.
int Read_Whole_File(const char* path, uint64_t minimum, uint64_t maximum, std::vector<uint8_t>* buffer,
                    const char* failLine);

// A file that replaces an earlier one only when complete: the bytes go to a temporary file of
// this record's own beside it ("<name>.kestrivon-<16 hex digits>.part", created exclusively), and
// only a fully written file is renamed to its name. The record holds a lock on its temporary from
// its creation until the record goes, so another run that cleans the folder leaves it alone.
// Whatever is not put in place is removed when the record goes, so a failed write leaves the
// earlier good file untouched and nothing that looks like a finished file. Two records of one
// name, in one run or in two, never write into each other's file.
struct ReplacingFile {
  std::string Name;
  std::string TempName;  // empty when no temporary could be made
  int Fd = -1;           // the temporary, open (and locked) until the record goes
  bool Created = false;
  bool Written = false;
  bool Placed = false;
  int Error = 0;  // errno of the step that failed, 0 while none did

  explicit ReplacingFile(const char* name);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool Opened() const { return Created && !Written && Error == 0; }

  // Writes the bytes; the file is not yet in place. 1 when all of it worked.
  int Write(const uint8_t* data, size_t length);
  // Puts a written file in place. 1 when it is.
  int Place();
  // Write and Place.
  int Commit(const uint8_t* data, size_t length);
};

// Removes from `folder` the temporary files of the replacing writer that no running program
// holds (left by a run that was killed or lost its power). An earlier file that such a run had
// set aside goes back to its name when that name is free. Files of any other name are never
// touched.
void Remove_Stale_Temporaries(const char* folder);

// Two files that belong together (a copy and the area that holds it): both replace the earlier
// ones, or neither does. Both are written whole before either is put in place, and the earlier
// `first` is kept aside under a temporary name of its own until `second` is in place too. 1 when both are
// in place; 0 leaves both earlier files, with Error set on the record that failed.
int Commit_Both(ReplacingFile& first, const uint8_t* firstData, size_t firstLength, ReplacingFile& second,
                const uint8_t* secondData, size_t secondLength);

// One call of the above: 1 when `name` now holds exactly these bytes; 0 leaves the earlier file.
int Write_File_Replacing(const char* name, const uint8_t* data, size_t length);
