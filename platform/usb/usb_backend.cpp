#include "usb/usb_backend.h"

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

}  // namespace usb
