/*
 * Implements one simulated device: the constructor derives the location, port path, instance and
 * address from the record and hands each part its settings, and Create then loads the flash and
 * key files that can fail. Control() is the path of every request: it applies a reset return that
 * has come due, logs the request, applies a configured fault or a refusal, and otherwise passes it
 * to Handle(), which routes it to the register file or to a part. After each request
 * After_Request() lets a pending reset take the device off the bus, and Catch_Up() brings it back
 * once the reset time is over. Leave() and Arrive() are the only places presence changes, and they
 * tell the listeners. The register file, presence, mode and address are shared by all of these,
 * under one recursive lock that may be the simulator's.
 */
#include "sim_device.h"

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "protocol/chip_catalogue.h"
#include "protocol/gpio_table.h"
#include "protocol/register_map.h"
#include "protocol/vendor_requests.h"
#include "usb/usb_location.h"
#include "win32/win_clock.h"
#include "win32/winusb.h"

namespace sim {
namespace {

constexpr uint8_t USB_CLASS_BILLBOARD = 0x11;
constexpr uint8_t USB_CLASS_VENDOR = 0xFF;
// The register file spans every 16-bit address, so any uint16_t register number indexes regs_ in
// range.
constexpr size_t REG_SPACE = 0x10000;

// Each byte becomes one code unit without decoding, so only ASCII text round-trips through Widen
// and Narrow.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c);
  return out;
}

// The number after `label` in a location text, 1 to 9999; 0 when there is none.
unsigned Location_Number(const std::string& text, const char* label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return 0;
  unsigned value = 0;
  size_t i = at + std::char_traits<char>::length(label);
  for (size_t digits = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (++digits > 4) return 0;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

std::string Hex4(uint16_t v, bool upper) {
  char buf[8];
  std::snprintf(buf, sizeof buf, upper ? "%04X" : "%04x", v);
  return buf;
}

}  // namespace

// A catalogued chip gives its first chip mode and its extended ID. Any other number is shown in
// extended-ID mode with its own high and low bytes, so 0x0ABC gives 0x0A and 0xBC.
ChipIdentity Chip_Identity(uint16_t chip) {
  if (const ChipEntry* e = Chip_Entry(chip)) return {e->ChipModes[0], e->ExtIdHigh, e->ExtIdLow};
  return {CHIP_MODE_EXTENDED_ID, static_cast<uint8_t>(chip >> 8), static_cast<uint8_t>(chip)};
}

// ---------------------------------------------------------------------------------------------

Device::Device(const DeviceConfig& config, std::shared_ptr<std::recursive_mutex> lock)
    : config_(config), lock_(std::move(lock)), regs_(REG_SPACE, 0) {
  // Without a shared lock the device makes its own, so it can stand alone.
  if (!lock_) lock_ = std::make_shared<std::recursive_mutex>();
  char buf[64];
  usb::PortPath at;
  const bool placed = usb::Parse_Port_Path(Widen(config_.PortPath), &at);
  // The configured Location wins, then the text of a parsed port path, then a default from Number:
  // Number 3 gives "Port_#0003.Hub_#0001".
  if (!config_.Location.empty()) {
    location_ = config_.Location;
  } else if (placed) {
    location_ = Narrow(usb::Location_Information_Text(at));
  } else {
    std::snprintf(buf, sizeof buf, "Port_#%04d.Hub_#0001", config_.Number);
    location_ = buf;
  }
  if (placed) {
    port_path_ = config_.PortPath;
  } else {
    // One tier below the root hub, as the location's numbers say.
    const unsigned hub = Location_Number(location_, "Hub_#"), port = Location_Number(location_, "Port_#");
    // From "Port_#0003.Hub_#0001" this gives "1-3". A location that lacks either number leaves the
    // port path empty.
    if (hub != 0 && port != 0) port_path_ = std::to_string(hub) + "-" + std::to_string(port);
  }
  if (config_.Instance.empty()) {
    // Number 2 gives "5&2f1c3a0b&0&2".
    std::snprintf(buf, sizeof buf, "5&2f1c3a0b&0&%d", config_.Number);
    instance_ = buf;
  } else {
    instance_ = config_.Instance;
  }
  mode_ = config_.PowerOnMode;
  // An address of 0 in the record means 1 + Number, kept to 7 bits: Number 1 gives address 2.
  address_ = config_.Address ? config_.Address : static_cast<uint8_t>((1 + config_.Number) & 0x7F);
  present_ = config_.Plugged;
  // Each part takes its settings.
  requests_.Faults = config_.RequestFaults;
  flashes_.PowerCutAt = config_.PowerCutAt;
  modes_.ResetTimeMs = config_.ResetTimeMs;
  modes_.RomPdVersion = config_.RomPdVersion;
  unlock_.Client = config_.UnlockClient;
  unlock_.LockedRefuses = config_.LockedRefuses;
  if (Chip_Has_Security_Engine(config_.Chip)) {
    security_ = std::make_unique<SecurityEngine>();
    security_->EccStuck = config_.EccStuck;
    security_->ShaStuck = config_.ShaStuck;
    security_->ScyCheckSeconds = config_.ScyCheckSeconds;
  }
  // This has to come after address_, mode_ and security_ are set, because Power_On_Registers
  // writes the address register and powers on the security engine.
  Power_On_Registers();
  Power_Restored();
  Expander_Power_On(expander_);
}

Device::~Device() {
  // Errors from the last save are dropped here. The file locks go only after the save.
  Save_Flash();
  Flash_Bank_Unlock(flashes_);
}

std::unique_ptr<Device> Device::Create(const DeviceConfig& config, std::string* error,
                                       std::shared_ptr<std::recursive_mutex> lock) {
  // The constructor cannot fail. The file loading that can fail comes after it, and on failure the
  // half-made device is destroyed.
  std::unique_ptr<Device> d(new Device(config, std::move(lock)));
  std::string why;
  auto fail = [&]() -> std::unique_ptr<Device> {
    if (error) *error = config.Name + ": " + why;
    return nullptr;
  };
  for (int port = 0; port < SPI_PORTS; ++port) {
    // Port 0 is always loaded; other ports only when their record says Present. The error reads
    // "<section>: <reason>".
    if ((port == 0 || config.Flash[port].Present) && !Flash_Bank_Load(d->flashes_, port, config.Flash[port], &why))
      return fail();
  }
  if (!Unlock_Load_Key(d->unlock_, config.UnlockKeyFile, &why)) return fail();
  return d;
}

void Device::Power_On_Registers() {
  // Every register is cleared first, so nothing survives a power-on or a re-enumeration except
  // what is set below.
  std::fill(regs_.begin(), regs_.end(), 0);
  ChipIdentity id = Chip_Identity(config_.Chip);
  // A ChipMode of 0 or more overrides the catalogue's mode.
  regs_[REG_CHIP_MODE] = config_.ChipMode >= 0 ? static_cast<uint8_t>(config_.ChipMode) : id.ChipMode;
  regs_[REG_EXT_ID_HIGH] = id.ExtHigh;
  regs_[REG_EXT_ID_LOW] = id.ExtLow;
  regs_[REG_EXT_ID_VERSION] = config_.ChipVersion;
  regs_[REG_USB_ADDRESS] = address_ & 0x7F;
  regs_[REG_CABLE_STATE] = config_.CableState;
  regs_[REG_UFP_STATUS_LO] = static_cast<uint8_t>(config_.UfpStatus);
  regs_[REG_UFP_STATUS_HI] = static_cast<uint8_t>(config_.UfpStatus >> 8);
  Spi_Master_Power_On(spi_);
  Flash_Bank_Power_On(flashes_);
  if (security_)
    Security_Power_On(*security_, config_.TrngSeed ? config_.TrngSeed : 0x5EED0000u + static_cast<uint64_t>(config_.Number));
  Modes_Power_On(modes_);
}

// After a power cut: no reset under way, and locked again.
void Device::Power_Restored() {
  modes_.Returning = false;
  // Only this path relocks the unlock exchange. Catch_Up and Reenumerate do not call it, so the
  // unlock state outlasts a reset.
  Unlock_Power_On(unlock_, config_.UnlockCounter, config_.Number);
}

bool Device::Present() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  // A reset return that has come due is applied first, so presence is never reported stale.
  const_cast<Device*>(this)->Catch_Up();  // a reset may be over by now
  return present_;
}
Mode Device::Run_Mode() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return mode_;
}
uint16_t Device::Current_Vid() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  // The IDs follow the mode, so the interface path and instance ID change when the device comes
  // back in ROM code.
  return mode_ == Mode::Firmware ? config_.Vid : config_.RomVid;
}
uint16_t Device::Current_Pid() const {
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

std::u16string Device::Interface_Path() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  // Hex is lowercase here but uppercase in Instance_Id. The recursive lock lets the nested
  // Current_Vid and Current_Pid calls lock again.
  std::string p = "\\\\?\\usb#vid_" + Hex4(Current_Vid(), false) + "&pid_" + Hex4(Current_Pid(), false) +
                  "#" + instance_ + "#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
  return Widen(p);
}

std::u16string Device::Instance_Id() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return Widen("USB\\VID_" + Hex4(Current_Vid(), true) + "&PID_" + Hex4(Current_Pid(), true) + "\\" + instance_);
}

void Device::Device_Descriptor(uint8_t d[18]) const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  uint16_t vid = Current_Vid(), pid = Current_Pid(), bcd = config_.BcdDevice;
  // The VID, PID and bcdDevice are little-endian. The string indexes are 1 and 2, there is no
  // serial string (index 0), and there is one configuration.
  const uint8_t desc[18] = {18, USB_DEVICE_DESCRIPTOR_TYPE, 0x01, 0x02,  // bcdUSB 2.01: Billboard needs the BOS
                            USB_CLASS_BILLBOARD, 0, 0, 64,
                            static_cast<uint8_t>(vid), static_cast<uint8_t>(vid >> 8),
                            static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8),
                            static_cast<uint8_t>(bcd), static_cast<uint8_t>(bcd >> 8),
                            1, 2, 0, 1};
  std::copy(desc, desc + 18, d);
}

// wTotalLength 18 is the two 9-byte descriptors. 0x80 marks the device bus-powered, and 50 in 2 mA
// units is 100 mA.
std::vector<uint8_t> Device::Config_Descriptor() const {
  // One configuration, one vendor interface without endpoints: everything goes over EP0.
  return {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 18, 0, 1, 1, 0, 0x80, 50,
          9, 4, 0, 0, 0, USB_CLASS_VENDOR, 0, 0, 0};
}

// Reg and Set_Reg bypass Reg_Read and Reg_Write: they skip the run-state bit, the SPI and security
// side effects and the read-only rule.
uint8_t Device::Reg(uint16_t reg) const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return regs_[reg];
}

void Device::Set_Reg(uint16_t reg, uint8_t value) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  regs_[reg] = value;
}

bool Device::Has_Flash(int port) const { return Flash_Bank_Has(flashes_, port); }

// Any port other than 1 maps to port 0.
Flash& Device::Flash_At(int port) { return flashes_.Ports[port == 1 ? 1 : 0]; }

bool Device::Save_Flash(std::string* error) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return Flash_Bank_Save(flashes_, error);
}

bool Device::Hold(std::string* error) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return Flash_Bank_Hold(flashes_, error);
}

void Device::Release() {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  Flash_Bank_Release(flashes_);
}

bool Device::Held() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  // Holds nest, so the device stays held until each Hold has had its Release.
  return flashes_.Holds > 0;
}

std::vector<LogEntry> Device::Log() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return requests_.Entries;
}

std::string Device::Log_Text() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return Ledger_Text(requests_);
}

void Device::Clear_Log() {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  // The dropped count restarts along with the entries.
  requests_.Entries.clear();
  requests_.Dropped = 0;
}

size_t Device::Log_Dropped() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return requests_.Dropped;
}

void Device::Add_Request_Fault(const RequestFault& fault) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  Ledger_Add_Fault(requests_, fault);
}

void Device::Set_Power_Cut_At(uint32_t n) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  Flash_Bank_Cut_At(flashes_, n);
}

void Device::Clear_Faults() {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  requests_.Faults.clear();
  Flash_Bank_Clear_Faults(flashes_);
}

uint32_t Device::Request_Count(RequestKind kind) const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return Ledger_Count_Of(requests_, kind);
}

uint32_t Device::Flash_Operations() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return flashes_.Operations;
}

int Device::Add_Presence_Listener(PresenceListener listener) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  // Ids start at 1, only increase and are never reused.
  int id = next_listener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void Device::Remove_Presence_Listener(int id) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void Device::Set_Address_Source(AddressSource source) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  address_source_ = std::move(source);
}

uint8_t Device::Held_Address() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return present_ ? address_ : 0;
}

uint8_t Device::Next_Address() const {
  // Without an address source, 5 gives 6 and 127 wraps to 1, so the address stays within 1 to 127.
  if (address_source_) return address_source_(*this);
  return static_cast<uint8_t>(address_ % 127 + 1);
}

void Device::Notify(bool arrived) {
  // Iterating over a copy means a listener added during a notification is not told this time.
  auto copy = listeners_;  // a listener may remove itself
  for (auto& l : copy) l.second(*this, arrived);
}

void Device::Leave() {
  // Listeners are told before present_ and the generation change, so they still see the old IDs
  // and path.
  if (!present_) return;
  Notify(false);
  present_ = false;
  ++generation_;
}

void Device::Arrive() {
  if (present_) return;
  // Presence is set before listeners are told, so they see the device present with its new IDs.
  present_ = true;
  Notify(true);
}

void Device::Power_Cut() {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  // Cleared even when the device is off the bus, so a cut during a reset's absence cancels the
  // return. The flash is saved before the device leaves.
  modes_.Returning = false;
  if (!present_) return;
  Save_Flash();
  Leave();
}

void Device::Power_On() {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  if (present_) return;
  // The address is kept across a power cut and power on; only the mode returns to the power-on
  // mode.
  mode_ = config_.PowerOnMode;
  Power_On_Registers();
  Power_Restored();
  Expander_Power_On(expander_);
  // Clearing the cut flags stops the next Control from treating the device as cut again.
  for (Flash& f : flashes_.Ports) f.PowerWasCut = false;
  Arrive();
}

void Device::Reenumerate(Mode mode, uint8_t address) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  Leave();
  mode_ = mode;
  // A given address is kept to 7 bits, so 0x85 becomes 0x05. Leave() runs before the mode changes,
  // so the departure is told with the old IDs.
  address_ = address ? (address & 0x7F) : Next_Address();
  Power_On_Registers();
  Arrive();
}

// Which PD copy runs and how the device comes back after a reset.

int Device::Boot_Copy() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return sim::Boot_Copy(flashes_.Ports[0].Bytes, config_.Chip);
}

int Device::Running_Copy() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  // In ROM code this is 0. After a reset return it is the copy that booted; before any reset it is
  // the boot rule's choice, or copy 1.
  if (mode_ != Mode::Firmware) return 0;
  if (modes_.RunningCopy) return modes_.RunningCopy;
  int copy = Boot_Copy();
  return copy ? copy : 1;
}

bool Device::Resetting() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  const_cast<Device*>(this)->Catch_Up();
  return modes_.Returning;
}

void Device::After_Request() {
  // A reset asked for while the device is off the bus is dropped, so it cannot fire later.
  if (!present_) {
    modes_.ResetRequested = false;
    return;
  }
  if (!Modes_Take_Reset(modes_, flashes_.Ports[0].Bytes, config_.Chip)) return;
  Leave();
  // With ResetTimeMs 0 the return is due at once, and the Catch_Up call below brings the device
  // back within the same request.
  Modes_Start_Return(modes_, Clock_Now_Us());
  Catch_Up();
}

void Device::Catch_Up() {
  // Comes back in the return mode with a fresh address and registers, and records the copy that
  // booted.
  if (!Modes_Return_Due(modes_, Clock_Now_Us())) return;
  modes_.Returning = false;
  mode_ = modes_.ReturnMode;
  address_ = Next_Address();
  Power_On_Registers();
  modes_.RunningCopy = modes_.ReturnCopy;
  Arrive();
}

uint16_t Device::Unlock_Counter() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return unlock_.Counter;
}

int Device::Gpio_Level(int gpio) const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  if (gpio < GPIO_FIRST || gpio > GPIO_LAST) return -1;
  const GpioPin& pin = GpioTable[gpio];
  uint8_t v = regs_[pin.Reg];
  if (!(v & pin.EnableBit)) return -1;
  return (v & pin.LevelBit) ? 1 : 0;
}

uint8_t Device::Expander_Reg(uint8_t reg) const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return sim::Expander_Reg(expander_, reg);
}

std::vector<PinChange> Device::Expander_Pin0_Log() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return expander_.Pin0Log;
}

// ---------------------------------------------------------------------------------------------

Outcome Device::Control(const usb::SetupPacket& setup, uint8_t* data, uint32_t* transferred) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  // A finished reset is applied first, so the request meets the device back on the bus.
  Catch_Up();
  uint32_t got = 0;
  LogEntry entry;
  entry.TimeUs = Clock_Now_Us();
  entry.Setup = setup;
  entry.Kind = Request_Decode(setup);
  entry.Withheld = Log_Withholds_Data(entry.Kind, setup);
  bool in = (setup.RequestType & 0x80) != 0;
  // OUT data is logged before handling, since a handler may change the buffer. IN data is logged
  // after it.
  if (!in && data && setup.Length && !entry.Withheld) entry.Data.assign(data, data + setup.Length);

  Outcome result;
  Outcome as;
  // Faults count only requests made while the device is present. as receives the fault's outcome.
  const bool faulted = present_ && Ledger_Count(requests_, entry.Kind, &as);
  // A stop: the program halts as the request arrives, so that a test can kill it at a known
  // point; let go on, it gets its answer as usual.
  if (faulted && as == Outcome::Ok) raise(SIGSTOP);
  // Precedence: absent gives Gone, then a configured fault, then a missing buffer or a refusal
  // while locked gives Stall, and only then the request is handled.
  if (!present_) {
    result = Outcome::Gone;
  } else if (faulted && as != Outcome::Ok) {
    result = as;
    // The clock is charged with the transfer timeout, so a timeout costs the time a real one
    // would.
    if (as == Outcome::Timeout) Clock_Charge_Us(TRANSFER_TIMEOUT_US);
    // A Gone fault acts as a power cut: the flash is saved and the device leaves.
    if (as == Outcome::Gone) Power_Cut();
  } else if ((setup.Length && !data) || Unlock_Refuses(unlock_, entry.Kind)) {
    result = Outcome::Stall;
  } else {
    result = Handle(entry.Kind, setup, data, &got);
    // A flash operation that cut the power, or a handler that took the device off the bus, turns
    // the answer into Gone.
    if (!present_ || Flash_Bank_Power_Was_Cut(flashes_)) {
      if (Flash_Bank_Power_Was_Cut(flashes_)) Power_Cut();
      result = Outcome::Gone;
    }
  }
  // A failed request moves no data, so *transferred is 0 and an IN log entry records no bytes.
  if (result != Outcome::Ok) got = 0;
  if (in && !entry.Withheld) entry.Data.assign(data, data + got);
  entry.Result = result;
  Ledger_Add(requests_, std::move(entry));
  if (transferred) *transferred = got;
  // The reset runs after logging, so the reset request is logged with its answer before the device
  // leaves.
  After_Request();
  return result;
}

Outcome Device::Handle(RequestKind kind, const usb::SetupPacket& s, uint8_t* data, uint32_t* got) {
  // The low byte of wIndex gives the high byte of the register and the high byte of wValue gives
  // the low one: Index 0x10 with Value 0x0500 gives 0x1005.
  uint16_t reg = static_cast<uint16_t>((s.Index << 8) | (s.Value >> 8));
  switch (kind) {
    case RequestKind::GetDescriptor: {
      // Only device and configuration descriptors are answered; other types stall. The answer is
      // cut to wLength, so asking 9 bytes of the configuration gives its first descriptor.
      uint8_t type = s.Value >> 8;
      std::vector<uint8_t> d;
      if (type == USB_DEVICE_DESCRIPTOR_TYPE) {
        d.resize(18);
        Device_Descriptor(d.data());
      } else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
        d = Config_Descriptor();
      } else {
        return Outcome::Stall;
      }
      *got = std::min<uint32_t>(s.Length, static_cast<uint32_t>(d.size()));
      std::copy(d.begin(), d.begin() + *got, data);
      return Outcome::Ok;
    }
    case RequestKind::ReadReg:
      // With a length of 0 the request succeeds and moves nothing.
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
      // The descending kinds step down from the start register, and the uint16_t cast wraps 0x0000
      // to 0xFFFF.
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
      Outcome o = Sha_Range_Command(security_.get(), regs_, flashes_.Ports[0].Bytes, kind, s, data);
      if (o == Outcome::Ok) *got = s.Length;
      return o;
    }
    case RequestKind::EcdsaVerify: {
      Outcome o = Ecdsa_Verify_Command(security_.get(), regs_, flashes_.Ports[0].Bytes, s, data);
      if (o == Outcome::Ok) *got = s.Length;
      return o;
    }
    // The firmware's own signing and the SHA challenge are not modelled: taken without effect.
    case RequestKind::EcdsaSign:
    case RequestKind::ShaChallenge:
      *got = s.Length;
      return Outcome::Ok;
    case RequestKind::I2cWrite:
      if (Expander_Write(expander_, s, data) != Outcome::Ok) return Outcome::Stall;
      *got = s.Length;
      return Outcome::Ok;
    case RequestKind::ScyUpdate:
      return Security_Update_Command(security_.get(), regs_, flashes_.Ports[0].Bytes, s, data);
    case RequestKind::SelectRom:
    case RequestKind::Reset:
    case RequestKind::ResetToRom:
      // The modes part gets the chip mode register to decide the reset.
      return Modes_Command(modes_, kind, regs_[REG_CHIP_MODE]);
    case RequestKind::MathChlgRead:
    case RequestKind::MathChlgSts:
    case RequestKind::MathChlgExam:
      return Unlock_Request(unlock_, kind, s, data, got);
    case RequestKind::PdVersion:
      return Pd_Version_Answer(modes_, mode_, Running_Copy(), flashes_.Ports[0].Bytes, config_.Chip, s, data, got);
    case RequestKind::TaskStatus:
      // Task status answers all zeros for the requested length.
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
      return Spi_Request(spi_, flashes_, regs_, kind, s, data, got);
    case RequestKind::Unknown:
    case RequestKind::Count:
      break;
  }
  return Outcome::Stall;
}

uint8_t Device::Reg_Read(uint16_t reg) {
  uint8_t value;
  // The firmware bit always shows the current mode, whatever is stored.
  if (reg == REG_RUN_STATE)
    return static_cast<uint8_t>((regs_[reg] & ~RUN_STATE_FIRMWARE) | (mode_ == Mode::Firmware ? RUN_STATE_FIRMWARE : 0));
  // The SPI master and then the security engine get the first claim on a register; the store
  // answers the rest.
  if (Spi_Master_Read(reg, &value)) return value;
  if (security_ && Security_Read(*security_, regs_, reg, &value)) return value;
  return regs_[reg];
}

void Device::Reg_Write(uint16_t reg, uint8_t value) {
  switch (reg) {
    case REG_CHIP_MODE:
    case REG_USB_ADDRESS:
    case REG_EXT_ID_HIGH:
    case REG_EXT_ID_LOW:
    case REG_EXT_ID_VERSION:
      // Writes to these are ignored but still answer Ok.
      return;  // read-only
    case REG_RUN_STATE:
      // The firmware bit is never stored, since reads take it from the mode.
      regs_[reg] = value & ~RUN_STATE_FIRMWARE;
      return;
    default:
      if (Spi_Master_Write(spi_, flashes_, regs_, reg, value)) return;
      if (security_ && Security_Write(*security_, regs_, reg, value)) return;
      regs_[reg] = value;
      return;
  }
}

}  // namespace sim
