#include "base/host_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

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

namespace {

// The marks of the replacing writer's temporary names: "<name><mark><16 hex digits>.part". The
// earlier file that Commit_Both keeps aside is marked apart, so that a cleaning can put it back.
constexpr const char kTempMark[] = ".kestrivon-";
constexpr const char kEarlierMark[] = ".kestrivon-earlier-";
constexpr const char kTempEnd[] = ".part";
constexpr size_t kTempDigits = 16;
// Names that are taken (or lost to a cleaning) are tried again this often.
constexpr int kTempAttempts = 16;

std::string Temp_Tag() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    // No random bytes yet: the process and a count still part the names; the exclusive
    // creation catches any that meet.
    static uint64_t count = 0;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    bits = (static_cast<uint64_t>(getpid()) << 40) ^ (++count << 24) ^ static_cast<uint64_t>(now.tv_nsec);
  }
  char tag[kTempDigits + 1];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(bits));
  return tag;
}

bool Same_File(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Creates "<name><mark><tag>.part" exclusively and locks it; the descriptor, or -1 with *error set.
// The lock is taken on the file that still holds the name: a cleaning may have removed the name
// between the creation and the lock.
int Create_Temporary(const std::string& name, const char* mark, std::string* tempName, int* error) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::string candidate = name + mark + Temp_Tag() + kTempEnd;
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *error = errno ? errno : EIO;
      return -1;
    }
    struct stat opened {}, named {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && lstat(candidate.c_str(), &named) == 0 &&
        Same_File(opened, named)) {
      *tempName = candidate;
      return fd;
    }
    // Lost to a cleaning, which removes the name itself.
    close(fd);
  }
  *error = EEXIST;
  return -1;
}

// The part of a temporary's name before its mark when `file` is one ("" otherwise).
std::string Temporary_Target(const std::string& file, const char* mark) {
  const size_t markLength = std::strlen(mark), endLength = sizeof kTempEnd - 1;
  if (file.size() <= markLength + kTempDigits + endLength || !file.ends_with(kTempEnd)) return "";
  const size_t at = file.size() - endLength - kTempDigits - markLength;
  if (file.compare(at, markLength, mark) != 0) return "";
  for (size_t i = at + markLength; i < file.size() - endLength; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(file[i])) || std::isupper(static_cast<unsigned char>(file[i])))
      return "";
  return file.substr(0, at);
}

// Moves the file at `name` to `kept` (a placeholder of ours), locked before the move when it is
// a regular file: *lockedFd holds the lock (-1 when there was nothing to lock: a link, a pipe, or
// a file this user may not open, which a cleaning never touches or cannot open either). 1 when
// it was moved, 0 when there was no file, -1 with *error set when it could not be moved or
// another run holds it for longer than the tries.
int Set_Aside_Locked(const std::string& name, const std::string& kept, int* lockedFd, int* error) {
  *lockedFd = -1;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    struct stat named {}, opened {}, moved {};
    if (lstat(name.c_str(), &named) != 0) {
      if (errno == ENOENT) return 0;
      *error = errno ? errno : EIO;
      return -1;
    }
    int fd = -1;
    if (S_ISREG(named.st_mode)) {
      fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0 && (errno == ENOENT || errno == ELOOP)) continue;  // changed since the lstat: look again
      if (fd < 0 && errno != EACCES) {
        *error = errno ? errno : EIO;
        return -1;
      }
      if (fd >= 0) {
        // Another run sets the same file aside at this moment, or it is not the file looked at.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &opened) != 0 || !Same_File(opened, named)) {
          close(fd);
          struct timespec pause = {0, 10 * 1000 * 1000};
          nanosleep(&pause, nullptr);
          continue;
        }
      }
    }
    if (std::rename(name.c_str(), kept.c_str()) != 0) {
      const int failed = errno;
      if (fd >= 0) close(fd);
      if (failed == ENOENT) return 0;
      *error = failed ? failed : EIO;
      return -1;
    }
    // Another file took the name between the lock and the move: it goes back, and the look
    // starts again.
    if (fd >= 0 && (lstat(kept.c_str(), &moved) != 0 || !Same_File(moved, opened))) {
      std::rename(kept.c_str(), name.c_str());
      close(fd);
      continue;
    }
    *lockedFd = fd;
    return 1;
  }
  *error = EBUSY;
  return -1;
}

}  // namespace

ReplacingFile::ReplacingFile(const char* name) : Name(name) {
  // Only a regular file of our own: the exclusive creation never opens a named pipe or follows a
  // link that someone placed under the name.
  Fd = Create_Temporary(Name, kTempMark, &TempName, &Error);
  Created = Fd >= 0;
  if (!Created) TempName.clear();
}

ReplacingFile::~ReplacingFile() {
  if (Created && !Placed) unlink(TempName.c_str());
  if (Fd >= 0) close(Fd);
}

int ReplacingFile::Write(const uint8_t* data, size_t length) {
  if (!Opened()) return 0;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(Fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error = n < 0 && errno ? errno : EIO;
      return 0;
    }
    done += static_cast<size_t>(n);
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
  // In place it is no temporary any more: another run may set it aside (and lock it) in turn.
  flock(Fd, LOCK_UN);
  return 1;
}

int ReplacingFile::Commit(const uint8_t* data, size_t length) { return Write(data, length) && Place(); }

int Commit_Both(ReplacingFile& first, const uint8_t* firstData, size_t firstLength, ReplacingFile& second,
                const uint8_t* secondData, size_t secondLength) {
  if (!first.Write(firstData, firstLength) || !second.Write(secondData, secondLength)) return 0;
  // A folder of that name is no earlier file: it is never moved aside, and the new file cannot
  // take its place.
  struct stat st {};
  if (lstat(first.Name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    first.Error = EISDIR;
    return 0;
  }
  // The earlier first file is kept aside under a name of our own, so that neither a user's file
  // nor another run's is ever touched, and a cleaning after a kill puts it back. The name is
  // taken by a locked placeholder; the earlier file itself is locked before it moves there and
  // stays locked until it is back or gone, or a run starting in the folder meanwhile would take
  // it for a killed run's.
  std::string kept;
  int error = 0;
  const int keptFd = Create_Temporary(first.Name, kEarlierMark, &kept, &error);
  if (keptFd < 0) {
    first.Error = error;
    return 0;
  }
  int earlierFd = -1;
  const int setAside = Set_Aside_Locked(first.Name, kept, &earlierFd, &error);
  if (setAside < 0) {
    first.Error = error;
    unlink(kept.c_str());
    close(keptFd);
    return 0;
  }
  const bool hadEarlier = setAside == 1;
  if (!hadEarlier) unlink(kept.c_str());
  // Puts the earlier first file back (over the new one, when that was placed).
  auto restore = [&] {
    if (hadEarlier) std::rename(kept.c_str(), first.Name.c_str());
    else if (first.Placed) std::remove(first.Name.c_str());
  };
  int result = 0;
  if (!first.Place() || !second.Place()) restore();
  else result = 1;
  if (result && hadEarlier) unlink(kept.c_str());
  if (earlierFd >= 0) close(earlierFd);
  close(keptFd);
  return result;
}

void Remove_Stale_Temporaries(const char* folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder), closedir);
  if (!dir) return;
  const std::string prefix = std::string(folder) + "/";
  std::vector<std::string> found;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string file = entry->d_name;
    if (!Temporary_Target(file, kTempMark).empty() || !Temporary_Target(file, kEarlierMark).empty())
      found.push_back(file);
  }
  for (const std::string& file : found) {
    const std::string path = prefix + file;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {}, named {};
    // Held by a running program, or no longer the file that was opened: left alone.
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        lstat(path.c_str(), &named) != 0 || !Same_File(opened, named)) {
      close(fd);
      continue;
    }
    const std::string target = Temporary_Target(file, kEarlierMark);
    // An earlier file set aside goes back only to a free name: link never replaces a file.
    if (!target.empty() && link(path.c_str(), (prefix + target).c_str()) != 0 && errno != EEXIST) {
      close(fd);
      continue;
    }
    unlink(path.c_str());
    close(fd);
  }
}

int Write_File_Replacing(const char* name, const uint8_t* data, size_t length) {
  ReplacingFile file(name);
  return file.Commit(data, length);
}
