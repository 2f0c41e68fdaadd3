#include "usb/usb_backend.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "usb/libusb_backend.h"

namespace usb {
namespace {

// Stands in until a backend for real devices is present: no interface is there.
class EmptyBackend : public Backend {
 public:
  std::vector<InterfaceInfo> Enumerate() override { return {}; }
  bool Open(const std::u16string&, int*, uint32_t* error) override {
    *error = USB_ERROR_FILE_NOT_FOUND;
    return false;
  }
  bool Claim(int, uint32_t* error) override {
    *error = USB_ERROR_INVALID_HANDLE;
    return false;
  }
  bool ControlTransfer(int, const SetupPacket&, uint8_t*, uint32_t*, uint32_t* error) override {
    *error = USB_ERROR_INVALID_HANDLE;
    return false;
  }
  bool DeviceDescriptor(int, uint8_t*, uint32_t* error) override {
    *error = USB_ERROR_INVALID_HANDLE;
    return false;
  }
  void Close(int) override {}
  bool Location(const std::u16string&, std::u16string*) override { return false; }
  void SetHotplugCallback(std::function<void(bool, const std::u16string&)>) override {}
};

std::mutex g_mutex;
std::unique_ptr<Backend> g_backend;
BackendFactory g_sim_factory = nullptr;
uint32_t g_generation = 1;

}  // namespace

Backend& Current_Backend() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_backend) {
    const char* sim = std::getenv("KESTRIVON_SIM");
    if (sim && *sim && g_sim_factory) {
      // A simulator file that does not load leaves no device: never real devices in its place.
      g_backend = g_sim_factory();
      if (!g_backend) g_backend = std::make_unique<EmptyBackend>();
    }
    // Real devices unless a simulator is in use.
    if (!g_backend) g_backend = Make_Libusb_Backend();
    if (!g_backend) g_backend = std::make_unique<EmptyBackend>();
  }
  return *g_backend;
}

void Set_Backend(std::unique_ptr<Backend> backend) {
  std::unique_ptr<Backend> old;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    old = std::move(g_backend);
    g_backend = std::move(backend);
    ++g_generation;
  }
  // The old backend goes outside the lock: a simulator writes its flashes back as it goes.
}

uint32_t Backend_Generation() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_generation;
}

void Register_Simulator_Factory(BackendFactory factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sim_factory = factory;
}

bool Parse_Port_Path(const std::u16string& name, PortPath* out) {
  unsigned numbers[MaxPortDepth + 1];  // the bus, then the ports
  int count = 0;
  unsigned value = 0;
  int digits = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    char16_t ch = i < name.size() ? name[i] : u'\0';
    if (ch >= u'0' && ch <= u'9') {
      value = value * 10 + (ch - u'0');
      if (++digits > 4) return false;
      continue;
    }
    bool separator_ok = (count == 0 && ch == u'-') || (count > 0 && (ch == u'.' || ch == u'\0'));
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
