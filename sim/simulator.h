// The simulated devices of one run, loaded from a simulator file (or INI text, or records in a
// test), in file order. The flashes are written back to their files when the simulator goes.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_device.h"
#include "sim_file.h"

namespace sim {

class Simulator {
 public:
  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  static std::unique_ptr<Simulator> Load_File(const std::string& path, std::string* error);
  static std::unique_ptr<Simulator> Load_Text(const std::string& text, const std::string& base_dir,
                                              std::string* error);

  // Adds a device after the others; null on error (flash file, size).
  Device* Add(const DeviceConfig& config, std::string* error);
  size_t Count() const;
  Device& At(size_t index);
  // The present device with this interface path (case does not matter), or null.
  Device* Find_Path(const std::u16string& path);
  // Any device, present or not, whose instance ID is this, with or without the "USB\" prefix.
  Device* Find_Instance(const std::u16string& instance_id);
  bool Save(std::string* error = nullptr);

  // Guards every device; backend calls and Device calls take it.
  std::recursive_mutex& Lock() { return *lock_; }

  // Plugs in and unplugs the devices whose PlugAfter or UnplugAfter time has come on the clock.
  // A timer of the simulator runs it while such a time is ahead; the backend runs it before it
  // answers, so a program sees a change at the first look after its time.
  void Run_Due_Events();

 private:
  struct PlugEvent {
    Device* Dev;
    uint64_t AtUs;
    bool Plug;
  };
  void Schedule(Device* device, uint32_t seconds, bool plug);

  // The next address each bus hands out: one after the last it gave, skipping those in use.
  uint8_t Next_Bus_Address(const Device& device);

  std::shared_ptr<std::recursive_mutex> lock_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::map<unsigned, uint8_t> next_address_;  // by bus
  std::vector<PlugEvent> events_;              // in time order
  std::thread timer_;
  std::mutex timer_lock_;
  std::condition_variable timer_wake_;
  bool timer_stop_ = false;
};

}  // namespace sim
