#include "sim_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "protocol/chip_catalogue.h"
#include "protocol/register_map.h"
#include "protocol/spi_command_table.h"
#include "protocol/vendor_requests.h"
#include "win32/win_clock.h"
#include "win32/winusb.h"
#include "sim_security.h"

namespace sim {
namespace {

constexpr uint8_t USB_REQ_GET_DESCRIPTOR = 0x06;
constexpr uint8_t USB_TYPE_STANDARD_IN = 0x80;
constexpr uint8_t USB_CLASS_BILLBOARD = 0x11;
constexpr uint8_t USB_CLASS_VENDOR = 0xFF;
constexpr size_t REG_SPACE = 0x10000;

struct KindName {
  RequestKind Kind;
  const char* Name;
};
constexpr KindName KIND_NAMES[] = {
    {RequestKind::Unknown, "unknown"},
    {RequestKind::GetDescriptor, "get_descriptor"},
    {RequestKind::ReadReg, "read_reg"},
    {RequestKind::WriteReg, "write_reg"},
    {RequestKind::ReadBlock, "read_block"},
    {RequestKind::WriteBlock, "write_block"},
    {RequestKind::ReadBlockDesc, "read_block_desc"},
    {RequestKind::WriteBlockDesc, "write_block_desc"},
    {RequestKind::Sha256Set, "sha256_set"},
    {RequestKind::Sha256Exe, "sha256_exe"},
    {RequestKind::EcdsaSign, "ecdsa_sign"},
    {RequestKind::EcdsaVerify, "ecdsa_verify"},
    {RequestKind::ShaChallenge, "sha_challenge"},
    {RequestKind::ScyUpdate, "scy_update"},
    {RequestKind::MathChlgRead, "math_chlg_read"},
    {RequestKind::MathChlgExam, "math_chlg_exam"},
    {RequestKind::MathChlgSts, "math_chlg_sts"},
    {RequestKind::PdVersion, "pd_version"},
    {RequestKind::SpiReadStatus, "spi_read_status"},
    {RequestKind::SpiRead, "spi_read"},
    {RequestKind::TaskStatus, "task_status"},
    {RequestKind::SpiChipErase, "spi_chip_erase"},
    {RequestKind::SpiSectorErase, "spi_sector_erase"},
    {RequestKind::SpiCommand, "spi_command"},
    {RequestKind::SpiWriteStatus, "spi_write_status"},
    {RequestKind::SpiPageProgram, "spi_page_program"},
    {RequestKind::I2cWrite, "i2c_write"},
    {RequestKind::SelectRom, "select_rom"},
    {RequestKind::Reset, "reset"},
    {RequestKind::ResetToRom, "reset_to_rom"},
};
static_assert(sizeof(KIND_NAMES) / sizeof(KIND_NAMES[0]) == static_cast<size_t>(RequestKind::Count));

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Hex4(uint16_t v, bool upper) {
  char buf[8];
  std::snprintf(buf, sizeof buf, upper ? "%04X" : "%04x", v);
  return buf;
}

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
// a lock held (*lockFd not -1), the new file is locked before it takes the name, so the name never
// refers to an unlocked file, and the lock moves to it.
bool Write_File(const std::string& path, const std::vector<uint8_t>& bytes, int* lockFd = nullptr) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  int newLock = -1;
  bool ok = true;
  if (lockFd && *lockFd >= 0) {
    newLock = dup(fileno(f));
    ok = newLock >= 0 && flock(newLock, LOCK_EX | LOCK_NB) == 0;
  }
  ok = ok && (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp, path, ec);
  if (!ok || ec) {
    if (newLock >= 0) close(newLock);
    std::filesystem::remove(tmp, ec);
    return false;
  }
  if (newLock >= 0) {
    close(*lockFd);
    *lockFd = newLock;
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

const char* Request_Kind_Name(RequestKind kind) {
  size_t i = static_cast<size_t>(kind);
  return i < static_cast<size_t>(RequestKind::Count) ? KIND_NAMES[i].Name : "unknown";
}

bool Request_Kind_From_Name(std::string_view name, RequestKind* kind) {
  for (const KindName& k : KIND_NAMES) {
    if (name == k.Name && k.Kind != RequestKind::Unknown) {
      *kind = k.Kind;
      return true;
    }
  }
  return false;
}

const char* Outcome_Name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: return "OK";
    case Outcome::Stall: return "STALL";
    case Outcome::Timeout: return "TIMEOUT";
    case Outcome::Gone: return "GONE";
  }
  return "?";
}

RequestKind Request_Decode(const usb::SetupPacket& s) {
  if (s.RequestType == USB_TYPE_STANDARD_IN && s.Request == USB_REQ_GET_DESCRIPTOR)
    return RequestKind::GetDescriptor;
  if (s.RequestType == REQ_TYPE_VENDOR_IN) {
    switch (s.Request) {
      case REQ_COMMAND:
        switch (s.Value & 0xFF) {
          case CMD_READ_REG: return RequestKind::ReadReg;
          case CMD_READ_BLOCK: return RequestKind::ReadBlock;
          case CMD_READ_BLOCK_DESC: return RequestKind::ReadBlockDesc;
          case CMD_MATH_CHLG_READ: return s.Value == CMD_MATH_CHLG_READ ? RequestKind::MathChlgRead : RequestKind::Unknown;
          case CMD_MATH_CHLG_STS: return s.Value == CMD_MATH_CHLG_STS ? RequestKind::MathChlgSts : RequestKind::Unknown;
          default: return RequestKind::Unknown;
        }
      case REQ_PD_VERSION: return s.Value == REQ_PD_VERSION_VALUE ? RequestKind::PdVersion : RequestKind::Unknown;
      case REQ_SPI_READ_STATUS: return RequestKind::SpiReadStatus;
      case REQ_SPI_READ: return RequestKind::SpiRead;
      case REQ_TASK_STATUS: return RequestKind::TaskStatus;
      default: return RequestKind::Unknown;
    }
  }
  if (s.RequestType == REQ_TYPE_VENDOR_OUT) {
    switch (s.Request) {
      case REQ_COMMAND: {
        uint8_t sub = s.Value & 0xFF;
        switch (sub) {
          case CMD_WRITE_REG: return RequestKind::WriteReg;
          case CMD_WRITE_BLOCK: return RequestKind::WriteBlock;
          case CMD_WRITE_BLOCK_DESC: return RequestKind::WriteBlockDesc;
          default: break;
        }
        // The security and unlock commands carry no register: wValue is the sub-command alone.
        if (s.Value != sub) return RequestKind::Unknown;
        switch (sub) {
          case CMD_SHA256_SET: return RequestKind::Sha256Set;
          case CMD_SHA256_EXE: return RequestKind::Sha256Exe;
          case CMD_ECDSA_SIGN: return RequestKind::EcdsaSign;
          case CMD_ECDSA_VERIFY: return RequestKind::EcdsaVerify;
          case CMD_SHA_CHALLENGE: return RequestKind::ShaChallenge;
          case CMD_SCY_UPDATE: return RequestKind::ScyUpdate;
          case CMD_MATH_CHLG_EXAM: return RequestKind::MathChlgExam;
          default: return RequestKind::Unknown;
        }
      }
      case REQ_SPI_CHIP_ERASE: return RequestKind::SpiChipErase;
      case REQ_SPI_SECTOR_ERASE: return RequestKind::SpiSectorErase;
      case REQ_SPI_COMMAND: return RequestKind::SpiCommand;
      case REQ_SPI_WRITE_STATUS: return RequestKind::SpiWriteStatus;
      case REQ_SPI_PAGE_PROGRAM: return RequestKind::SpiPageProgram;
      case REQ_I2C_WRITE: return RequestKind::I2cWrite;
      case VDR_CMD_SELECT_ROM: return RequestKind::SelectRom;
      case VDR_CMD_RESET: return RequestKind::Reset;
      case VDR_CMD_RESET_TO_ROM: return RequestKind::ResetToRom;
      default: return RequestKind::Unknown;
    }
  }
  return RequestKind::Unknown;
}

std::string Log_Text(const LogEntry& e) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %02X %02X %04X %04X %04X", Request_Kind_Name(e.Kind),
                e.Setup.RequestType, e.Setup.Request, e.Setup.Value, e.Setup.Index, e.Setup.Length);
  std::string text = buf;
  if (e.Withheld && e.Setup.Length) {
    text += (e.Setup.RequestType & 0x80) ? " < withheld" : " > withheld";
  } else if (!e.Data.empty()) {
    text += (e.Setup.RequestType & 0x80) ? " <" : " >";
    for (uint8_t b : e.Data) {
      std::snprintf(buf, sizeof buf, " %02X", b);
      text += buf;
    }
  }
  if (e.Result != Outcome::Ok) {
    text += ' ';
    text += Outcome_Name(e.Result);
  }
  return text;
}

ChipIdentity Chip_Identity(uint16_t chip) {
  if (const ChipEntry* e = Chip_Entry(chip)) return {e->ChipModes[0], e->ExtIdHigh, e->ExtIdLow};
  return {CHIP_MODE_EXTENDED_ID, static_cast<uint8_t>(chip >> 8), static_cast<uint8_t>(chip)};
}

// ---------------------------------------------------------------------------------------------

Device::Device(const DeviceConfig& config, std::shared_ptr<std::recursive_mutex> lock)
    : config_(config), lock_(std::move(lock)), regs_(REG_SPACE, 0) {
  if (!lock_) lock_ = std::make_shared<std::recursive_mutex>();
  char buf[64];
  if (config_.Location.empty()) {
    std::snprintf(buf, sizeof buf, "Port_#%04d.Hub_#0001", config_.Number);
    location_ = buf;
  } else {
    location_ = config_.Location;
  }
  if (config_.Instance.empty()) {
    std::snprintf(buf, sizeof buf, "5&2f1c3a0b&0&%d", config_.Number);
    instance_ = buf;
  } else {
    instance_ = config_.Instance;
  }
  mode_ = config_.PowerOnMode;
  address_ = config_.Address ? config_.Address : static_cast<uint8_t>((1 + config_.Number) & 0x7F);
  faults_ = config_.RequestFaults;
  power_cut_at_ = config_.PowerCutAt;
  present_ = config_.Plugged;
  Power_On_Registers();
  Power_Restored();
  Expander_Power_On();
}

Device::~Device() {
  SaveFlash();
  Unlock_Files(lock_fd_);
}

std::unique_ptr<Device> Device::Create(const DeviceConfig& config, std::string* error,
                                       std::shared_ptr<std::recursive_mutex> lock) {
  std::unique_ptr<Device> d(new Device(config, std::move(lock)));
  for (int port = 0; port < SPI_PORTS; ++port) {
    if ((port == 0 || config.Flash[port].Present) && !d->Load_Flash(port, error)) return nullptr;
  }
  if (!d->Load_Unlock_Key(error)) return nullptr;
  return d;
}

bool Device::Load_Flash(int port, std::string* error) {
  const FlashConfig& fc = config_.Flash[port];
  std::vector<uint8_t> file;
  bool have_file = !fc.Path.empty() && Read_File(fc.Path, &file);
  uint32_t size = fc.Size;
  if (size == 0) size = have_file && !file.empty() ? static_cast<uint32_t>(file.size()) : FLASH_DEFAULT_SIZE;
  auto fail = [&](const std::string& what) {
    if (error) *error = config_.Name + ": " + what;
    return false;
  };
  if (!Flash_Size_Valid(size))
    return fail("flash size must be a power of two from 4 KiB to 16 MiB");
  // A file larger than the flash would be cut short when written back.
  if (have_file && file.size() > size) return fail("flash file " + fc.Path + " is larger than the flash");
  Flash& f = flash_[port];
  Flash_Init(f, size);
  if (have_file) std::copy(file.begin(), file.end(), f.Bytes.begin());
  f.Status1 = fc.Status1 & FLASH_SR1_WRITABLE;
  f.Status2 = fc.Status2;
  f.Faults = fc.Faults;
  f.PowerCutCheck = [this](FlashOp) {
    ++flash_ops_;
    return power_cut_at_ != 0 && flash_ops_ == power_cut_at_;
  };
  // A missing or short file is written now, so the device's state is on disk from the start.
  if (!fc.Path.empty() && (!have_file || file.size() != size)) {
    if (!Write_File(fc.Path, f.Bytes)) return fail("cannot write flash file " + fc.Path);
  }
  if (!fc.Path.empty()) file_mark_[port] = Mark_Of(fc.Path);
  return true;
}

void Device::Power_On_Registers() {
  std::fill(regs_.begin(), regs_.end(), 0);
  ChipIdentity id = Chip_Identity(config_.Chip);
  regs_[REG_CHIP_MODE] = config_.ChipMode >= 0 ? static_cast<uint8_t>(config_.ChipMode) : id.ChipMode;
  regs_[REG_EXT_ID_HIGH] = id.ExtHigh;
  regs_[REG_EXT_ID_LOW] = id.ExtLow;
  regs_[REG_EXT_ID_VERSION] = config_.ChipVersion;
  regs_[REG_USB_ADDRESS] = address_ & 0x7F;
  regs_[REG_CABLE_STATE] = config_.CableState;
  regs_[REG_UFP_STATUS_LO] = static_cast<uint8_t>(config_.UfpStatus);
  regs_[REG_UFP_STATUS_HI] = static_cast<uint8_t>(config_.UfpStatus >> 8);
  spim_port_ = -1;
  for (Flash& f : flash_) {
    f.Selected = false;
    f.WriteEnable = false;
    f.StatusWriteEnable = false;
    f.BusyUntilUs = 0;
  }
  Security_Power_On();
  Power_On_Modes();
}

bool Device::Present() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  const_cast<Device*>(this)->Catch_Up();  // a reset may be over by now
  return present_;
}
Mode Device::RunMode() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return mode_;
}
uint16_t Device::CurrentVid() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return mode_ == Mode::Firmware ? config_.Vid : config_.RomVid;
}
uint16_t Device::CurrentPid() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return mode_ == Mode::Firmware ? config_.Pid : config_.RomPid;
}
uint8_t Device::Address() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return address_;
}
uint32_t Device::Generation() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return generation_;
}

std::u16string Device::InterfacePath() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  std::string p = "\\\\?\\usb#vid_" + Hex4(CurrentVid(), false) + "&pid_" + Hex4(CurrentPid(), false) +
                  "#" + instance_ + "#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
  return Widen(p);
}

std::u16string Device::InstanceId() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return Widen("USB\\VID_" + Hex4(CurrentVid(), true) + "&PID_" + Hex4(CurrentPid(), true) + "\\" + instance_);
}

void Device::DeviceDescriptor(uint8_t d[18]) const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  uint16_t vid = CurrentVid(), pid = CurrentPid(), bcd = config_.BcdDevice;
  const uint8_t desc[18] = {18, USB_DEVICE_DESCRIPTOR_TYPE, 0x01, 0x02,  // bcdUSB 2.01: Billboard needs the BOS
                            USB_CLASS_BILLBOARD, 0, 0, 64,
                            static_cast<uint8_t>(vid), static_cast<uint8_t>(vid >> 8),
                            static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8),
                            static_cast<uint8_t>(bcd), static_cast<uint8_t>(bcd >> 8),
                            1, 2, 0, 1};
  std::copy(desc, desc + 18, d);
}

std::vector<uint8_t> Device::ConfigDescriptor() const {
  // One configuration, one vendor interface without endpoints: everything goes over EP0.
  return {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 18, 0, 1, 1, 0, 0x80, 50,
          9, 4, 0, 0, 0, USB_CLASS_VENDOR, 0, 0, 0};
}

uint8_t Device::Reg(uint16_t reg) const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return regs_[reg];
}

void Device::SetReg(uint16_t reg, uint8_t value) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  regs_[reg] = value;
}

bool Device::HasFlash(int port) const {
  return port >= 0 && port < SPI_PORTS && !flash_[port].Bytes.empty();
}

Flash& Device::FlashAt(int port) { return flash_[port == 1 ? 1 : 0]; }

bool Device::SaveFlash(std::string* error) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  bool ok = true;
  for (int port = 0; port < SPI_PORTS; ++port) {
    Flash& f = flash_[port];
    const std::string& path = config_.Flash[port].Path;
    if (!f.Dirty || path.empty() || f.Bytes.empty()) continue;
    if (Write_File(path, f.Bytes, &lock_fd_[port])) {
      file_mark_[port] = Mark_Of(path);
      f.Dirty = false;
    } else {
      ok = false;
      if (error) *error = "cannot write flash file " + path;
    }
  }
  return ok;
}

bool Device::Hold(std::string* error) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  if (holds_ > 0) {
    ++holds_;
    return true;
  }
  for (int port = 0; port < SPI_PORTS; ++port) {
    const std::string& path = config_.Flash[port].Path;
    if (path.empty() || flash_[port].Bytes.empty()) continue;
    bool busy = false;
    lock_fd_[port] = Lock_File(path, &busy);
    if (lock_fd_[port] < 0) {
      if (error) *error = (busy ? "flash file held by another program: " : "cannot lock flash file ") + path;
      Unlock_Files(lock_fd_);
      return false;
    }
  }
  // Another program may have written a file since this one read it: its content is the device's.
  for (int port = 0; port < SPI_PORTS; ++port) {
    const std::string& path = config_.Flash[port].Path;
    Flash& f = flash_[port];
    if (lock_fd_[port] < 0 || f.Dirty || Mark_Of(path) == file_mark_[port]) continue;
    std::vector<uint8_t> file;
    if (Read_File(path, &file) && file.size() == f.Bytes.size()) f.Bytes = std::move(file);
    file_mark_[port] = Mark_Of(path);
  }
  holds_ = 1;
  return true;
}

void Device::Release() {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  if (holds_ == 0 || --holds_ > 0) return;
  Unlock_Files(lock_fd_);
}

bool Device::Held() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return holds_ > 0;
}

std::vector<LogEntry> Device::Log() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return log_;
}

std::string Device::LogText() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  std::string text;
  for (const LogEntry& e : log_) {
    text += Log_Text(e);
    text += '\n';
  }
  return text;
}

void Device::ClearLog() {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  log_.clear();
  log_dropped_ = 0;
}

size_t Device::LogDropped() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return log_dropped_;
}

void Device::AddRequestFault(const RequestFault& fault) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  RequestFault f = fault;
  size_t i = static_cast<size_t>(f.Kind);
  if (i < static_cast<size_t>(RequestKind::Count)) f.Nth += counts_[i];
  faults_.push_back(f);
}

void Device::SetPowerCutAt(uint32_t n) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  power_cut_at_ = n ? flash_ops_ + n : 0;
}

void Device::ClearFaults() {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  faults_.clear();
  power_cut_at_ = 0;
  for (Flash& f : flash_) f.Faults = FlashFaults{};
}

uint32_t Device::RequestCount(RequestKind kind) const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  size_t i = static_cast<size_t>(kind);
  return i < static_cast<size_t>(RequestKind::Count) ? counts_[i] : 0;
}

uint32_t Device::FlashOperations() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return flash_ops_;
}

int Device::AddPresenceListener(PresenceListener listener) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  int id = next_listener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void Device::RemovePresenceListener(int id) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void Device::SetAddressSource(AddressSource source) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  address_source_ = std::move(source);
}

uint8_t Device::HeldAddress() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return present_ ? address_ : 0;
}

uint8_t Device::Next_Address() const {
  if (address_source_) return address_source_(*this);
  return static_cast<uint8_t>(address_ % 127 + 1);
}

void Device::Notify(bool arrived) {
  auto copy = listeners_;  // a listener may remove itself
  for (auto& l : copy) l.second(*this, arrived);
}

void Device::Leave() {
  if (!present_) return;
  Notify(false);
  present_ = false;
  ++generation_;
}

void Device::Arrive() {
  if (present_) return;
  present_ = true;
  Notify(true);
}

void Device::PowerCut() {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  Cancel_Return();
  if (!present_) return;
  SaveFlash();
  Leave();
}

void Device::PowerOn() {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  if (present_) return;
  mode_ = config_.PowerOnMode;
  Power_On_Registers();
  Power_Restored();
  Expander_Power_On();
  for (Flash& f : flash_) f.PowerWasCut = false;
  Arrive();
}

void Device::Reenumerate(Mode mode, uint8_t address) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  Leave();
  mode_ = mode;
  address_ = address ? (address & 0x7F) : Next_Address();
  Power_On_Registers();
  Arrive();
}

// ---------------------------------------------------------------------------------------------

bool Device::Fault_Fires(RequestKind kind, Outcome* as) {
  uint32_t n = counts_[static_cast<size_t>(kind)];
  for (const RequestFault& f : faults_) {
    if (f.Kind == kind && f.Nth == n) {
      *as = f.As;
      return true;
    }
  }
  return false;
}

void Device::After_Flash_Cut() {
  bool cut = false;
  for (Flash& f : flash_) cut = cut || f.PowerWasCut;
  if (cut) PowerCut();
}

Outcome Device::Control(const usb::SetupPacket& setup, uint8_t* data, uint32_t* transferred) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  Catch_Up();
  uint32_t got = 0;
  LogEntry entry;
  entry.TimeUs = Clock_Now_Us();
  entry.Setup = setup;
  entry.Kind = Request_Decode(setup);
  entry.Withheld = Log_Withholds_Data(entry.Kind, setup);
  bool in = (setup.RequestType & 0x80) != 0;
  if (!in && data && setup.Length && !entry.Withheld) entry.Data.assign(data, data + setup.Length);

  Outcome result;
  if (!present_) {
    result = Outcome::Gone;
  } else {
    ++counts_[static_cast<size_t>(entry.Kind)];
    Outcome as;
    if (Fault_Fires(entry.Kind, &as)) {
      result = as;
      if (as == Outcome::Timeout) Clock_Charge_Us(TRANSFER_TIMEOUT_US);
      if (as == Outcome::Gone) PowerCut();
    } else if ((setup.Length && !data) || Locked_Refuses(entry.Kind)) {
      result = Outcome::Stall;
    } else {
      result = Handle(entry.Kind, setup, data, &got);
      if (!present_ || flash_[0].PowerWasCut || flash_[1].PowerWasCut) {
        After_Flash_Cut();
        result = Outcome::Gone;
      }
    }
  }
  if (result != Outcome::Ok) got = 0;
  if (in && !entry.Withheld) entry.Data.assign(data, data + got);
  entry.Result = result;
  if (log_.size() < LOG_MAX_ENTRIES) log_.push_back(std::move(entry));
  else ++log_dropped_;
  if (transferred) *transferred = got;
  After_Request();
  return result;
}

Outcome Device::Handle(RequestKind kind, const usb::SetupPacket& s, uint8_t* data, uint32_t* got) {
  uint16_t reg = static_cast<uint16_t>((s.Index << 8) | (s.Value >> 8));
  switch (kind) {
    case RequestKind::GetDescriptor: {
      uint8_t type = s.Value >> 8;
      std::vector<uint8_t> d;
      if (type == USB_DEVICE_DESCRIPTOR_TYPE) {
        d.resize(18);
        DeviceDescriptor(d.data());
      } else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
        d = ConfigDescriptor();
      } else {
        return Outcome::Stall;
      }
      *got = std::min<uint32_t>(s.Length, static_cast<uint32_t>(d.size()));
      std::copy(d.begin(), d.begin() + *got, data);
      return Outcome::Ok;
    }
    case RequestKind::ReadReg:
      if (s.Length >= 1) {
        data[0] = Reg_Read(reg);
        *got = 1;
      }
      return Outcome::Ok;
    case RequestKind::WriteReg:
      if (s.Length < 1) return Outcome::Stall;
      Reg_Write(reg, data[0]);
      return Outcome::Ok;
    case RequestKind::ReadBlock:
    case RequestKind::ReadBlockDesc: {
      if (s.Length > REG_BLOCK_MAX) return Outcome::Stall;
      int step = kind == RequestKind::ReadBlock ? 1 : -1;
      for (uint32_t i = 0; i < s.Length; ++i)
        data[i] = Reg_Read(static_cast<uint16_t>(reg + step * static_cast<int>(i)));
      *got = s.Length;
      return Outcome::Ok;
    }
    case RequestKind::WriteBlock:
    case RequestKind::WriteBlockDesc: {
      if (s.Length > REG_BLOCK_MAX) return Outcome::Stall;
      int step = kind == RequestKind::WriteBlock ? 1 : -1;
      for (uint32_t i = 0; i < s.Length; ++i)
        Reg_Write(static_cast<uint16_t>(reg + step * static_cast<int>(i)), data[i]);
      *got = s.Length;
      return Outcome::Ok;
    }
    case RequestKind::Sha256Set:
    case RequestKind::Sha256Exe: {
      Outcome o = Sha_Range_Command(kind, s, data);
      if (o == Outcome::Ok) *got = s.Length;
      return o;
    }
    // Known requests whose engines are not modelled yet: commands are taken and have no
    // effect, reads answer zeros.
    case RequestKind::EcdsaVerify: {
      Outcome o = Ecdsa_Verify_Command(s, data);
      if (o == Outcome::Ok) *got = s.Length;
      return o;
    }
    case RequestKind::EcdsaSign:
    case RequestKind::ShaChallenge:
      *got = s.Length;
      return Outcome::Ok;
    case RequestKind::I2cWrite:
      if (I2c_Write(s, data) != Outcome::Ok) return Outcome::Stall;
      *got = s.Length;
      return Outcome::Ok;
    case RequestKind::ScyUpdate:
      return Security_Update_Command(s, data);
    case RequestKind::SelectRom:
    case RequestKind::Reset:
    case RequestKind::ResetToRom:
      return Device_Command(kind);
    case RequestKind::MathChlgRead:
    case RequestKind::MathChlgSts:
    case RequestKind::MathChlgExam:
      return Unlock_Request(kind, s, data, got);
    case RequestKind::PdVersion:
      return Pd_Version(s, data, got);
    case RequestKind::TaskStatus:
      std::fill(data, data + s.Length, 0);
      *got = s.Length;
      return Outcome::Ok;
    case RequestKind::SpiReadStatus:
    case RequestKind::SpiRead:
    case RequestKind::SpiChipErase:
    case RequestKind::SpiSectorErase:
    case RequestKind::SpiCommand:
    case RequestKind::SpiWriteStatus:
    case RequestKind::SpiPageProgram:
      return Handle_Spi(kind, s, data, got);
    case RequestKind::Unknown:
    case RequestKind::Count:
      break;
  }
  return Outcome::Stall;
}

Flash* Device::Selected_Flash() {
  int port = regs_[REG_SPI_PORT_SELECT] & 1;
  return flash_[port].Bytes.empty() ? nullptr : &flash_[port];
}

Outcome Device::Handle_Spi(RequestKind kind, const usb::SetupPacket& s, uint8_t* data, uint32_t* got) {
  uint8_t opcode = s.Value & 0xFF;
  uint32_t address = Req_Joined_Address(s.Value, s.Index) & 0xFFFFFF;
  uint8_t header[4] = {opcode, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                       static_cast<uint8_t>(address)};
  Flash* f = Selected_Flash();
  if (kind == RequestKind::SpiPageProgram && s.Length > SPI_PAGE_PROGRAM_MAX) return Outcome::Stall;
  bool in = kind == RequestKind::SpiReadStatus || kind == RequestKind::SpiRead;
  if (!f) {  // nothing on this port: the data line floats high
    if (in) std::fill(data, data + s.Length, 0xFF);
    *got = s.Length;
    return Outcome::Ok;
  }
  if (spim_port_ >= 0) {  // a request ends whatever cycle the SPI master left open
    Flash_Deselect(flash_[spim_port_]);
    spim_port_ = -1;
  }
  switch (kind) {
    case RequestKind::SpiReadStatus:
    case RequestKind::SpiChipErase:
    case RequestKind::SpiCommand:
      Flash_Transaction(*f, header, 1, in ? data : nullptr, in ? s.Length : 0);
      break;
    case RequestKind::SpiRead:
      Flash_Transaction(*f, header, 4, data, s.Length);
      break;
    case RequestKind::SpiSectorErase:
      Flash_Transaction(*f, header, 4, nullptr, 0);
      break;
    case RequestKind::SpiWriteStatus: {
      uint8_t cmd[2] = {opcode, static_cast<uint8_t>(s.Value >> 8)};
      Flash_Transaction(*f, cmd, 2, nullptr, 0);
      break;
    }
    case RequestKind::SpiPageProgram:
      Flash_Select(*f);
      for (uint8_t b : header) Flash_Exchange(*f, b);
      for (uint32_t i = 0; i < s.Length; ++i) Flash_Exchange(*f, data[i]);
      Flash_Deselect(*f);
      break;
    default:
      return Outcome::Stall;
  }
  *got = s.Length;
  return Outcome::Ok;
}

uint8_t Device::Reg_Read(uint16_t reg) {
  switch (reg) {
    case REG_RUN_STATE:
      return static_cast<uint8_t>((regs_[reg] & ~RUN_STATE_FIRMWARE) |
                                  (mode_ == Mode::Firmware ? RUN_STATE_FIRMWARE : 0));
    case REG_SPIM_STATUS:
      return 0;  // a byte cycle is over before the host can look
    default: {
      uint8_t value;
      return Security_Read(reg, &value) ? value : regs_[reg];
    }
  }
}

void Device::Reg_Write(uint16_t reg, uint8_t value) {
  switch (reg) {
    case REG_CHIP_MODE:
    case REG_USB_ADDRESS:
    case REG_EXT_ID_HIGH:
    case REG_EXT_ID_LOW:
    case REG_EXT_ID_VERSION:
    case REG_SPIM_STATUS:
      return;  // read-only
    case REG_RUN_STATE:
      regs_[reg] = value & ~RUN_STATE_FIRMWARE;
      return;
    case REG_SPIM_MODE:
      regs_[reg] = value;
      if (value == SPIM_MODE_IDLE) {
        if (spim_port_ >= 0) Flash_Deselect(flash_[spim_port_]);
        spim_port_ = -1;
      } else if (value == SPIM_MODE_COMMAND) {
        if (spim_port_ >= 0) Flash_Deselect(flash_[spim_port_]);
        spim_port_ = -1;
        if (Flash* f = Selected_Flash()) {
          Flash_Select(*f);
          spim_port_ = static_cast<int>(f - flash_);
        }
      }
      return;
    case REG_SPIM_CTRL: {
      regs_[reg] = value & ~SPIM_CTRL_START;
      bool enabled = regs_[REG_RUN_STATE] & RUN_STATE_SPIM_ENABLE;
      if (!(value & SPIM_CTRL_START) || !enabled) return;
      uint8_t mode = regs_[REG_SPIM_MODE];
      uint8_t miso = 0xFF;
      if (spim_port_ >= 0 && (mode == SPIM_MODE_COMMAND || mode == SPIM_MODE_DATA))
        miso = Flash_Exchange(flash_[spim_port_], regs_[REG_SPIM_DATA]);
      if (mode == SPIM_MODE_DATA) regs_[REG_SPIM_DATA] = miso;
      return;
    }
    default:
      if (!Security_Write(reg, value)) regs_[reg] = value;
      return;
  }
}

}  // namespace sim
