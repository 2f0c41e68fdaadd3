// kestrivon-usb-bridge SIMFILE PROGRAM [ARGS...]
//
// Puts the devices of a simulator file on a umockdev testbed and runs PROGRAM against them with
// the libusb backend: the program is started with the umockdev preload and the virtual clock,
// without KESTRIVON_SIM, so it talks usbfs as it would to real devices. The program and the
// simulated devices share one virtual clock (KESTRIVON_CLOCK_FILE in a temporary folder), so the
// program's waits cover the devices' busy times. The flash files get the devices' new contents
// at the end. Exits with the program's exit code (128 + signal when it
// was killed), 125 when the bridge itself fails.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim_model.h"
#include "simulator.h"
#include "usb_bridge.h"
#include "win32/win_clock.h"

namespace {
constexpr const char* kPreload = "libumockdev-preload.so.0";
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SIMFILE PROGRAM [ARGS...]\n", argv[0]);
    return 125;
  }
  // The bridge runs with the preload too: the testbed's udev events (a device leaving the bus)
  // are made from what libudev sees in the testbed.
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload || !std::strstr(preload, kPreload)) {
    std::string value = std::string(kPreload) + (preload && *preload ? std::string(":") + preload : "");
    setenv("LD_PRELOAD", value.c_str(), 1);
    // The preload comes before the sanitizer runtime; its link-order check would refuse that,
    // although the two get along.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = (asan && *asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "usb-bridge: cannot restart with %s: %s\n", kPreload, std::strerror(errno));
    return 125;
  }
  // Before anything reads the clock: it is made once per process, from these.
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrivon-bridge-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr, "usb-bridge: no temporary folder: %s\n", std::strerror(errno));
    return 125;
  }
  struct Remove {
    std::string Path;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(Path, ec);
    }
  } folder{pattern};
  const std::string clock_file = pattern + "/clock";
  setenv("KESTRIVON_CLOCK", "virtual", 1);
  setenv("KESTRIVON_CLOCK_FILE", clock_file.c_str(), 1);
  std::error_code ec;
  if (!Clock_Is_Virtual() || std::filesystem::file_size(clock_file, ec) != 8) {
    std::fprintf(stderr, "usb-bridge: cannot share the clock in %s\n", clock_file.c_str());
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
    // The bus shows the device where its port path says, and the backend makes the location
    // text of that: the simulator file's must be the same.
    const std::string path = device.Port_Path();
    usb::PortPath at;
    if (!usb::Parse_Port_Path(std::u16string(path.begin(), path.end()), &at)) {
      std::fprintf(stderr, "usb-bridge: %s: Location %s is not of the form Port_#pppp.Hub_#hhhh\n",
                   device.Config().Name.c_str(), device.Location().c_str());
      return stop(125);
    }
    const std::u16string location = usb::Location_Information_Text(at);
    if (std::string(location.begin(), location.end()) != device.Location()) {
      std::fprintf(stderr, "usb-bridge: %s: Location %s is not the location of PortPath %s\n",
                   device.Config().Name.c_str(), device.Location().c_str(), path.c_str());
      return stop(125);
    }
    models.push_back(std::make_unique<bridge::SimModel>(&device, &simulator->Lock(), bus));
    if (!bridge::Bridge_Add_Device_At(bus, models.back().get(), at)) {
      std::fprintf(stderr, "usb-bridge: %s: cannot put it at %s\n", device.Config().Name.c_str(), path.c_str());
      return stop(125);
    }
    // A device without WinUSB is one another driver serves.
    if (!device.Config().WinUsb) bridge::Bridge_Bind_Driver(bus, models.back().get(), "usbhid");
  }
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // The preload and the shared clock come with the bridge's own environment.
    unsetenv("KESTRIVON_SIM");
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "usb-bridge: cannot start %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  int code = 125;
  if (child > 0 && waitpid(child, &status, 0) == child)
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const char* debug = std::getenv("KESTRIVON_USB_DEBUG");
  if (debug && *debug)
    std::fprintf(stderr, "usb-bridge: %llu control transfers\n",
                 static_cast<unsigned long long>(bridge::Bridge_Urb_Count(bus)));
  return stop(code);
}
