#include "base/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/print.h"

int Open_Input_Descriptor(const char* path) {
  if (!path || !*path) return -1;
  // Without O_NONBLOCK the open of a named pipe waits for a writer that may never come; the type
  // is checked on the open descriptor, so the file read is the file checked.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

HostFile Open_Input_File(const char* path, const char* mode) {
  const int fd = Open_Input_Descriptor(path);
  if (fd < 0) return HostFile();
  HostFile f(fdopen(fd, mode));
  if (!f) close(fd);
  return f;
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
  File = std::fopen(TempName.c_str(), "wb");
  Created = File != nullptr;
}

ReplacingFile::~ReplacingFile() {
  if (File) std::fclose(File);
  if (Created && !Placed) std::remove(TempName.c_str());
}

int ReplacingFile::Commit(const uint8_t* data, size_t length) {
  if (!File) return 0;
  int ok = length == 0 || std::fwrite(data, 1, length, File) == length;
  ok = (std::fclose(File) == 0) && ok;
  File = nullptr;
  if (!ok || std::rename(TempName.c_str(), Name.c_str()) != 0) return 0;
  Placed = true;
  return 1;
}

int Write_File_Replacing(const char* name, const uint8_t* data, size_t length) {
  ReplacingFile file(name);
  return file.Commit(data, length);
}
