// Stands in for the console program under kestrivon-usb-bridge: lists the interfaces the default
// backend sees, with location, and reads each device's version through the usbfs path.
#include <cstdio>
#include <string>

#include "usb/usb_backend.h"
#include "win32/win_clock.h"

int main() {
  usb::Backend& backend = usb::Current_Backend();
  std::printf("clock %s\n", Clock_Is_Virtual() ? "virtual" : "real");
  for (const usb::InterfaceInfo& i : backend.Enumerate()) {
    std::u16string location;
    backend.Location(i.InstanceId, &location);
    std::printf("%s %s", std::string(i.Path.begin(), i.Path.end()).c_str(),
                std::string(location.begin(), location.end()).c_str());
    int c = 0;
    uint32_t error = 0, n = 0;
    uint8_t v[4] = {};
    if (backend.Open(i.Path, &c, &error) && backend.Claim(c, &error) &&
        backend.ControlTransfer(c, {0xC0, 0xE2, 0x0001, 0, 4}, v, &n, &error))
      std::printf(" version %02X.%02X.%02X.%02X\n", v[0], v[1], v[2], v[3]);
    else
      std::printf(" error %u\n", error);
    backend.Close(c);
  }
  return 0;
}
