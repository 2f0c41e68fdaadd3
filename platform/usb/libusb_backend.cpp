/*
 * Exposes USB devices through libusb as Windows-style device interfaces. Each enumeration builds a
 * sorted DeviceList, and each device in it gets a topology name (bus, then port path) that becomes
 * part of both its interface path and its instance ID. Open finds a device by path, opens it,
 * copies its 18-byte device descriptor and stores the handle under an integer id in connections_.
 * Claim, ControlTransfer, DeviceDescriptor and Close look that id up under mutex_. Hotplug reports
 * go to one callback, either from libusb's hotplug events pumped on a watcher thread or from a
 * thread that compares enumerations; hotplug_mutex_ and stop_ coordinate that thread.
 */
#include "usb/libusb_backend.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "usb/usb_location.h"


namespace usb {
namespace {

// Shared by every backend in the process and read on each control transfer, so a value set through
// Libusb_Set_Timeout_Ms applies to the next transfer without locking.
std::atomic<unsigned> g_timeout_ms{LibusbDefaultTimeoutMs};

// The environment is read on every call, so output can be switched on while the program runs; any
// non-empty value enables it, and vsnprintf truncates messages longer than the 512-byte buffer.
void Usb_Debug(const char* format, ...) {
  const char* on = std::getenv("KESTRIVON_USB_DEBUG");
  if (!on || !*on) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "kestrivon-usb: %s\n", line);
}

// Each char becomes one char16_t with no UTF-8 decoding, which carries the ASCII text formatted in
// this file unchanged.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

bool Same_Path(const std::u16string& a, const std::u16string& b) {
  // Interface paths compare without regard to case, as on Windows.
  if (a.size() != b.size()) return false;
  // Only ASCII A to Z are folded, e.g. "vid_04B4" equals "VID_04b4", while any other character
  // must match exactly.
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// One device as the enumeration shows it.
struct Present {
  libusb_device* Device = nullptr;  // not referenced; valid while its list is held
  unsigned Bus = 0;
  // Port numbers from the root hub down; vectors compare lexicographically, so {2} sorts before
  // {2,1}, which sorts before {3}.
  std::vector<uint8_t> Ports;
  std::string Name;  // topology name, the instance
  uint16_t Vid = 0;
  uint16_t Pid = 0;
  std::u16string Path;
};

// Root hubs have no port and are not device interfaces of the USB device class.
bool Describe(libusb_device* device, Present* out) {
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(device, &d) != 0) return false;
  // libusb writes at most MaxPortDepth ports; a root hub returns 0 and a deeper device returns a
  // negative error, and both cases are rejected.
  uint8_t ports[MaxPortDepth];
  int count = libusb_get_port_numbers(device, ports, MaxPortDepth);
  if (count <= 0) return false;
  out->Device = device;
  out->Bus = libusb_get_bus_number(device);
  out->Ports.assign(ports, ports + count);
  out->Name = Libusb_Topology_Name(out->Bus, ports, count);
  // Empty means Libusb_Topology_Name refused the bus or a port number.
  if (out->Name.empty()) return false;
  out->Vid = d.idVendor;
  out->Pid = d.idProduct;
  out->Path = Libusb_Interface_Path(d.idVendor, d.idProduct, out->Name);
  return true;
}

// The device list, released on scope exit.
struct DeviceList {
  // Holds the references to the listed devices; each Present borrows one, so its Device pointer is
  // valid only while this object lives.
  libusb_device** List = nullptr;
  std::vector<Present> Devices;  // in topology order: bus, then port path
  explicit DeviceList(libusb_context* context) {
    if (!context) return;
    ssize_t count = libusb_get_device_list(context, &List);
    if (count < 0) {
      Usb_Debug("device list failed: %s", libusb_error_name(static_cast<int>(count)));
      // Reset so the destructor frees nothing after a failed call.
      List = nullptr;
      return;
    }
    for (ssize_t i = 0; i < count; ++i) {
      Present p;
      if (Describe(List[i], &p)) Devices.push_back(std::move(p));
    }
    // Orders by bus, then port path, e.g. 1-2 before 1-2.1 before 2-1.
    std::sort(Devices.begin(), Devices.end(), [](const Present& a, const Present& b) {
      return a.Bus != b.Bus ? a.Bus < b.Bus : a.Ports < b.Ports;
    });
  }
  ~DeviceList() {
    // The 1 drops each device's reference, which the borrowed Present entries rely on not having.
    if (List) libusb_free_device_list(List, 1);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
};

// Maps errors from opening or claiming to the codes callers see; a busy device counts as access
// denied, and any unlisted code becomes a general failure.
uint32_t Open_Error(int code) {
  switch (code) {
    case LIBUSB_ERROR_ACCESS:
    case LIBUSB_ERROR_BUSY:
      return USB_ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      return USB_ERROR_FILE_NOT_FOUND;
    case LIBUSB_ERROR_NO_MEM:
      return USB_ERROR_NOT_ENOUGH_MEMORY;
    default:
      return USB_ERROR_GEN_FAILURE;
  }
}

uint32_t Transfer_Error(int code) {
  switch (code) {
    case LIBUSB_ERROR_TIMEOUT:
      return USB_ERROR_SEM_TIMEOUT;
    case LIBUSB_ERROR_NO_DEVICE:
      return USB_ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_INVALID_PARAM:
      return USB_ERROR_INVALID_PARAMETER;
    case LIBUSB_ERROR_NO_MEM:
      return USB_ERROR_NOT_ENOUGH_MEMORY;
    default:  // a stall, an I/O error, an overflow: the request failed on the device
      return USB_ERROR_GEN_FAILURE;
  }
}

// One opened device under its id in connections_. Claimed records whether interface 0 must be
// released, and Descriptor is copied at open so DeviceDescriptor needs no device I/O.
struct Connection {
  libusb_device_handle* Handle = nullptr;
  bool Claimed = false;
  std::string Name;
  uint8_t Descriptor[18] = {};
};

class LibusbBackend : public Backend {
 public:
  LibusbBackend() {
    int r = libusb_init(&context_);
    // On failure context_ stays null; DeviceList then lists nothing, so Enumerate is empty, Open
    // reports not found and SetHotplugCallback does nothing.
    if (r != 0) {
      Usb_Debug("libusb_init failed: %s (%s)", libusb_error_name(r), libusb_strerror(r));
      context_ = nullptr;
    }
  }

  ~LibusbBackend() override {
    // The watcher thread is stopped and joined before the context it uses is exited, and every
    // connection is released before libusb_exit.
    Stop_Hotplug();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, c] : connections_) Release(c);
    connections_.clear();
    if (context_) libusb_exit(context_);
  }

  std::vector<InterfaceInfo> Enumerate() override {
    DeviceList list(context_);
    std::vector<InterfaceInfo> out;
    for (const Present& p : list.Devices)
      out.push_back({p.Path, Libusb_Instance_Id(p.Vid, p.Pid, p.Name), p.Vid, p.Pid});
    return out;
  }

  bool Open(const std::u16string& path, int* connection, uint32_t* error) override {
    DeviceList list(context_);
    const Present* found = nullptr;
    // The loop does not stop at a match, so with duplicate paths the last device in topology order
    // wins; found points into list, so it must be used before list goes out of scope.
    for (const Present& p : list.Devices)
      if (Same_Path(p.Path, path)) found = &p;
    if (!found) {
      *error = USB_ERROR_FILE_NOT_FOUND;
      return false;
    }
    Connection c;
    c.Name = found->Name;
    int r = libusb_open(found->Device, &c.Handle);
    if (r != 0) {
      Usb_Debug("%s (vid_%04x&pid_%04x) skipped: open failed: %s (%s)", c.Name.c_str(), found->Vid,
                found->Pid, libusb_error_name(r), libusb_strerror(r));
      *error = Open_Error(r);
      return false;
    }
    // Multi-byte fields are split low byte first, e.g. bcdUSB 0x0200 becomes 00 02.
    libusb_device_descriptor d{};
    libusb_get_device_descriptor(found->Device, &d);
    // Kept in wire order, as WinUSB hands it out.
    const uint8_t bytes[18] = {d.bLength, d.bDescriptorType,
                               static_cast<uint8_t>(d.bcdUSB), static_cast<uint8_t>(d.bcdUSB >> 8),
                               d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0,
                               static_cast<uint8_t>(d.idVendor), static_cast<uint8_t>(d.idVendor >> 8),
                               static_cast<uint8_t>(d.idProduct), static_cast<uint8_t>(d.idProduct >> 8),
                               static_cast<uint8_t>(d.bcdDevice), static_cast<uint8_t>(d.bcdDevice >> 8),
                               d.iManufacturer, d.iProduct, d.iSerialNumber, d.bNumConfigurations};
    std::copy(bytes, bytes + 18, c.Descriptor);
    // mutex_ guards only the map insert and the id counter; ids start at 1 and grow, so a closed
    // id is not handed out again by this backend.
    std::lock_guard<std::mutex> lock(mutex_);
    int id = next_id_++;
    connections_[id] = c;
    *connection = id;
    return true;
  }

  bool Claim(int connection, uint32_t* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(connection);
    if (it == connections_.end()) {
      *error = USB_ERROR_INVALID_HANDLE;
      return false;
    }
    Connection& c = it->second;
    // Claiming an already claimed connection succeeds without another libusb call.
    if (c.Claimed) return true;
    // A device that another driver serves is not ours to take.
    if (libusb_kernel_driver_active(c.Handle, 0) == 1) {
      Usb_Debug("%s skipped: a kernel driver is bound to interface 0", c.Name.c_str());
      *error = USB_ERROR_NOT_SUPPORTED;
      return false;
    }
    // A vanished device maps to not connected and a missing interface 0 to not supported; other
    // codes go through Open_Error.
    int r = libusb_claim_interface(c.Handle, 0);
    if (r != 0) {
      Usb_Debug("%s skipped: claiming interface 0 failed: %s (%s)", c.Name.c_str(), libusb_error_name(r),
                libusb_strerror(r));
      *error = r == LIBUSB_ERROR_NO_DEVICE ? USB_ERROR_DEVICE_NOT_CONNECTED
               : r == LIBUSB_ERROR_NOT_FOUND ? USB_ERROR_NOT_SUPPORTED
                                             : Open_Error(r);
      return false;
    }
    c.Claimed = true;
    return true;
  }

  bool ControlTransfer(int connection, const SetupPacket& setup, uint8_t* data, uint32_t* transferred,
                       uint32_t* error) override {
    // Zeroed first so every failure reports 0 bytes.
    if (transferred) *transferred = 0;
    // mutex_ is held only for the lookup; the blocking transfer runs without it.
    libusb_device_handle* handle = Handle_Of(connection);
    if (!handle) {
      *error = USB_ERROR_INVALID_HANDLE;
      return false;
    }
    // A zero-length request may pass null data.
    if (setup.Length > 0 && !data) {
      *error = USB_ERROR_INVALID_PARAMETER;
      return false;
    }
    int r = libusb_control_transfer(handle, setup.RequestType, setup.Request, setup.Value, setup.Index, data,
                                    setup.Length, g_timeout_ms.load());
    // libusb returns the byte count or a negative error, e.g. 18 for a full device descriptor
    // read.
    if (r < 0) {
      Usb_Debug("control transfer %02x %02x %04x %04x %u failed: %s", setup.RequestType, setup.Request,
                setup.Value, setup.Index, setup.Length, libusb_error_name(r));
      *error = Transfer_Error(r);
      return false;
    }
    if (transferred) *transferred = static_cast<uint32_t>(r);
    return true;
  }

  bool DeviceDescriptor(int connection, uint8_t descriptor[18], uint32_t* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(connection);
    if (it == connections_.end()) {
      *error = USB_ERROR_INVALID_HANDLE;
      return false;
    }
    std::copy(it->second.Descriptor, it->second.Descriptor + 18, descriptor);
    return true;
  }

  // An unknown or already closed id is ignored, so repeated Close calls are harmless.
  void Close(int connection) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    Release(it->second);
    connections_.erase(it);
  }

  bool Location(const std::u16string& instance_id, std::u16string* text) override {
    // Parses only the instance ID text; no device is looked up.
    return Libusb_Location_Of_Instance(instance_id, text);
  }
  bool LocationPaths(const std::u16string& instance_id, std::u16string* text) override {
    return Libusb_Location_Paths_Of_Instance(instance_id, text);
  }

  void SetHotplugCallback(std::function<void(bool, const std::u16string&)> cb) override {
    // Any earlier callback and its watcher are stopped and joined first; an empty callback or a
    // missing context leaves hotplug off.
    Stop_Hotplug();
    if (!cb || !context_) return;
    {
      std::lock_guard<std::mutex> lock(hotplug_mutex_);
      callback_ = std::move(cb);
      stop_ = false;
    }
    // Falls back to polling both when the library lacks hotplug support and when registration
    // fails.
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
      int r = libusb_hotplug_register_callback(
          context_, static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
          LIBUSB_HOTPLUG_MATCH_ANY, &LibusbBackend::On_Hotplug, this, &hotplug_handle_);
      if (r == 0) {
        hotplug_registered_ = true;
        watcher_ = std::thread([this] { Event_Loop(); });
        return;
      }
      Usb_Debug("hotplug registration failed: %s; polling instead", libusb_error_name(r));
    }
    watcher_ = std::thread([this] { Poll_Loop(); });
  }

 private:
  static void Release(Connection& c) {
    // The interface is released before the handle is closed, and only if it was claimed.
    if (c.Claimed) libusb_release_interface(c.Handle, 0);
    libusb_close(c.Handle);
    c.Handle = nullptr;
  }

  libusb_device_handle* Handle_Of(int connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(connection);
    return it == connections_.end() ? nullptr : it->second.Handle;
  }

  void Notify(bool arrived, const std::u16string& path) {
    std::function<void(bool, const std::u16string&)> cb;
    {
      std::lock_guard<std::mutex> lock(hotplug_mutex_);
      // Copied under hotplug_mutex_ and called unlocked, so the callback never runs with that
      // mutex held.
      cb = callback_;
    }
    if (cb) cb(arrived, path);
  }

  static int LIBUSB_CALL On_Hotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                    void* self) {
    Present p;
    // Devices Describe rejects, such as root hubs, are not reported.
    if (Describe(device, &p))
      static_cast<LibusbBackend*>(self)->Notify(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, p.Path);
    return 0;  // stay registered
  }

  void Event_Loop() {
    while (!stop_.load()) {
      // The 100 ms timeout bounds how long the loop can miss stop_; Stop_Hotplug also interrupts
      // the event handler to wake it sooner.
      timeval tv{0, 100000};
      int completed = 0;
      libusb_handle_events_timeout_completed(context_, &tv, &completed);
    }
  }

  // Where libusb has no hotplug events: compare the enumeration twice a second.
  void Poll_Loop() {
    std::set<std::u16string> before;
    // The first snapshot is taken before the loop, so devices present at start are not reported as
    // arrivals.
    for (const InterfaceInfo& i : Enumerate()) before.insert(i.Path);
    std::unique_lock<std::mutex> lock(hotplug_mutex_);
    while (!stop_.load()) {
      // Waiting releases hotplug_mutex_ and returns early once Stop_Hotplug sets stop_ and
      // notifies.
      wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_.load(); });
      if (stop_.load()) break;
      // Unlocked while enumerating and notifying, because Notify takes the same mutex.
      lock.unlock();
      std::set<std::u16string> now;
      for (const InterfaceInfo& i : Enumerate()) now.insert(i.Path);
      // Removals are reported before arrivals, e.g. from {A,B} to {B,C}: A left, then C arrived.
      for (const auto& path : before)
        if (!now.count(path)) Notify(false, path);
      for (const auto& path : now)
        if (!before.count(path)) Notify(true, path);
      before = std::move(now);
      lock.lock();
    }
  }

  void Stop_Hotplug() {
    {
      std::lock_guard<std::mutex> lock(hotplug_mutex_);
      // Setting stop_ under the mutex keeps a polling thread from checking its predicate and then
      // waiting past the notify.
      stop_ = true;
    }
    wake_.notify_all();
    if (hotplug_registered_) {
      // Deregistering before the join means no new hotplug events are delivered.
      libusb_hotplug_deregister_callback(context_, hotplug_handle_);
      hotplug_registered_ = false;
    }
    if (context_) libusb_interrupt_event_handler(context_);
    if (watcher_.joinable()) watcher_.join();
    std::lock_guard<std::mutex> lock(hotplug_mutex_);
    // Cleared only after the join, so no notification runs once Stop_Hotplug returns.
    callback_ = nullptr;
  }

  libusb_context* context_ = nullptr;
  std::mutex mutex_;
  std::map<int, Connection> connections_;
  // Guarded by mutex_, like connections_.
  int next_id_ = 1;

  std::mutex hotplug_mutex_;
  std::condition_variable wake_;
  std::function<void(bool, const std::u16string&)> callback_;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
  libusb_hotplug_callback_handle hotplug_handle_ = 0;
  bool hotplug_registered_ = false;
};

}  // namespace

std::unique_ptr<Backend> Make_Libusb_Backend() { return std::make_unique<LibusbBackend>(); }

void Libusb_Set_Timeout_Ms(unsigned milliseconds) { g_timeout_ms = milliseconds; }
unsigned Libusb_Timeout_Ms() { return g_timeout_ms.load(); }

std::u16string Libusb_Interface_Path(uint16_t vid, uint16_t pid, const std::string& instance) {
  char text[64];
  std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x#", vid, pid);
  return Widen(text) + Widen(instance) + u"#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
}

// Uppercase hex, e.g. vid 0x04b4, pid 0x00f3 and instance "1-2.3" give
// "USB\VID_04B4&PID_00F3\1-2.3".
std::u16string Libusb_Instance_Id(uint16_t vid, uint16_t pid, const std::string& instance) {
  char text[32];
  std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\", vid, pid);
  return Widen(text) + Widen(instance);
}

// Bus, a dash, then ports joined by dots, e.g. bus 1 with ports {2,3} gives "1-2.3"; bus 0, a port
// 0 or a depth outside 1 to MaxPortDepth give an empty string.
std::string Libusb_Topology_Name(unsigned bus, const uint8_t* ports, int count) {
  if (bus == 0 || count <= 0 || count > MaxPortDepth) return {};
  std::string name = std::to_string(bus);
  for (int i = 0; i < count; ++i) {
    if (ports[i] == 0) return {};
    name += (i == 0 ? '-' : '.');
    name += std::to_string(ports[i]);
  }
  return name;
}

namespace {
// The topology name of an instance ID, with or without "USB\VID_xxxx&PID_xxxx\".
bool Port_Path_Of_Instance(const std::u16string& instance_id, PortPath* at) {
  // The text after the last backslash is parsed; with no backslash the whole ID is.
  size_t slash = instance_id.rfind(u'\\');
  return Parse_Port_Path(slash == std::u16string::npos ? instance_id : instance_id.substr(slash + 1), at);
}
}  // namespace

bool Libusb_Location_Of_Instance(const std::u16string& instance_id, std::u16string* text) {
  PortPath at;
  // On a parse failure text is left untouched.
  if (!Port_Path_Of_Instance(instance_id, &at)) return false;
  *text = Location_Information_Text(at);
  return true;
}

bool Libusb_Location_Paths_Of_Instance(const std::u16string& instance_id, std::u16string* text) {
  PortPath at;
  // On a parse failure text is left untouched.
  if (!Port_Path_Of_Instance(instance_id, &at)) return false;
  *text = Location_Paths_Text(at);
  return true;
}

}  // namespace usb
