#include "simulator.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "usb/usb_location.h"
#include "win32/win_clock.h"

namespace sim {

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
// The bus of a device is that of its port path (the USB bridge puts it there), else the hub
// number of its location; a location without one counts as bus 0.
unsigned Bus_Of(const Device& device) {
  const std::string path = device.Port_Path();
  usb::PortPath at;
  if (usb::Parse_Port_Path(std::u16string(path.begin(), path.end()), &at)) return at.Bus;
  const std::string location = device.Location();
  const size_t at_hub = location.find("Hub_#");
  if (at_hub == std::string::npos) return 0;
  unsigned bus = 0;
  for (size_t i = at_hub + 5; i < location.size() && location[i] >= '0' && location[i] <= '9' && bus < 100000; ++i)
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
  d->Set_Address_Source([this](const Device& device) { return Next_Bus_Address(device); });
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
      if (other.get() != &device && Bus_Of(*other) == bus && other->Held_Address() == candidate) taken = true;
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
    if (d->Present() && Same_Text(d->Interface_Path(), path)) return d.get();
  return nullptr;
}

Device* Simulator::Find_Instance(const std::u16string& instance_id) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  std::u16string id = instance_id;
  for (auto& d : devices_) {
    std::u16string full = d->Instance_Id();
    if (Same_Text(full, id) || Same_Text(full.substr(4), id)) return d.get();
  }
  return nullptr;
}

bool Simulator::Save(std::string* error) {
  std::lock_guard<std::recursive_mutex> g(*lock_);
  bool ok = true;
  for (auto& d : devices_) {
    ok = d->Save_Flash(error) && ok;
    const std::string& log_path = d->Config().RequestLog;
    if (log_path.empty()) continue;
    std::ofstream log(log_path, std::ios::binary | std::ios::trunc);
    log << d->Log_Text();
    if (!log.flush()) {
      if (error) *error = "cannot write " + log_path;
      ok = false;
    }
  }
  return ok;
}

}  // namespace sim
