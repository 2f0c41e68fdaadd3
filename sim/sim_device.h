// One simulated PD controller as the host sees it over USB: the vendor requests and their
// answers, the register file, the chip's SPI master, the flashes on its SPI ports, the bus
// presence with its IDs and address, a request log and fault injection.
//
// Control() is the one way in; the Win32 stand-in (through the simulator backend) and the
// umockdev bridge both drive it. Every member function takes the simulator's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "usb/usb_backend.h"
#include "sim_flash.h"

namespace sim {

struct SecurityEngine;

enum class Outcome { Ok, Stall, Timeout, Gone };
enum class Mode { Firmware, Rom };

// Every request the model tells apart; the names are those of the request log and the faults.
enum class RequestKind : uint8_t {
  Unknown,
  GetDescriptor,
  ReadReg,
  WriteReg,
  ReadBlock,
  WriteBlock,
  ReadBlockDesc,
  WriteBlockDesc,
  Sha256Set,
  Sha256Exe,
  EcdsaSign,
  EcdsaVerify,
  ShaChallenge,
  ScyUpdate,
  MathChlgRead,
  MathChlgExam,
  MathChlgSts,
  PdVersion,
  SpiReadStatus,
  SpiRead,
  TaskStatus,
  SpiChipErase,
  SpiSectorErase,
  SpiCommand,
  SpiWriteStatus,
  SpiPageProgram,
  I2cWrite,
  SelectRom,
  Reset,
  ResetToRom,
  Count
};

const char* Request_Kind_Name(RequestKind kind);
bool Request_Kind_From_Name(std::string_view name, RequestKind* kind);
RequestKind Request_Decode(const usb::SetupPacket& setup);
const char* Outcome_Name(Outcome outcome);  // "OK", "STALL", "TIMEOUT", "GONE"

// A timed-out transfer costs the host the WinUSB default time-out.
constexpr uint64_t TRANSFER_TIMEOUT_US = 5000000;
// Room for every request of the longest flow, the download of a whole 4 MB image.
constexpr size_t LOG_MAX_ENTRIES = 1u << 19;

struct LogEntry {
  uint64_t TimeUs = 0;  // the clock when the request arrived
  usb::SetupPacket Setup;
  RequestKind Kind = RequestKind::Unknown;
  std::vector<uint8_t> Data;  // OUT: the bytes sent; IN: the bytes answered
  bool Withheld = false;      // data not kept: it passed through the security engine's numbers
  Outcome Result = Outcome::Ok;
};

// Compact form, one line: kind, the five setup fields in hex, the data after "<" (IN) or ">"
// (OUT), and the outcome unless it was OK. E.g. "read_reg C0 E0 3401 0012 0001 < 5A".
// Withheld data shows as "withheld" in place of the bytes.
std::string Log_Text(const LogEntry& entry);

// The n-th request (1-based) of a kind fails with the given outcome: counted from the start for
// the faults of the simulator file, from the call for AddRequestFault. A fault as Gone pulls the
// device off the bus, like a power cut.
struct RequestFault {
  RequestKind Kind = RequestKind::Unknown;
  uint32_t Nth = 1;
  Outcome As = Outcome::Stall;
};

// Which file a flash file's name referred to when it was last read or written.
struct FlashFileMark {
  uint64_t Device = 0, Inode = 0, Size = 0;
  int64_t ModifiedNs = -1;
  bool operator==(const FlashFileMark&) const = default;
};

struct FlashConfig {
  bool Present = false;  // second port only: the first port always has its flash
  std::string Path;   // file holding the contents; empty: memory only
  uint32_t Size = 0;  // 0: the file's size, or FLASH_DEFAULT_SIZE
  uint8_t Status1 = 0;
  uint8_t Status2 = 0;
  FlashFaults Faults;
};

constexpr uint32_t FLASH_DEFAULT_SIZE = 0x200000;
constexpr int SPI_PORTS = 2;

struct DeviceConfig {
  std::string Name;  // section name in the simulator file
  int Number = 1;    // position, 1-based
  uint16_t Chip = 0x0103;
  int ChipMode = -1;  // register 0x0018; -1: from Chip
  uint8_t ChipVersion = 0;
  uint8_t CableState = 0x01;  // register 0x1005: low nibble 0 or 0xF is a cable upside down
  uint16_t UfpStatus = 0;    // registers 0x2CF2 (low byte) and 0x2CF3
  uint16_t Vid = 0, Pid = 0;
  uint16_t RomVid = 0, RomPid = 0;
  Mode PowerOnMode = Mode::Firmware;
  uint16_t BcdDevice = 0x0100;
  uint8_t Address = 0;   // 0: 1 + Number
  std::string Location;  // empty: "Port_#000<Number>.Hub_#0001"
  std::string Instance;  // interface path's instance part; empty: derived from Number
  bool Openable = true;  // false: opening the interface is refused
  bool Plugged = true;   // false: off the bus until Plug() (power on) brings it
  // Seconds after the simulator's start at which the device is plugged in or unplugged; 0: never.
  uint32_t PlugAfterSeconds = 0;
  uint32_t UnplugAfterSeconds = 0;
  bool WinUsb = true;    // false: bound to another driver, WinUSB cannot take it
  FlashConfig Flash[SPI_PORTS];
  std::vector<RequestFault> RequestFaults;
  uint32_t PowerCutAt = 0;  // n-th erase or page program (1-based) cuts the power; 0: never
  std::string RequestLog;   // file that takes the request log whenever the simulator saves; empty: none
  // Resets and ROM code (sim_modes.cpp).
  uint32_t ResetTimeMs = 1000;  // off the bus after a reset; 0: back within the request
  int64_t RomPdVersion = 0;     // PD version answered in ROM code; -1: the request stalls
  // Unlock exchange (sim_unlock.cpp).
  uint8_t UnlockClient = 0;     // 1 to 127: the client the firmware checks; 0: no exchange
  std::string UnlockKeyFile;    // the client's constants; needed with UnlockClient
  uint16_t UnlockCounter = 0;   // counter at power-on; 0 = locked
  uint64_t LockedRefuses = 0;   // bit (1 << RequestKind): refused (stalled) while locked
  // Security engine of chip 0x0107 (sim_security.cpp).
  uint64_t TrngSeed = 0;  // 0: a seed from Number
  uint8_t EccStuck = 0;   // ENGINE_STUCK_*
  uint8_t ShaStuck = 0;
  uint32_t ScyCheckSeconds = 12;  // busy time of the device's check of the security zone
};
static_assert(static_cast<size_t>(RequestKind::Count) <= 64, "LockedRefuses holds a bit per kind");

// One client's answer function: f(x) = (x & MaskA) * MulA + (x & MaskB) * MulB + Addend,
// modulo 0x10000; the answer to a challenge is f(f(f(x))).
struct UnlockKey {
  uint16_t MaskA = 0, MulA = 0, MaskB = 0, MulB = 0, Addend = 0;
};
// Reads the set of a client (1 to 3, or the fallback set for 4 to 127) from a key file.
bool Read_Unlock_Key(const std::string& path, uint8_t client, UnlockKey* key, std::string* error);
uint16_t Unlock_Key_Answer(const UnlockKey& key, uint16_t challenge);

// A change of pin 0 of the I2C expander behind the device (sim_i2c.cpp): 0 or 1 while the pin is
// an output, -1 while it is an input and nothing drives it.
struct PinChange {
  uint64_t TimeUs = 0;
  int Level = -1;
};

// Register 0x0018 and the extended identification for a chip number.
struct ChipIdentity {
  uint8_t ChipMode;
  uint8_t ExtHigh, ExtLow;
};
ChipIdentity Chip_Identity(uint16_t chip);

class Device {
 public:
  // Reads the flash files (a missing one is created blank). Null on error, with *error set.
  static std::unique_ptr<Device> Create(const DeviceConfig& config, std::string* error,
                                        std::shared_ptr<std::recursive_mutex> lock = nullptr);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // One control transfer. data holds setup.Length bytes: sent (OUT) or answered (IN).
  Outcome Control(const usb::SetupPacket& setup, uint8_t* data, uint32_t* transferred);

  const DeviceConfig& Config() const { return config_; }
  bool Present() const;
  Mode RunMode() const;
  uint16_t CurrentVid() const;
  uint16_t CurrentPid() const;
  uint8_t Address() const;
  uint32_t Generation() const;  // moves on every time the device leaves the bus
  std::u16string InterfacePath() const;
  std::u16string InstanceId() const;  // USB\VID_xxxx&PID_xxxx\<instance>
  std::string Location() const { return location_; }
  void DeviceDescriptor(uint8_t out[18]) const;
  std::vector<uint8_t> ConfigDescriptor() const;  // configuration with its one interface

  // Registers as stored, without the effects of a request.
  uint8_t Reg(uint16_t reg) const;
  void SetReg(uint16_t reg, uint8_t value);

  bool HasFlash(int port) const;
  Flash& FlashAt(int port);  // port 0 or 1; tests read and write its bytes and faults
  std::vector<uint8_t>& FlashBytes(int port = 0) { return FlashAt(port).Bytes; }
  // Writes changed flash contents back to their files.
  bool SaveFlash(std::string* error = nullptr);
  // A program holds the device while it has claimed its interface: an exclusive lock on each
  // flash file, kept across the saves, so a second program (another simulator on the same file)
  // finds the device busy as a claimed USB interface is. Holds nest within one simulator; false
  // (nothing held) when another holds a file. A flash file that another program wrote since it
  // was read is read again when the hold begins, unless this device changed its flash since.
  bool Hold(std::string* error = nullptr);
  void Release();
  bool Held() const;

  std::vector<LogEntry> Log() const;
  std::string LogText() const;  // Log_Text of each entry, one per line
  void ClearLog();
  size_t LogDropped() const;

  // Both count from the call: the n-th request of the kind, the n-th erase or page program.
  void AddRequestFault(const RequestFault& fault);
  void SetPowerCutAt(uint32_t nth_flash_operation);  // 0: no cut
  void ClearFaults();  // request faults, power cut, and the flashes' faults
  uint32_t RequestCount(RequestKind kind) const;
  uint32_t FlashOperations() const;

  // Power: a cut keeps the flash as it is, takes the device off the bus and makes every
  // transfer fail; power on brings it back as at start, under its power-on mode.
  void PowerCut();
  void PowerOn();
  // The cable: unplugging takes the power away as a cut does; plugging powers the device on.
  void Unplug() { PowerCut(); }
  void Plug() { PowerOn(); }
  // Leaves the bus and comes back in the given mode (its IDs) with a new address
  // (0: the next one).
  void Reenumerate(Mode mode, uint8_t address = 0);
  // Where a device that comes back on the bus gets its address: the simulator hands out the next
  // free one on the device's bus, as a host does. Without one the device takes its old address
  // plus one.
  using AddressSource = std::function<uint8_t(const Device&)>;
  void SetAddressSource(AddressSource source);
  // The address the device holds on its bus now: 0 while it is off the bus.
  uint8_t HeldAddress() const;

  // Which PD copy runs (1 or 2; 0 in ROM code), as the boot after the last reset chose it or,
  // before any reset, as the boot rule finds it now (copy 1 when neither copy holds).
  int RunningCopy() const;
  // The first PD copy whose CRC-16 over the chip's image size holds, else the second; 0: none.
  int BootCopy() const;
  // True between a reset and the device's return to the bus.
  bool Resetting() const;
  uint16_t UnlockCounter() const;
  // Level a GPIO pin (1 to 10) drives: 0 or 1, or -1 when its output is not enabled.
  int GpioLevel(int gpio) const;

  // The I2C expander: its registers and every change of pin 0 since the simulator started.
  uint8_t ExpanderReg(uint8_t reg) const;
  std::vector<PinChange> ExpanderPin0Log() const;

  // Arrival (true) and departure (false). Called under the lock; the departure is told while
  // the old IDs and path still hold.
  using PresenceListener = std::function<void(Device&, bool arrived)>;
  int AddPresenceListener(PresenceListener listener);
  void RemovePresenceListener(int id);

 private:
  explicit Device(const DeviceConfig& config, std::shared_ptr<std::recursive_mutex> lock);
  bool Load_Flash(int port, std::string* error);
  void Power_On_Registers();
  void Leave();
  void Arrive();
  void Notify(bool arrived);
  uint8_t Next_Address() const;
  Outcome Handle(RequestKind kind, const usb::SetupPacket& setup, uint8_t* data,
                 uint32_t* transferred);
  Outcome Handle_Spi(RequestKind kind, const usb::SetupPacket& setup, uint8_t* data,
                     uint32_t* transferred);
  uint8_t Reg_Read(uint16_t reg);
  void Reg_Write(uint16_t reg, uint8_t value);
  Flash* Selected_Flash();
  bool Fault_Fires(RequestKind kind, Outcome* as);
  void After_Flash_Cut();
  // sim_modes.cpp
  void Power_On_Modes();
  void Power_Restored();
  void Cancel_Return();
  Outcome Device_Command(RequestKind kind);
  void After_Request();
  void Catch_Up();
  Outcome Pd_Version(const usb::SetupPacket& setup, uint8_t* data, uint32_t* transferred);
  // sim_sha_range.cpp
  Outcome Sha_Range_Command(RequestKind kind, const usb::SetupPacket& setup, const uint8_t* data);
  // sim_i2c.cpp
  void Expander_Power_On();
  Outcome I2c_Write(const usb::SetupPacket& setup, const uint8_t* data);
  // sim_unlock.cpp
  bool Load_Unlock_Key(std::string* error);
  void Unlock_Power_On();
  bool Locked_Refuses(RequestKind kind) const;
  Outcome Unlock_Request(RequestKind kind, const usb::SetupPacket& setup, uint8_t* data,
                         uint32_t* transferred);
  // sim_security.cpp: the engine's registers with an effect; false for every other register.
  void Security_Power_On();
  bool Security_Read(uint16_t reg, uint8_t* value);
  bool Security_Write(uint16_t reg, uint8_t value);
  Outcome Security_Update_Command(const usb::SetupPacket& setup, const uint8_t* data);
  Outcome Ecdsa_Verify_Command(const usb::SetupPacket& setup, const uint8_t* data);

  DeviceConfig config_;
  std::shared_ptr<std::recursive_mutex> lock_;
  std::string location_;
  std::string instance_;
  bool present_ = true;
  Mode mode_ = Mode::Firmware;
  uint8_t address_ = 1;
  uint32_t generation_ = 0;
  std::vector<uint8_t> regs_;
  Flash flash_[SPI_PORTS];
  // The flash files: the lock while held (-1: not held), and which file was read or written last.
  int lock_fd_[SPI_PORTS] = {-1, -1};
  FlashFileMark file_mark_[SPI_PORTS];
  int holds_ = 0;
  int spim_port_ = -1;  // the flash the SPI master selected, -1: none
  std::vector<LogEntry> log_;
  size_t log_dropped_ = 0;
  std::vector<RequestFault> faults_;
  uint32_t counts_[static_cast<size_t>(RequestKind::Count)] = {};
  uint32_t power_cut_at_ = 0;
  uint32_t flash_ops_ = 0;
  int next_listener_ = 1;
  std::vector<std::pair<int, PresenceListener>> listeners_;
  AddressSource address_source_;
  // Resets and ROM code.
  bool rom_selected_ = false;    // 0xA0 taken: the next reset goes to ROM code
  bool reset_requested_ = false;  // takes effect once the request is answered
  bool reset_to_rom_ = false;
  bool returning_ = false;       // off the bus until return_at_us_
  uint64_t return_at_us_ = 0;
  Mode return_mode_ = Mode::Rom;
  int return_copy_ = 0;
  int running_copy_ = 0;         // 0: not chosen by a reset
  // Unlock exchange.
  UnlockKey unlock_key_;
  uint16_t unlock_counter_ = 0;
  uint16_t unlock_serial_ = 0;   // the last counter value an unlock gave
  bool challenge_out_ = false;   // a challenge was read and not answered yet
  uint16_t challenge_ = 0;
  uint32_t rng_ = 0;
  // I2C expander: input, output, polarity, configuration.
  uint8_t expander_[4] = {};
  std::vector<PinChange> pin0_log_;
  // Security engine; null on chips without one.
  std::unique_ptr<SecurityEngine> security_;
};

}  // namespace sim
