// kestrivon-usb-bridge SIMFILE PROGRAM [ARGS...]
//
// Puts the devices of a simulator file on a umockdev testbed and runs PROGRAM against them with
// the libusb backend: the program is started with the umockdev preload and the virtual clock,
// without KESTRIVON_SIM, so it talks usbfs as it would to real devices. Exits with the program's
// exit code (128 + signal when it was killed), 125 when the bridge itself cannot start.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "stand_in_model.h"
#include "usb_bridge.h"

namespace {

struct DeviceEntry {
  uint16_t Vid = 0, Pid = 0, RomVid = 0, RomPid = 0;
  bool Rom = false;
  unsigned Hub = 1, Port = 0;
};

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The identity keys of the simulator file; the device behind them is the stand-in model.
bool Load(const char* path, std::vector<DeviceEntry>* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = std::string("cannot read ") + path;
    return false;
  }
  std::string line;
  DeviceEntry* current = nullptr;
  while (std::getline(in, line)) {
    size_t semi = line.find(';');
    if (semi != std::string::npos) line.erase(semi);
    line = Trim(line);
    if (line.empty()) continue;
    if (line[0] == '[') {
      out->emplace_back();
      current = &out->back();
      current->Port = static_cast<unsigned>(out->size());
      continue;
    }
    size_t eq = line.find('=');
    if (!current || eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    auto hex = [&] { return static_cast<uint16_t>(std::strtoul(value.c_str(), nullptr, 16)); };
    if (key == "Vid") current->Vid = hex();
    else if (key == "Pid") current->Pid = hex();
    else if (key == "RomVid") current->RomVid = hex();
    else if (key == "RomPid") current->RomPid = hex();
    else if (key == "Mode") current->Rom = value == "rom";
    else if (key == "Location") {
      unsigned port = 0, hub = 0;
      if (std::sscanf(value.c_str(), "Port_#%4u.Hub_#%4u", &port, &hub) != 2 || !port || !hub) {
        *error = "bad Location " + value;
        return false;
      }
      current->Port = port;
      current->Hub = hub;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SIMFILE PROGRAM [ARGS...]\n", argv[0]);
    return 125;
  }
  std::vector<DeviceEntry> entries;
  std::string error;
  if (!Load(argv[1], &entries, &error)) {
    std::fprintf(stderr, "usb-bridge: %s\n", error.c_str());
    return 125;
  }
  bridge::Bridge* bus = bridge::Bridge_Create();
  if (!bus) {
    std::fprintf(stderr, "usb-bridge: no testbed\n");
    return 125;
  }
  std::vector<std::unique_ptr<bridge::StandInModel>> models;
  for (const DeviceEntry& e : entries) {
    models.push_back(std::make_unique<bridge::StandInModel>(e.Vid, e.Pid, e.RomVid, e.RomPid, e.Rom));
    if (!bridge::Bridge_Add_Device(bus, models.back().get(), e.Hub, e.Port)) {
      bridge::Bridge_Destroy(bus);
      return 125;
    }
  }
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    const char* preload = std::getenv("LD_PRELOAD");
    std::string value = std::string("libumockdev-preload.so.0") + (preload && *preload ? std::string(":") + preload : "");
    setenv("LD_PRELOAD", value.c_str(), 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = (asan && *asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    setenv("KESTRIVON_CLOCK", "virtual", 1);
    unsetenv("KESTRIVON_SIM");
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "usb-bridge: cannot start %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  int code = 125;
  if (child > 0 && waitpid(child, &status, 0) == child)
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  bridge::Bridge_Settle(bus, 2000);
  bridge::Bridge_Destroy(bus);
  return code;
}
