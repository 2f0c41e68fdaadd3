// kestrivon-usb-bridge SIMFILE PROGRAM [ARGS...]
//
// Puts the devices of a simulator file on a umockdev testbed and runs PROGRAM against them with
// the libusb backend: the program is started with the umockdev preload and the virtual clock,
// without KESTRIVON_SIM, so it talks usbfs as it would to real devices. The flash files get the
// devices' new contents at the end. Exits with the program's exit code (128 + signal when it
// was killed), 125 when the bridge itself fails.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim_model.h"
#include "simulator.h"
#include "usb_bridge.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SIMFILE PROGRAM [ARGS...]\n", argv[0]);
    return 125;
  }
  std::string error;
  std::unique_ptr<sim::Simulator> simulator = sim::Simulator::Load_File(argv[1], &error);
  if (!simulator) {
    std::fprintf(stderr, "usb-bridge: %s\n", error.c_str());
    return 125;
  }
  bridge::Bridge* bus = bridge::Bridge_Create();
  if (!bus) {
    std::fprintf(stderr, "usb-bridge: no testbed\n");
    return 125;
  }
  std::vector<std::unique_ptr<bridge::SimModel>> models;
  auto stop = [&](int code) {
    bridge::Bridge_Settle(bus, 2000);
    bridge::Bridge_Destroy(bus);
    models.clear();
    if (!simulator->Save(&error)) {
      std::fprintf(stderr, "usb-bridge: %s\n", error.c_str());
      if (code == 0) code = 125;
    }
    return code;
  };
  for (size_t i = 0; i < simulator->Count(); ++i) {
    sim::Device& device = simulator->At(i);
    unsigned port = 0, hub = 0;
    if (!bridge::Parse_Location(device.Location(), &port, &hub)) {
      std::fprintf(stderr, "usb-bridge: %s: Location %s is not of the form Port_#pppp.Hub_#hhhh\n",
                   device.Config().Name.c_str(), device.Location().c_str());
      return stop(125);
    }
    models.push_back(std::make_unique<bridge::SimModel>(&device, &simulator->Lock(), bus));
    if (!bridge::Bridge_Add_Device(bus, models.back().get(), hub, port)) {
      std::fprintf(stderr, "usb-bridge: %s: cannot put it at hub %u, port %u\n", device.Config().Name.c_str(), hub, port);
      return stop(125);
    }
    // A device without WinUSB is one another driver serves.
    if (!device.Config().WinUsb) bridge::Bridge_Bind_Driver(bus, models.back().get(), "usbhid");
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
  return stop(code);
}
