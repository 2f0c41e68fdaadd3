#include "simulator.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "win32/win_clock.h"
#include "sim_modes.h"
#include "sim_security.h"

namespace sim {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool Parse_Number(const std::string& text, uint32_t max, uint32_t* out) {
  uint64_t v = 0;
  if (!Parse_Sim_Number(Trim(text), max, &v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) parts.push_back(Trim(cur));
  return parts;
}

bool Parse_Outcome(const std::string& s, Outcome* out) {
  std::string l = Lower(s);
  if (l == "stall") *out = Outcome::Stall;
  else if (l == "timeout") *out = Outcome::Timeout;
  else if (l == "gone") *out = Outcome::Gone;
  else return false;
  return true;
}

constexpr uint32_t kMaxPlugSeconds = 86400;

struct Parser {
  std::string base_dir;
  DeviceConfig* dev = nullptr;
  std::string error;

  bool Fail(const std::string& what) {
    error = what;
    return false;
  }

  std::string Resolve(const std::string& path) const {
    std::filesystem::path p(path);
    if (p.is_relative() && !base_dir.empty()) p = std::filesystem::path(base_dir) / p;
    return p.string();
  }

  bool Num(const std::string& key, const std::string& v, uint32_t max, uint32_t* out) {
    if (!Parse_Number(v, max, out)) return Fail(key + ": not a number up to " + std::to_string(max));
    return true;
  }

  bool Flag(const std::string& key, const std::string& v, bool* out) {
    uint32_t n;
    if (!Num(key, v, 1, &n)) return false;
    *out = n != 0;
    return true;
  }

  bool Key(const std::string& key, const std::string& v) {
    DeviceConfig& d = *dev;
    std::string k = Lower(key);
    uint32_t n = 0;
    if (k == "chip") return Num(key, v, 0xFFFF, &n) && (d.Chip = static_cast<uint16_t>(n), true);
    if (k == "chipmode") return Num(key, v, 0xFF, &n) && (d.ChipMode = static_cast<int>(n), true);
    if (k == "chipversion") return Num(key, v, 0xFF, &n) && (d.ChipVersion = static_cast<uint8_t>(n), true);
    if (k == "cable") return Num(key, v, 0xFF, &n) && (d.CableState = static_cast<uint8_t>(n), true);
    if (k == "ufpstatus") return Num(key, v, 0xFFFF, &n) && (d.UfpStatus = static_cast<uint16_t>(n), true);
    if (k == "vid") return Num(key, v, 0xFFFF, &n) && (d.Vid = static_cast<uint16_t>(n), true);
    if (k == "pid") return Num(key, v, 0xFFFF, &n) && (d.Pid = static_cast<uint16_t>(n), true);
    if (k == "romvid") return Num(key, v, 0xFFFF, &n) && (d.RomVid = static_cast<uint16_t>(n), true);
    if (k == "rompid") return Num(key, v, 0xFFFF, &n) && (d.RomPid = static_cast<uint16_t>(n), true);
    if (k == "bcddevice") return Num(key, v, 0xFFFF, &n) && (d.BcdDevice = static_cast<uint16_t>(n), true);
    if (k == "address") {
      if (!Num(key, v, 127, &n)) return false;
      if (n == 0) return Fail("Address: 1 to 127");
      d.Address = static_cast<uint8_t>(n);
      return true;
    }
    if (k == "mode") {
      std::string m = Lower(v);
      if (m == "firmware") d.PowerOnMode = Mode::Firmware;
      else if (m == "rom") d.PowerOnMode = Mode::Rom;
      else return Fail("Mode: firmware or rom");
      return true;
    }
    if (k == "flash" || k == "flash2") {
      if (v.empty()) return Fail(key + ": file name missing");
      FlashConfig& f = d.Flash[k == "flash" ? 0 : 1];
      f.Present = true;
      f.Path = Resolve(v);
      return true;
    }
    if (k == "flashsize" || k == "flash2size") {
      if (!Num(key, v, 0xFFFFFFFF, &n)) return false;
      // Checked here, not only when the device is built, so that the message names the line.
      if (!Flash_Size_Valid(n)) return Fail(key + ": a power of two from 4 KiB to 16 MiB");
      FlashConfig& f = d.Flash[k == "flashsize" ? 0 : 1];
      f.Present = true;
      f.Size = n;
      return true;
    }
    if (k == "flashstatus1") return Num(key, v, 0xFF, &n) && (d.Flash[0].Status1 = static_cast<uint8_t>(n), true);
    if (k == "flashstatus2") return Num(key, v, 0xFF, &n) && (d.Flash[0].Status2 = static_cast<uint8_t>(n), true);
    if (k == "location") {
      d.Location = v;
      return true;
    }
    if (k == "instance") {
      if (v.empty() || v.find_first_of("#\\/ \t") != std::string::npos)
        return Fail("Instance: no '#', '\\', '/' or blanks");
      d.Instance = v;
      return true;
    }
    if (k == "openable") return Flag(key, v, &d.Openable);
    if (k == "plugged") return Flag(key, v, &d.Plugged);
    if (k == "plugafter" || k == "unplugafter") {
      if (!Num(key, v, kMaxPlugSeconds, &n)) return false;
      if (n == 0) return Fail(key + ": seconds from 1 to " + std::to_string(kMaxPlugSeconds));
      (k == "plugafter" ? d.PlugAfterSeconds : d.UnplugAfterSeconds) = n;
      return true;
    }
    if (k == "driver") {
      std::string m = Lower(v);
      if (m == "winusb") d.WinUsb = true;
      else if (m == "other") d.WinUsb = false;
      else return Fail("Driver: winusb or other");
      return true;
    }
    if (k == "failrequest") {
      std::istringstream in(v);
      std::string item;
      while (in >> item) {
        auto parts = Split(item, ',');
        RequestFault f;
        if (parts.size() < 2 || parts.size() > 3 || !Request_Kind_From_Name(parts[0], &f.Kind))
          return Fail("FailRequest: kind,n[,stall|timeout|gone] (" + item + ")");
        if (!Parse_Number(parts[1], 0xFFFFFFFF, &f.Nth) || f.Nth == 0)
          return Fail("FailRequest: n counts from 1 (" + item + ")");
        if (parts.size() == 3 && !Parse_Outcome(parts[2], &f.As))
          return Fail("FailRequest: stall, timeout or gone (" + item + ")");
        d.RequestFaults.push_back(f);
      }
      return true;
    }
    if (k == "stuckbusy") return Flag(key, v, &d.Flash[0].Faults.StuckBusy);
    if (k == "unerasedbyte" || k == "corruptread") {
      auto parts = Split(v, ',');
      uint32_t address = 0, second = 0;
      bool two = parts.size() == 2;
      if (parts.empty() || parts.size() > 2 || !Parse_Number(parts[0], 0xFFFFFF, &address) ||
          (two && !Parse_Number(parts[1], 0xFF, &second)))
        return Fail(key + ": address[,byte]");
      FlashFaults& f = d.Flash[0].Faults;
      if (k == "unerasedbyte") {
        f.UnerasedByte = true;
        f.UnerasedAddress = address;
        f.UnerasedValue = two ? static_cast<int>(second) : -1;
      } else {
        if (two && second == 0) return Fail("CorruptRead: the mask must not be 0");
        f.CorruptRead = true;
        f.CorruptAddress = address;
        f.CorruptMask = two ? static_cast<uint8_t>(second) : 0x01;
      }
      return true;
    }
    if (k == "powercutat") return Num(key, v, 0xFFFFFFFF, &d.PowerCutAt);
    if (k == "requestlog") {
      if (v.empty()) return Fail("RequestLog: file name missing");
      d.RequestLog = Resolve(v);
      return true;
    }
    int taken = Parse_Mode_Key(k, v, base_dir, &d, &error);
    if (taken < 0) taken = Parse_Security_Key(k, v, &d, &error);
    if (taken >= 0) return taken == 1;
    return Fail("unknown key " + key);
  }
};

}  // namespace

bool Parse_Sim_Text(const std::string& text, const std::string& base_dir,
                    std::vector<DeviceConfig>* out, std::string* error) {
  Parser p;
  p.base_dir = base_dir;
  std::vector<DeviceConfig> devices;
  std::set<std::string> keys_seen;
  std::istringstream in(text);
  std::string raw;
  int line_no = 0;
  auto fail = [&](const std::string& what) {
    if (error) *error = "line " + std::to_string(line_no) + ": " + what;
    return false;
  };
  auto finish = [&]() -> bool {
    if (devices.empty()) return true;
    DeviceConfig& d = devices.back();
    if (!keys_seen.count("vid") || !keys_seen.count("pid")) return fail("[" + d.Name + "] needs Vid and Pid");
    if (!keys_seen.count("romvid")) d.RomVid = d.Vid;
    if (!keys_seen.count("rompid")) d.RomPid = d.Pid;
    // Each of the timed cable changes must change something: a plug finds the device unplugged.
    const uint32_t plug = d.PlugAfterSeconds, unplug = d.UnplugAfterSeconds;
    if (plug && plug == unplug) return fail("[" + d.Name + "] PlugAfter and UnplugAfter at the same second");
    if (plug && d.Plugged && !(unplug && unplug < plug))
      return fail("[" + d.Name + "] PlugAfter needs the device unplugged by then (Plugged=0, or an earlier UnplugAfter)");
    if (unplug && !d.Plugged && !(plug && plug < unplug))
      return fail("[" + d.Name + "] UnplugAfter needs the device plugged in by then (Plugged=1, or an earlier PlugAfter)");
    return true;
  };
  while (std::getline(in, raw)) {
    ++line_no;
    std::string line = raw;
    size_t semi = line.find(';');
    if (semi != std::string::npos) line.erase(semi);
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return fail("bad section line");
      if (!finish()) return false;
      devices.emplace_back();
      devices.back().Name = Trim(line.substr(1, line.size() - 2));
      devices.back().Number = static_cast<int>(devices.size());
      keys_seen.clear();
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected key=value");
    if (devices.empty()) return fail("key outside a device section");
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (!keys_seen.insert(Lower(key)).second) return fail("key " + key + " given twice");
    p.dev = &devices.back();
    if (!p.Key(key, value)) return fail(p.error);
  }
  if (!finish()) return false;
  *out = std::move(devices);
  return true;
}

Simulator::Simulator() : lock_(std::make_shared<std::recursive_mutex>()) {}

Simulator::~Simulator() {
  {
    std::lock_guard<std::mutex> g(timer_lock_);
    timer_stop_ = true;
  }
  timer_wake_.notify_all();
  if (timer_.joinable()) timer_.join();
  Save();
}

void Simulator::Run_Due_Events() {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  const uint64_t now = Clock_Now_Us();
  // In time order, so a device unplugged and plugged in again ends up plugged in.
  while (!events_.empty() && events_.front().AtUs <= now) {
    const PlugEvent e = events_.front();
    events_.erase(events_.begin());
    if (e.Plug)
      e.Dev->Plug();
    else
      e.Dev->Unplug();
  }
}

void Simulator::Schedule(Device* device, uint32_t seconds, bool plug) {
  const PlugEvent e{device, Clock_Now_Us() + uint64_t{seconds} * 1000000, plug};
  events_.insert(std::upper_bound(events_.begin(), events_.end(), e,
                                  [](const PlugEvent& a, const PlugEvent& b) { return a.AtUs < b.AtUs; }),
                 e);
  if (timer_.joinable()) return;
  // Nobody may ask the device anything while the program waits for its user: the timer looks at
  // the clock on its own (virtual time moves only with the program's waits).
  timer_ = std::thread([this]() {
    std::unique_lock<std::mutex> l(timer_lock_);
    while (!timer_stop_) {
      l.unlock();
      Run_Due_Events();
      l.lock();
      timer_wake_.wait_for(l, std::chrono::milliseconds(10), [this]() { return timer_stop_; });
    }
  });
}

std::unique_ptr<Simulator> Simulator::Load_Text(const std::string& text, const std::string& base_dir,
                                                std::string* error) {
  std::vector<DeviceConfig> configs;
  if (!Parse_Sim_Text(text, base_dir, &configs, error)) return nullptr;
  auto s = std::make_unique<Simulator>();
  for (const DeviceConfig& c : configs) {
    if (!s->Add(c, error)) return nullptr;
  }
  return s;
}

std::unique_ptr<Simulator> Simulator::Load_File(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string base = std::filesystem::path(path).parent_path().string();
  std::string e;
  auto s = Load_Text(text.str(), base, &e);
  if (!s && error) *error = path + ": " + e;
  return s;
}

namespace {
// The bus of a device is the hub number of its location (the USB bridge puts it on that bus);
// a location without one counts as bus 0.
unsigned Bus_Of(const Device& device) {
  const std::string location = device.Location();
  const size_t at = location.find("Hub_#");
  if (at == std::string::npos) return 0;
  unsigned bus = 0;
  for (size_t i = at + 5; i < location.size() && location[i] >= '0' && location[i] <= '9' && bus < 100000; ++i)
    bus = bus * 10 + static_cast<unsigned>(location[i] - '0');
  return bus;
}
// Address 1 is the root hub's; a host wraps from 127 to 2.
uint8_t After(uint8_t address) { return address >= 127 ? 2 : static_cast<uint8_t>(address + 1); }
}  // namespace

Device* Simulator::Add(const DeviceConfig& config, std::string* error) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  DeviceConfig c = config;
  if (c.Number <= 0) c.Number = static_cast<int>(devices_.size()) + 1;
  auto d = Device::Create(c, error, lock_);
  if (!d) return nullptr;
  // The devices of the file were enumerated in file order under their addresses.
  next_address_[Bus_Of(*d)] = After(d->Address());
  d->SetAddressSource([this](const Device& device) { return Next_Bus_Address(device); });
  devices_.push_back(std::move(d));
  Device* added = devices_.back().get();
  if (c.PlugAfterSeconds) Schedule(added, c.PlugAfterSeconds, true);
  if (c.UnplugAfterSeconds) Schedule(added, c.UnplugAfterSeconds, false);
  return added;
}

uint8_t Simulator::Next_Bus_Address(const Device& device) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  const unsigned bus = Bus_Of(device);
  auto [entry, fresh] = next_address_.try_emplace(bus, 2);
  uint8_t candidate = entry->second;
  // At most 126 addresses to look at; with all of them taken the device shares one, as no host
  // would let it, but the simulator does not refuse the device.
  for (int tries = 0; tries < 126; ++tries, candidate = After(candidate)) {
    bool taken = false;
    for (const auto& other : devices_)
      if (other.get() != &device && Bus_Of(*other) == bus && other->HeldAddress() == candidate) taken = true;
    if (!taken) break;
  }
  entry->second = After(candidate);
  return candidate;
}

size_t Simulator::Count() const {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return devices_.size();
}

Device& Simulator::At(size_t index) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  return *devices_.at(index);
}

namespace {
bool Same_Text(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}
}  // namespace

Device* Simulator::Find_Path(const std::u16string& path) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  for (auto& d : devices_)
    if (d->Present() && Same_Text(d->InterfacePath(), path)) return d.get();
  return nullptr;
}

Device* Simulator::Find_Instance(const std::u16string& instance_id) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  std::u16string id = instance_id;
  for (auto& d : devices_) {
    std::u16string full = d->InstanceId();
    if (Same_Text(full, id) || Same_Text(full.substr(4), id)) return d.get();
  }
  return nullptr;
}

bool Simulator::Save(std::string* error) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  bool ok = true;
  for (auto& d : devices_) {
    ok = d->SaveFlash(error) && ok;
    const std::string& logPath = d->Config().RequestLog;
    if (logPath.empty()) continue;
    std::ofstream log(logPath, std::ios::binary | std::ios::trunc);
    log << d->LogText();
    if (!log.flush()) {
      if (error) *error = "cannot write " + logPath;
      ok = false;
    }
  }
  return ok;
}

}  // namespace sim
