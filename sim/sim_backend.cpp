/*
 * Adapts a sim::Simulator to usb::Backend, working under the simulator's recursive lock. Open
 * hands out integer connections that record a device and its bus generation. Claim holds the
 * device, and ControlTransfer and DeviceDescriptor require that claim. Close, or the destructor,
 * saves the device's flash and releases the hold. Enumerate and ControlTransfer first run any
 * simulator events that have come due.
 */
#include "sim_backend.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "usb/usb_location.h"
#include "win32/win_types.h"

namespace {

using sim::Device;
using sim::Outcome;

class SimBackend : public usb::Backend {
 public:
  // Sets one presence listener per device and keeps it in listeners_ so the destructor can remove
  // it. Each listener forwards arrivals and removals to whatever hotplug callback is set at the
  // time.
  explicit SimBackend(std::shared_ptr<sim::Simulator> s) : sim_(std::move(s)) {
    std::lock_guard<std::recursive_mutex> g(sim_->Lock());
    for (size_t i = 0; i < sim_->Count(); ++i) {
      Device& d = sim_->At(i);
      int id = d.Add_Presence_Listener([this](Device& dev, bool arrived) {
        if (hotplug_) hotplug_(arrived, dev.Interface_Path());
      });
      listeners_.emplace_back(&d, id);
    }
  }

  ~SimBackend() override {
    std::lock_guard<std::recursive_mutex> g(sim_->Lock());
    for (auto& [dev, id] : listeners_) dev->Remove_Presence_Listener(id);
    // Connections still open at teardown are saved and released, as Close would do.
    for (auto& [id, c] : conns_) {
      c.Dev->Save_Flash();
      if (c.Claimed) c.Dev->Release();
    }
  }

  std::vector<usb::InterfaceInfo> Enumerate() override {
    std::lock_guard<std::recursive_mutex> g(sim_->Lock());
    sim_->Run_Due_Events();
    std::vector<usb::InterfaceInfo> list;
    for (size_t i = 0; i < sim_->Count(); ++i) {
      Device& d = sim_->At(i);
      if (!d.Present()) continue;
      list.push_back({d.Interface_Path(), d.Instance_Id(), d.Current_Vid(), d.Current_Pid()});
    }
    return list;
  }

  bool Open(const std::u16string& path, int* connection, uint32_t* error) override {
    std::lock_guard<std::recursive_mutex> g(sim_->Lock());
    Device* d = sim_->Find_Path(path);
    if (!d) return Fail(error, ERROR_FILE_NOT_FOUND);
    if (!d->Config().Openable) return Fail(error, ERROR_ACCESS_DENIED);
    // Ids start at 1 and are never reused, so 0 never names a connection.
    int id = next_++;
    conns_[id] = {d, d->Generation(), false};
    *connection = id;
    return true;
  }

  bool Claim(int connection, uint32_t* error) override {
    std::lock_guard<std::recursive_mutex> g(sim_->Lock());
    // Claim needs no earlier claim, but a connection whose device has gone still fails here.
    Conn* c = Live(connection, error, false);
    if (!c) return false;
    if (!c->Dev->Config().WinUsb) return Fail(error, ERROR_NOT_SUPPORTED);
    // A second Claim on the same connection does not Hold again, so the single Release in Close
    // balances it.
    if (c->Claimed) return true;
    // Another program holding the device: busy, as a claimed interface is on the bus.
    if (!c->Dev->Hold()) return Fail(error, ERROR_ACCESS_DENIED);
    c->Claimed = true;
    return true;
  }

  bool ControlTransfer(int connection, const usb::SetupPacket& setup, uint8_t* data,
                       uint32_t* transferred, uint32_t* error) override {
    std::lock_guard<std::recursive_mutex> g(sim_->Lock());
    sim_->Run_Due_Events();
    *transferred = 0;
    // Requires a claim, so a connection that was opened but never claimed gets
    // ERROR_INVALID_HANDLE.
    Conn* c = Live(connection, error, true);
    if (!c) return false;
    switch (c->Dev->Control(setup, data, transferred)) {
      case Outcome::Ok: return true;
      case Outcome::Stall: return Fail(error, ERROR_GEN_FAILURE);
      case Outcome::Timeout: return Fail(error, ERROR_SEM_TIMEOUT);
      case Outcome::Gone: return Fail(error, ERROR_DEVICE_NOT_CONNECTED);
    }
    return Fail(error, ERROR_GEN_FAILURE);
  }

  bool DeviceDescriptor(int connection, uint8_t descriptor[18], uint32_t* error) override {
    // Sent as the standard request, so it shows in the log and faults reach it.
    usb::SetupPacket setup{0x80, 0x06, 0x0100, 0, 18};
    uint32_t got = 0;
    if (!ControlTransfer(connection, setup, descriptor, &got, error)) return false;
    // A short answer, say 8 bytes, fails even though those bytes are already in descriptor.
    if (got != 18) return Fail(error, ERROR_GEN_FAILURE);
    return true;
  }

  void Close(int connection) override {
    std::lock_guard<std::recursive_mutex> g(sim_->Lock());
    auto it = conns_.find(connection);
    if (it == conns_.end()) return;
    it->second.Dev->Save_Flash();
    if (it->second.Claimed) it->second.Dev->Release();
    conns_.erase(it);
  }

  bool Location(const std::u16string& instance_id, std::u16string* text) override {
    std::lock_guard<std::recursive_mutex> g(sim_->Lock());
    Device* d = sim_->Find_Instance(instance_id);
    if (!d) return false;
    std::string loc = d->Location();
    *text = std::u16string(loc.begin(), loc.end());
    return true;
  }

  bool LocationPaths(const std::u16string& instance_id, std::u16string* text) override {
    std::lock_guard<std::recursive_mutex> g(sim_->Lock());
    Device* d = sim_->Find_Instance(instance_id);
    usb::PortPath at;
    if (!d) return false;
    const std::string path = d->Port_Path();
    // A port path that does not parse gives false, just as an unknown instance does.
    if (!usb::Parse_Port_Path(std::u16string(path.begin(), path.end()), &at)) return false;
    *text = usb::Location_Paths_Text(at);
    return true;
  }

  void SetHotplugCallback(std::function<void(bool, const std::u16string&)> cb) override {
    std::lock_guard<std::recursive_mutex> g(sim_->Lock());
    hotplug_ = std::move(cb);
  }

 private:
  struct Conn {
    Device* Dev;
    uint32_t Generation;  // the device's bus session the handle belongs to
    bool Claimed;
  };

  static bool Fail(uint32_t* error, uint32_t code) {
    *error = code;
    return false;
  }

  // The connection, if it still reaches its device: one that left the bus since the open
  // (unplugged, power cut, re-enumerated) is gone for good.
  Conn* Live(int connection, uint32_t* error, bool need_claim) {
    auto it = conns_.find(connection);
    if (it == conns_.end() || (need_claim && !it->second.Claimed)) {
      Fail(error, ERROR_INVALID_HANDLE);
      return nullptr;
    }
    Conn& c = it->second;
    // Comparing the generation saved by Open catches a device that left and came back, which
    // Present alone would miss.
    if (!c.Dev->Present() || c.Dev->Generation() != c.Generation) {
      Fail(error, ERROR_DEVICE_NOT_CONNECTED);
      return nullptr;
    }
    return &c;
  }

  std::shared_ptr<sim::Simulator> sim_;
  std::map<int, Conn> conns_;
  int next_ = 1;
  std::function<void(bool, const std::u16string&)> hotplug_;
  std::vector<std::pair<Device*, int>> listeners_;
};

std::unique_ptr<usb::Backend> Load_From_Environment() {
  // An unset or empty variable means no simulator and no message.
  const char* path = std::getenv("KESTRIVON_SIM");
  if (!path || !*path) return nullptr;
  std::string error;
  std::shared_ptr<sim::Simulator> s = sim::Simulator::Load_File(path, &error);
  // A file that fails to load is reported on standard error, and no backend is made.
  if (!s) {
    std::fprintf(stderr, "kestrivon-sim: %s\n", error.c_str());
    return nullptr;
  }
  return Sim_Make_Backend(std::move(s));
}

}  // namespace

// Only hands the loader to the USB layer; the environment is read when that factory is called.
void Sim_Register_Backend() { usb::Register_Simulator_Factory(&Load_From_Environment); }

std::unique_ptr<usb::Backend> Sim_Make_Backend(std::shared_ptr<sim::Simulator> simulator) {
  return std::make_unique<SimBackend>(std::move(simulator));
}
