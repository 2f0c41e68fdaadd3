#include "sim_flash_bank.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace sim {
namespace {

// The flash files are megabytes: each is read and written in one call.
bool Read_File(const std::string& path, std::vector<uint8_t>* out) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f || fseeko(f.get(), 0, SEEK_END) != 0) return false;
  const off_t size = ftello(f.get());
  if (size < 0 || fseeko(f.get(), 0, SEEK_SET) != 0) return false;
  out->resize(static_cast<size_t>(size));
  return out->empty() || std::fread(out->data(), 1, out->size(), f.get()) == out->size();
}

// Written beside the file and renamed over it, so a killed run never leaves half a flash. With
// a lock held (*lock_fd not -1), the new file is locked before it takes the name, so the name never
// refers to an unlocked file, and the lock moves to it.
bool Write_File(const std::string& path, const std::vector<uint8_t>& bytes, int* lock_fd = nullptr) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  int new_lock = -1;
  bool ok = true;
  if (lock_fd && *lock_fd >= 0) {
    new_lock = dup(fileno(f));
    ok = new_lock >= 0 && flock(new_lock, LOCK_EX | LOCK_NB) == 0;
  }
  ok = ok && (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp, path, ec);
  if (!ok || ec) {
    if (new_lock >= 0) close(new_lock);
    std::filesystem::remove(tmp, ec);
    return false;
  }
  if (new_lock >= 0) {
    close(*lock_fd);
    *lock_fd = new_lock;
  }
  return true;
}

// The exclusive lock on the file that carries the name now: a lock taken on a file that was
// replaced meanwhile is dropped and taken again. -1 with *busy when another holds it.
int Lock_File(const std::string& path, bool* busy) {
  *busy = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      *busy = errno == EWOULDBLOCK;
      close(fd);
      return -1;
    }
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    close(fd);
  }
  return -1;
}

void Unlock_Files(int (&fds)[SPI_PORTS]) {
  for (int& fd : fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Which file carries the name now; a missing file gives the empty mark.
FlashFileMark Mark_Of(const std::string& path) {
  struct stat st {};
  FlashFileMark m;
  if (stat(path.c_str(), &st) != 0) return m;
  m.Device = st.st_dev;
  m.Inode = st.st_ino;
  m.Size = static_cast<uint64_t>(st.st_size);
  m.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return m;
}

}  // namespace

bool Flash_Bank_Load(FlashBank& bank, int port, const FlashConfig& fc, std::string* error) {
  std::vector<uint8_t> file;
  bool have_file = !fc.Path.empty() && Read_File(fc.Path, &file);
  uint32_t size = fc.Size;
  if (size == 0) size = have_file && !file.empty() ? static_cast<uint32_t>(file.size()) : FLASH_DEFAULT_SIZE;
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  if (!Flash_Size_Valid(size))
    return fail("flash size must be a power of two from 4 KiB to 16 MiB");
  // A file larger than the flash would be cut short when written back.
  if (have_file && file.size() > size) return fail("flash file " + fc.Path + " is larger than the flash");
  Flash& f = bank.Ports[port];
  Flash_Init(f, size);
  if (have_file) std::copy(file.begin(), file.end(), f.Bytes.begin());
  f.Status1 = fc.Status1 & FLASH_SR1_WRITABLE;
  f.Status2 = fc.Status2;
  f.Faults = fc.Faults;
  f.PowerCutCheck = [&bank](FlashOp) {
    ++bank.Operations;
    return bank.PowerCutAt != 0 && bank.Operations == bank.PowerCutAt;
  };
  bank.Paths[port] = fc.Path;
  // A missing or short file is written now, so the device's state is on disk from the start.
  if (!fc.Path.empty() && (!have_file || file.size() != size)) {
    if (!Write_File(fc.Path, f.Bytes)) return fail("cannot write flash file " + fc.Path);
  }
  if (!fc.Path.empty()) bank.Marks[port] = Mark_Of(fc.Path);
  return true;
}

bool Flash_Bank_Save(FlashBank& bank, std::string* error) {
  bool ok = true;
  for (int port = 0; port < SPI_PORTS; ++port) {
    Flash& f = bank.Ports[port];
    const std::string& path = bank.Paths[port];
    if (!f.Dirty || path.empty() || f.Bytes.empty()) continue;
    if (Write_File(path, f.Bytes, &bank.LockFds[port])) {
      bank.Marks[port] = Mark_Of(path);
      f.Dirty = false;
    } else {
      ok = false;
      if (error) *error = "cannot write flash file " + path;
    }
  }
  return ok;
}

bool Flash_Bank_Hold(FlashBank& bank, std::string* error) {
  if (bank.Holds > 0) {
    ++bank.Holds;
    return true;
  }
  for (int port = 0; port < SPI_PORTS; ++port) {
    const std::string& path = bank.Paths[port];
    if (path.empty() || bank.Ports[port].Bytes.empty()) continue;
    bool busy = false;
    bank.LockFds[port] = Lock_File(path, &busy);
    if (bank.LockFds[port] < 0) {
      if (error) *error = (busy ? "flash file held by another program: " : "cannot lock flash file ") + path;
      Unlock_Files(bank.LockFds);
      return false;
    }
  }
  // Another program may have written a file since this one read it: its content is the device's.
  for (int port = 0; port < SPI_PORTS; ++port) {
    const std::string& path = bank.Paths[port];
    Flash& f = bank.Ports[port];
    if (bank.LockFds[port] < 0 || f.Dirty || Mark_Of(path) == bank.Marks[port]) continue;
    std::vector<uint8_t> file;
    if (Read_File(path, &file) && file.size() == f.Bytes.size()) f.Bytes = std::move(file);
    bank.Marks[port] = Mark_Of(path);
  }
  bank.Holds = 1;
  return true;
}

void Flash_Bank_Release(FlashBank& bank) {
  if (bank.Holds == 0 || --bank.Holds > 0) return;
  Unlock_Files(bank.LockFds);
}

void Flash_Bank_Unlock(FlashBank& bank) { Unlock_Files(bank.LockFds); }

bool Flash_Bank_Has(const FlashBank& bank, int port) {
  return port >= 0 && port < SPI_PORTS && !bank.Ports[port].Bytes.empty();
}

void Flash_Bank_Power_On(FlashBank& bank) {
  for (Flash& f : bank.Ports) {
    f.Selected = false;
    f.WriteEnable = false;
    f.StatusWriteEnable = false;
    f.BusyUntilUs = 0;
  }
}

bool Flash_Bank_Power_Was_Cut(const FlashBank& bank) {
  return bank.Ports[0].PowerWasCut || bank.Ports[1].PowerWasCut;
}

void Flash_Bank_Cut_At(FlashBank& bank, uint32_t n) { bank.PowerCutAt = n ? bank.Operations + n : 0; }

void Flash_Bank_Clear_Faults(FlashBank& bank) {
  bank.PowerCutAt = 0;
  for (Flash& f : bank.Ports) f.Faults = FlashFaults{};
}

}  // namespace sim
