// One simulated PD controller as the host sees it over USB: the vendor requests and their
// answers, the register file, the bus presence with its IDs and address. Its parts keep their own
// state: the flashes and their files (sim_flash_bank.h), the SPI master (sim_spi_master.h), resets
// and ROM code (sim_modes.h), the unlock exchange (sim_unlock.h), the I2C expander (sim_i2c.h), the
// security engine (sim_security.h), and the request log with its faults (sim_request.h). The device
// routes each request to its part.
//
// Control() is the one way in; the Win32 stand-in (through the simulator backend) and the
// umockdev bridge both drive it. Every member function takes the simulator's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb/usb_backend.h"
#include "sim_config.h"
#include "sim_flash_bank.h"
#include "sim_i2c.h"
#include "sim_modes.h"
#include "sim_request.h"
#include "sim_security.h"
#include "sim_spi_master.h"
#include "sim_unlock.h"

namespace sim {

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
  Mode Run_Mode() const;
  uint16_t Current_Vid() const;
  uint16_t Current_Pid() const;
  uint8_t Address() const;
  uint32_t Generation() const;  // moves on every time the device leaves the bus
  std::u16string Interface_Path() const;
  std::u16string Instance_Id() const;  // USB\VID_xxxx&PID_xxxx\<instance>
  std::string Location() const { return location_; }
  // Bus and ports as usb::Parse_Port_Path reads them; empty when the location names no hub and port.
  std::string Port_Path() const { return port_path_; }
  void Device_Descriptor(uint8_t out[18]) const;
  std::vector<uint8_t> Config_Descriptor() const;  // configuration with its one interface

  // Registers as stored, without the effects of a request.
  uint8_t Reg(uint16_t reg) const;
  void Set_Reg(uint16_t reg, uint8_t value);

  bool Has_Flash(int port) const;
  Flash& Flash_At(int port);  // port 0 or 1; tests read and write its bytes and faults
  std::vector<uint8_t>& Flash_Bytes(int port = 0) { return Flash_At(port).Bytes; }
  // Writes changed flash contents back to their files.
  bool Save_Flash(std::string* error = nullptr);
  // A program holds the device while it has claimed its interface: an exclusive lock on each
  // flash file, kept across the saves, so a second program (another simulator on the same file)
  // finds the device busy as a claimed USB interface is. Holds nest within one simulator; false
  // (nothing held) when another holds a file. A flash file that another program wrote since it
  // was read is read again when the hold begins, unless this device changed its flash since.
  bool Hold(std::string* error = nullptr);
  void Release();
  bool Held() const;

  std::vector<LogEntry> Log() const;
  std::string Log_Text() const;  // Log_Text of each entry, one per line
  void Clear_Log();
  size_t Log_Dropped() const;

  // Both count from the call: the n-th request of the kind, the n-th erase or page program.
  void Add_Request_Fault(const RequestFault& fault);
  void Set_Power_Cut_At(uint32_t nth_flash_operation);  // 0: no cut
  void Clear_Faults();  // request faults, power cut, and the flashes' faults
  uint32_t Request_Count(RequestKind kind) const;
  uint32_t Flash_Operations() const;

  // Power: a cut keeps the flash as it is, takes the device off the bus and makes every
  // transfer fail; power on brings it back as at start, under its power-on mode.
  void Power_Cut();
  void Power_On();
  // The cable: unplugging takes the power away as a cut does; plugging powers the device on.
  void Unplug() { Power_Cut(); }
  void Plug() { Power_On(); }
  // Leaves the bus and comes back in the given mode (its IDs) with a new address
  // (0: the next one).
  void Reenumerate(Mode mode, uint8_t address = 0);
  // Where a device that comes back on the bus gets its address: the simulator hands out the next
  // free one on the device's bus, as a host does. Without one the device takes its old address
  // plus one.
  using AddressSource = std::function<uint8_t(const Device&)>;
  void Set_Address_Source(AddressSource source);
  // The address the device holds on its bus now: 0 while it is off the bus.
  uint8_t Held_Address() const;

  // Which PD copy runs (1 or 2; 0 in ROM code), as the boot after the last reset chose it or,
  // before any reset, as the boot rule finds it now (copy 1 when neither copy holds).
  int Running_Copy() const;
  // The first PD copy whose CRC-16 over the chip's image size holds, else the second; 0: none.
  int Boot_Copy() const;
  // True between a reset and the device's return to the bus.
  bool Resetting() const;
  uint16_t Unlock_Counter() const;
  // Level a GPIO pin (1 to 10) drives: 0 or 1, or -1 when its output is not enabled.
  int Gpio_Level(int gpio) const;

  // The I2C expander: its registers and every change of pin 0 since the simulator started.
  uint8_t Expander_Reg(uint8_t reg) const;
  std::vector<PinChange> Expander_Pin0_Log() const;

  // Arrival (true) and departure (false). Called under the lock; the departure is told while
  // the old IDs and path still hold.
  using PresenceListener = std::function<void(Device&, bool arrived)>;
  int Add_Presence_Listener(PresenceListener listener);
  void Remove_Presence_Listener(int id);

 private:
  explicit Device(const DeviceConfig& config, std::shared_ptr<std::recursive_mutex> lock);
  void Power_On_Registers();
  void Power_Restored();
  void Leave();
  void Arrive();
  void Notify(bool arrived);
  uint8_t Next_Address() const;
  Outcome Handle(RequestKind kind, const usb::SetupPacket& setup, uint8_t* data, uint32_t* transferred);
  uint8_t Reg_Read(uint16_t reg);
  void Reg_Write(uint16_t reg, uint8_t value);
  void After_Request();
  void Catch_Up();

  DeviceConfig config_;
  std::shared_ptr<std::recursive_mutex> lock_;
  std::string location_;
  std::string port_path_;
  std::string instance_;
  bool present_ = true;
  Mode mode_ = Mode::Firmware;
  uint8_t address_ = 1;
  uint32_t generation_ = 0;
  std::vector<uint8_t> regs_;
  int next_listener_ = 1;
  std::vector<std::pair<int, PresenceListener>> listeners_;
  AddressSource address_source_;
  // The parts.
  FlashBank flashes_;
  SpiMaster spi_;
  ResetModes modes_;
  UnlockExchange unlock_;
  I2cExpander expander_;
  std::unique_ptr<SecurityEngine> security_;  // null on chips without one
  RequestLedger requests_;
};

}  // namespace sim
