/*
 * Turns a sysfs-style port name into a PortPath and builds both location texts from one; the
 * builders rely on the ranges Parse_Port_Path enforces.
 */
#include "usb/usb_location.h"

#include <cstdio>

namespace usb {

bool Parse_Port_Path(const std::u16string& name, PortPath* out) {
  unsigned numbers[MaxPortDepth + 1];  // the bus, then the ports
  int count = 0;
  unsigned value = 0;
  int digits = 0;
  // Runs one step past the end with a '\0', so the last number meets the same separator check as
  // the others: "1-2.1" gives bus 1 and ports {2, 1}.
  for (size_t i = 0; i <= name.size(); ++i) {
    char16_t ch = i < name.size() ? name[i] : u'\0';
    if (ch >= u'0' && ch <= u'9') {
      value = value * 10 + (ch - u'0');
      if (++digits > 4) return false;
      continue;
    }
    bool separator_ok = (count == 0 && ch == u'-') || (count > 0 && (ch == u'.' || ch == u'\0'));
    // Refuses an empty or zero number, a '-' anywhere but after the bus, and an eighth port before
    // it would overrun numbers.
    if (!separator_ok || digits == 0 || value == 0 || count > MaxPortDepth) return false;
    numbers[count++] = value;
    value = 0;
    digits = 0;
  }
  if (count < 2) return false;
  out->Bus = numbers[0];
  out->Ports.assign(numbers + 1, numbers + count);
  return true;
}

namespace {
std::u16string Widen(const char* text) {
  std::u16string wide;
  for (; *text; ++text) wide += static_cast<char16_t>(static_cast<unsigned char>(*text));
  return wide;
}
}  // namespace

std::u16string Location_Information_Text(const PortPath& at) {
  if (at.Ports.empty()) return {};
  char text[32];
  // Ports {2, 1} on bus 1 give "Port_#0001.Hub_#0001"; numbers below 10000 fit the buffer.
  std::snprintf(text, sizeof text, "Port_#%04u.Hub_#%04u", at.Ports.back(), at.Bus);
  return Widen(text);
}

std::u16string Location_Paths_Text(const PortPath& at) {
  if (at.Ports.empty()) return {};
  char text[24];
  std::snprintf(text, sizeof text, "USBROOT(%u)", at.Bus);
  std::u16string paths = Widen(text);
  for (unsigned port : at.Ports) {
    std::snprintf(text, sizeof text, "#USB(%u)", port);
    paths += Widen(text);
  }
  return paths;
}

}  // namespace usb
