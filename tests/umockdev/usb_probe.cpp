// Stands in for the console program under kestrivon-usb-bridge: lists the interfaces the default
// backend sees, with location, and reads each device's chip-mode and address registers through
// the usbfs path.
#include <cstdio>
#include <string>
#include <vector>

#include "usb/usb_backend.h"
#include "win32/win_clock.h"

namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

void List(usb::Backend& backend) {
  auto list = backend.Enumerate();
  for (const usb::InterfaceInfo& i : list) {
    std::u16string location;
    backend.Location(i.InstanceId, &location);
    std::printf("%s %s", Narrow(i.Path).c_str(), Narrow(location).c_str());
    int c = 0;
    uint32_t error = 0, n = 0;
    uint8_t mode = 0, address = 0;
    if (backend.Open(i.Path, &c, &error) && backend.Claim(c, &error) &&
        backend.ControlTransfer(c, {0xC0, 0xE0, 0x1801, 0x0000, 1}, &mode, &n, &error) &&
        backend.ControlTransfer(c, {0xC0, 0xE0, 0x2101, 0x0000, 1}, &address, &n, &error))
      std::printf(" chip mode %02X address %02X\n", mode, address);
    else
      std::printf(" error %u\n", error);
    backend.Close(c);
  }
}

}  // namespace

int main() {
  std::printf("clock %s\n", Clock_Is_Virtual() ? "virtual" : "real");
  List(usb::Current_Backend());
  return 0;
}
