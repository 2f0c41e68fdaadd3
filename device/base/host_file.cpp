#include "base/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/print.h"

namespace {

// The descriptor of a file opened with O_NONBLOCK, kept only when it is a regular file, and then
// made blocking for the reads and writes; -1 (closed) otherwise. The type is checked on the open
// descriptor, so the file used is the file checked.
int Keep_Regular_File(int fd) {
  if (fd < 0) return -1;
  struct stat st {};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

HostFile Stream_Of(int fd, const char* mode) {
  if (fd < 0) return HostFile();
  HostFile f(fdopen(fd, mode));
  if (!f) close(fd);
  return f;
}

}  // namespace

int Open_Input_Descriptor(const char* path) {
  if (!path || !*path) return -1;
  // Without O_NONBLOCK the open of a named pipe waits for a writer that may never come.
  return Keep_Regular_File(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

HostFile Open_Input_File(const char* path, const char* mode) { return Stream_Of(Open_Input_Descriptor(path), mode); }

HostFile Open_Append_File(const char* path) {
  if (!path || !*path) return HostFile();
  // O_NONBLOCK as for the inputs: a named pipe without a reader fails at once instead of waiting
  // for one, and one with a reader is refused by the type check.
  return Stream_Of(Keep_Regular_File(open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)),
                   "a");
}

int64_t Host_File_Length(std::FILE* file) {
  if (!file) return -1;
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(file);
  if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) return -1;
  return static_cast<int64_t>(end);
}

int Read_Whole_File(const char* path, uint64_t minimum, uint64_t maximum, std::vector<uint8_t>* buffer,
                    const char* failLine) {
  buffer->clear();
  HostFile f = Open_Input_File(path);
  const int64_t length = Host_File_Length(f.get());
  bool ok = length >= 0 && static_cast<uint64_t>(length) >= minimum && static_cast<uint64_t>(length) <= maximum;
  if (ok) {
    buffer->resize(static_cast<size_t>(length));
    ok = length == 0 || std::fread(buffer->data(), 1, buffer->size(), f.get()) == buffer->size();
  }
  if (!ok) {
    buffer->clear();
    if (failLine) Console_Print("%s", failLine);
    return 0;
  }
  return 1;
}

ReplacingFile::ReplacingFile(const char* name) : Name(name), TempName(Name + ".part") {
  // Only a regular file of our own: a named pipe of that name would block the open for good,
  // and a link would send the bytes elsewhere.
  const int fd = open(TempName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
  struct stat st {};
  if (fd < 0) {
    Error = errno ? errno : EIO;
    return;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Error = EINVAL;
    return;
  }
  File = fdopen(fd, "wb");
  if (!File) {
    Error = errno ? errno : EIO;
    close(fd);
    std::remove(TempName.c_str());
    return;
  }
  Created = true;
}

ReplacingFile::~ReplacingFile() {
  if (File) std::fclose(File);
  if (Created && !Placed) std::remove(TempName.c_str());
}

int ReplacingFile::Write(const uint8_t* data, size_t length) {
  if (!File) return 0;
  errno = 0;
  const bool all = length == 0 || std::fwrite(data, 1, length, File) == length;
  int error = all ? 0 : errno;
  if (std::fclose(File) != 0 && error == 0) error = errno ? errno : EIO;
  File = nullptr;
  if (!all && error == 0) error = EIO;
  if (error) {
    Error = error;
    return 0;
  }
  Written = true;
  return 1;
}

int ReplacingFile::Place() {
  if (!Written || Placed) return Placed ? 1 : 0;
  if (std::rename(TempName.c_str(), Name.c_str()) != 0) {
    Error = errno ? errno : EIO;
    return 0;
  }
  Placed = true;
  return 1;
}

int ReplacingFile::Commit(const uint8_t* data, size_t length) { return Write(data, length) && Place(); }

int Commit_Both(ReplacingFile& first, const uint8_t* firstData, size_t firstLength, ReplacingFile& second,
                const uint8_t* secondData, size_t secondLength) {
  if (!first.Write(firstData, firstLength) || !second.Write(secondData, secondLength)) return 0;
  // A name of our own, like the temporary files: a user's "<name>.old" is never touched.
  const std::string kept = first.Name + ".earlier.part";
  // A folder of that name is no earlier file: it is never moved aside, and the new file cannot
  // take its place.
  struct stat st {};
  if (lstat(first.Name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    first.Error = EISDIR;
    return 0;
  }
  bool hadEarlier = true;
  if (std::rename(first.Name.c_str(), kept.c_str()) != 0) {
    if (errno != ENOENT) {
      first.Error = errno;
      return 0;
    }
    hadEarlier = false;
  }
  // Puts the earlier first file back (over the new one, when that was placed).
  auto restore = [&] {
    if (hadEarlier) std::rename(kept.c_str(), first.Name.c_str());
    else if (first.Placed) std::remove(first.Name.c_str());
  };
  if (!first.Place()) {
    restore();
    return 0;
  }
  if (!second.Place()) {
    restore();
    return 0;
  }
  if (hadEarlier) std::remove(kept.c_str());
  return 1;
}

int Write_File_Replacing(const char* name, const uint8_t* data, size_t length) {
  ReplacingFile file(name);
  return file.Commit(data, length);
}
