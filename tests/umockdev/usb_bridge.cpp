#include "usb_bridge.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bridge {
namespace {

constexpr unsigned kPollMs = 10;

struct Slot;

// One device node as it was attached; a node outlives its device's stay on the bus, so an open
// handle on it keeps getting ENODEV answers after the device left.
struct Node {
  Bridge* Owner = nullptr;
  Slot* Device = nullptr;
  std::string DevNode;
  UMockdevIoctlBase* Handler = nullptr;
  std::mutex Mutex;
  bool Gone = false;  // every further ioctl fails with ENODEV
  bool Attached = false;
  std::deque<UMockdevIoctlData*> Ready;    // answered URBs, handed out by reap
  std::deque<UMockdevIoctlData*> Waiting;  // unanswered (time-out) until discarded
};

struct Slot {
  Model* Device = nullptr;
  unsigned Hub = 0;
  unsigned Port = 0;
  std::string SysPath;
  Node* Current = nullptr;  // null while off the bus
  unsigned Address = 0;
  uint32_t Generation = 0;
  std::string Driver;  // kernel driver bound to interface 0, empty for none
  bool Unplugged = false;
};

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    out += two;
  }
  return out;
}

// Device, configuration and one Billboard-class interface without endpoints (a hub: of the hub
// class both).
std::string Descriptors(const Identity& id) {
  const uint8_t hub = id.Hub ? 9 : 0;
  const uint8_t bytes[] = {
      18, 1, 0x01, 0x02, hub, 0, 0, 64,
      static_cast<uint8_t>(id.Vid), static_cast<uint8_t>(id.Vid >> 8),
      static_cast<uint8_t>(id.Pid), static_cast<uint8_t>(id.Pid >> 8),
      static_cast<uint8_t>(id.Bcd), static_cast<uint8_t>(id.Bcd >> 8), 1, 2, 0, 1,
      9, 2, 18, 0, 1, 1, 0, 0x80, 50,
      9, 4, 0, 0, 0, static_cast<uint8_t>(id.Hub ? 9 : 0x11), 0, 0, 0};
  return Hex(bytes, sizeof bytes);
}

// A hub between the root and a device: it answers no request of ours (the hub driver has it).
class HubModel : public Model {
 public:
  explicit HubModel(uint8_t address) : address_(address) {}
  Outcome Control(const usb::SetupPacket&, uint8_t*, uint32_t*) override { return Outcome::Stall; }
  Identity Current_Identity() override {
    Identity id;
    id.Vid = 0x0000;
    id.Pid = 0x0009;
    id.Bcd = 0x0100;
    id.Address = address_;
    id.Hub = true;
    return id;
  }

 private:
  uint8_t address_;
};

}  // namespace

struct Bridge {
  UMockdevTestbed* Testbed = nullptr;
  std::mutex BusMutex;  // testbed changes and the slot table
  std::vector<std::unique_ptr<Slot>> Slots;  // only ever added to
  std::mutex SlotsMutex;  // the table alone, for notices that come under a model's own lock
  std::vector<std::unique_ptr<Node>> Nodes;
  std::map<unsigned, unsigned> NextAddress;  // per hub
  std::map<unsigned, unsigned> NextHubAddress;  // per bus, from 127 down
  std::vector<std::unique_ptr<Model>> Hubs;

  std::mutex TaskMutex;
  std::condition_variable TaskWake;
  std::condition_variable TaskDone;
  std::deque<Slot*> Tasks;  // slots to take off the bus and (if present) put back
  size_t Busy = 0;
  bool Stop = false;
  std::thread Worker;
  std::atomic<uint64_t> Urbs{0};
};

namespace {

void Post_Reenumeration(Bridge* b, Slot* slot) {
  std::lock_guard<std::mutex> lock(b->TaskMutex);
  b->Tasks.push_back(slot);
  ++b->Busy;
  b->TaskWake.notify_all();
}

void Take_Off_Bus(Bridge* b, Slot* slot) {
  if (!slot->Current) return;
  {
    std::lock_guard<std::mutex> lock(slot->Current->Mutex);
    slot->Current->Gone = true;
  }
  // remove_device sends no event of its own.
  const std::string sys = "/sys" + slot->SysPath;
  umockdev_testbed_uevent(b->Testbed, sys.c_str(), "remove");
  umockdev_testbed_remove_device(b->Testbed, sys.c_str());
  slot->Current = nullptr;
  slot->Address = 0;
}

bool Put_On_Bus(Bridge* b, Slot* slot);

// Brings the slot's place on the bus in line with its model: several notices may come for one
// change, so it acts only where the bus differs. Called with BusMutex held.
void Resync(Bridge* b, Slot* slot) {
  Identity id = slot->Device->Current_Identity();  // also lets a device back whose time has come
  bool stale = false;  // on the bus, but no longer the device the model is
  if (slot->Current) {
    std::lock_guard<std::mutex> node(slot->Current->Mutex);
    stale = slot->Current->Gone || !id.Present || id.Generation != slot->Generation;
  }
  const bool missing = !slot->Current && id.Present;
  if (!slot->Unplugged && (stale || missing)) {
    Take_Off_Bus(b, slot);
    Put_On_Bus(b, slot);
  }
}

void Resync_All(Bridge* b) {
  for (auto& slot : b->Slots) Resync(b, slot.get());
}

// Writes an answer into the structure the ioctl argument points at.
bool Answer(UMockdevIoctlData* arg, size_t offset, size_t size, const void* bytes, size_t count) {
  GError* error = nullptr;
  UMockdevIoctlData* target = umockdev_ioctl_data_resolve(arg, 0, size, &error);
  if (!target) {
    g_clear_error(&error);
    return false;
  }
  umockdev_ioctl_data_update(target, offset, static_cast<guint8*>(const_cast<void*>(bytes)), static_cast<gint>(count));
  umockdev_ioctl_data_unref(target);
  return true;
}

gboolean On_Ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  Node* node = static_cast<Node*>(user);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::unique_lock<std::mutex> lock(node->Mutex);
  // umockdev sets errno also on success, so every completion names both.
  auto done = [&](long result, int error) { umockdev_ioctl_client_complete(client, result, error); };

  if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
    if (node->Ready.empty()) {
      done(-1, node->Gone ? ENODEV : EAGAIN);
      return TRUE;
    }
    // The argument points at the caller's pointer, which gets the URB's address.
    GError* error = nullptr;
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
    if (!slot) {
      g_clear_error(&error);
      done(-1, EFAULT);
      return TRUE;
    }
    UMockdevIoctlData* urb = node->Ready.front();
    node->Ready.pop_front();
    umockdev_ioctl_data_set_ptr(slot, 0, urb);
    done(0, 0);
    umockdev_ioctl_data_unref(urb);
    umockdev_ioctl_data_unref(slot);
    return TRUE;
  }
  if (node->Gone) {
    done(-1, ENODEV);
    return TRUE;
  }
  if (request == USBDEVFS_GET_CAPABILITIES) {
    uint32_t caps = USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
    bool ok = Answer(arg, 0, sizeof caps, &caps, sizeof caps);
    done(ok ? 0 : -1, ok ? 0 : EFAULT);
    return TRUE;
  }
  if (request == USBDEVFS_GETDRIVER) {
    std::string driver = node->Device->Driver;
    if (driver.empty()) {
      done(-1, ENODATA);
      return TRUE;
    }
    usbdevfs_getdriver answer{};
    std::snprintf(answer.driver, sizeof answer.driver, "%s", driver.c_str());
    bool ok = Answer(arg, offsetof(usbdevfs_getdriver, driver), sizeof answer, answer.driver, sizeof answer.driver);
    done(ok ? 0 : -1, ok ? 0 : EFAULT);
    return TRUE;
  }
  if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE) {
    done(0, 0);
    return TRUE;
  }
  if (request == USBDEVFS_DISCARDURB) {
    // The one unanswered URB comes back cancelled on the next reap.
    if (node->Waiting.empty()) {
      done(-1, EINVAL);
      return TRUE;
    }
    UMockdevIoctlData* urb = node->Waiting.front();
    node->Waiting.pop_front();
    auto* u = reinterpret_cast<usbdevfs_urb*>(urb->data);
    u->status = -ENOENT;
    u->actual_length = 0;
    node->Ready.push_back(urb);
    done(0, 0);
    return TRUE;
  }
  if (request != USBDEVFS_SUBMITURB) {
    done(-1, ENOTTY);
    return TRUE;
  }

  GError* error = nullptr;
  UMockdevIoctlData* urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
  if (!urb) {
    g_clear_error(&error);
    done(-1, EFAULT);
    return TRUE;
  }
  auto* u = reinterpret_cast<usbdevfs_urb*>(urb->data);
  if (u->type != USBDEVFS_URB_TYPE_CONTROL || (u->endpoint & 0x7F) != 0 || u->buffer_length < 8) {
    umockdev_ioctl_data_unref(urb);
    done(-1, EINVAL);
    return TRUE;
  }
  UMockdevIoctlData* buffer =
      umockdev_ioctl_data_resolve(urb, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(u->buffer_length), &error);
  if (!buffer) {
    g_clear_error(&error);
    umockdev_ioctl_data_unref(urb);
    done(-1, EFAULT);
    return TRUE;
  }
  uint8_t* bytes = buffer->data;
  usb::SetupPacket setup;
  setup.RequestType = bytes[0];
  setup.Request = bytes[1];
  setup.Value = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
  setup.Index = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  setup.Length = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
  if (setup.Length > u->buffer_length - 8) setup.Length = static_cast<uint16_t>(u->buffer_length - 8);

  Slot* slot = node->Device;
  uint32_t transferred = 0;
  Outcome outcome = slot->Device->Control(setup, bytes + 8, &transferred);
  node->Owner->Urbs++;
  if (transferred > setup.Length) transferred = setup.Length;
  umockdev_ioctl_data_unref(buffer);

  switch (outcome) {
    case Outcome::Ok:
      u->status = 0;
      u->actual_length = static_cast<int>(transferred);
      node->Ready.push_back(urb);
      break;
    case Outcome::Stall:
      u->status = -EPIPE;
      u->actual_length = 0;
      node->Ready.push_back(urb);
      break;
    case Outcome::Timeout:
      node->Waiting.push_back(urb);
      break;
    case Outcome::Gone:
      // Pulled out with the request in flight: the URB ends as the kernel ends it then.
      u->status = -ESHUTDOWN;
      u->actual_length = 0;
      node->Ready.push_back(urb);
      node->Gone = true;
      break;
  }
  // A device that left the bus during this request (reset, switch to ROM code, power cut) takes
  // no more requests on this node.
  Identity now = slot->Device->Current_Identity();
  if (outcome == Outcome::Gone || !now.Present || now.Generation != slot->Generation) node->Gone = true;
  lock.unlock();
  // The bus shows every device as it is now before the request completes: the program's next
  // look at the bus comes after a wait on the shared virtual clock, which takes no real time.
  {
    std::lock_guard<std::mutex> bus(node->Owner->BusMutex);
    Resync_All(node->Owner);
  }
  done(0, 0);
  return TRUE;
}

// Puts the slot's device on the bus under a new address. Called with BusMutex held.
bool Put_On_Bus(Bridge* b, Slot* slot) {
  Identity id = slot->Device->Current_Identity();
  slot->Generation = id.Generation;
  if (!id.Present) return true;
  unsigned address = id.Address;
  if (address < 2 || address > 127) {
    address = b->NextAddress[slot->Hub]++;
    if (address > 127) {  // addresses wrap as on a real bus; 1 stays the root hub's
      address = 2;
      b->NextAddress[slot->Hub] = 3;
    }
  }
  char devnode[64];
  std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/%03u/%03u", slot->Hub, address);
  std::string text = "P: " + slot->SysPath + "\nN: " + std::string(devnode + 5) +
                     "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + devnode +
                     "\nA: busnum=" + std::to_string(slot->Hub) + "\\n\nA: devnum=" + std::to_string(address) +
                     "\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\nH: descriptors=" + Descriptors(id) + "\n";
  auto node = std::make_unique<Node>();
  node->Owner = b;
  node->Device = slot;
  node->DevNode = devnode;
  node->Handler = umockdev_ioctl_base_new();
  g_signal_connect(node->Handler, "handle-ioctl", G_CALLBACK(On_Ioctl), node.get());
  GError* error = nullptr;
  // A node of an earlier stay at this address is answered no more.
  for (auto& old : b->Nodes)
    if (old->DevNode == devnode && old->Attached) {
      umockdev_testbed_detach_ioctl(b->Testbed, devnode, nullptr);
      old->Attached = false;
    }
  if (!umockdev_testbed_add_from_string(b->Testbed, text.c_str(), &error)) {
    std::fprintf(stderr, "usb-bridge: cannot add %s: %s\n", slot->SysPath.c_str(), error ? error->message : "?");
    g_clear_error(&error);
    g_object_unref(node->Handler);
    return false;
  }
  if (!umockdev_testbed_attach_ioctl(b->Testbed, devnode, node->Handler, &error)) {
    std::fprintf(stderr, "usb-bridge: cannot answer %s: %s\n", devnode, error ? error->message : "?");
    g_clear_error(&error);
    umockdev_testbed_remove_device(b->Testbed, ("/sys" + slot->SysPath).c_str());
    g_object_unref(node->Handler);
    return false;
  }
  node->Attached = true;
  slot->Current = node.get();
  slot->Address = address;
  b->Nodes.push_back(std::move(node));
  return true;
}

void Worker_Loop(Bridge* b) {
  std::unique_lock<std::mutex> lock(b->TaskMutex);
  for (;;) {
    // Also a device that comes back on its own time, with no request to notice it, shows up soon.
    b->TaskWake.wait_for(lock, std::chrono::milliseconds(kPollMs), [b] { return b->Stop || !b->Tasks.empty(); });
    if (b->Stop) return;
    const size_t taken = b->Tasks.size();
    b->Tasks.clear();
    lock.unlock();
    {
      std::lock_guard<std::mutex> bus(b->BusMutex);
      Resync_All(b);
    }
    lock.lock();
    b->Busy -= taken;
    b->TaskDone.notify_all();
  }
}

}  // namespace

Bridge* Bridge_Create() {
  auto* b = new Bridge;
  b->Testbed = umockdev_testbed_new();
  if (!b->Testbed) {
    delete b;
    return nullptr;
  }
  b->Worker = std::thread(Worker_Loop, b);
  return b;
}

void Bridge_Destroy(Bridge* b) {
  if (!b) return;
  {
    std::lock_guard<std::mutex> lock(b->TaskMutex);
    b->Stop = true;
  }
  b->TaskWake.notify_all();
  b->Worker.join();
  g_object_unref(b->Testbed);
  for (auto& node : b->Nodes) {
    for (UMockdevIoctlData* d : node->Ready) umockdev_ioctl_data_unref(d);
    for (UMockdevIoctlData* d : node->Waiting) umockdev_ioctl_data_unref(d);
    g_object_unref(node->Handler);
  }
  delete b;
}

namespace {
std::string Sys_Name(const usb::PortPath& at, size_t tiers) {
  std::string name = std::to_string(at.Bus);
  for (size_t i = 0; i < tiers; ++i) name += (i == 0 ? "-" : ".") + std::to_string(at.Ports[i]);
  return name;
}

// Puts a model at the first `tiers` ports of `at`. Called with BusMutex held.
bool Add_Slot(Bridge* b, Model* model, const usb::PortPath& at, size_t tiers, const std::string& driver) {
  auto slot = std::make_unique<Slot>();
  slot->Device = model;
  slot->Hub = at.Bus;
  slot->Port = at.Ports[tiers - 1];
  slot->Driver = driver;
  slot->SysPath = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(at.Bus);
  for (size_t t = 1; t <= tiers; ++t) slot->SysPath += "/" + Sys_Name(at, t);
  if (!b->NextAddress.count(at.Bus)) b->NextAddress[at.Bus] = 2;  // 1 is the root hub's
  if (!Put_On_Bus(b, slot.get())) return false;
  std::lock_guard<std::mutex> table(b->SlotsMutex);
  b->Slots.push_back(std::move(slot));
  return true;
}
}  // namespace

bool Bridge_Add_Device_At(Bridge* b, Model* model, const usb::PortPath& at) {
  if (at.Bus < 1 || at.Bus > 99 || at.Ports.empty() || at.Ports.size() > usb::MaxPortDepth) return false;
  for (unsigned port : at.Ports)
    if (port < 1 || port > 99) return false;
  std::lock_guard<std::mutex> bus(b->BusMutex);
  auto taken = [b](const std::string& sys) {
    for (auto& slot : b->Slots)
      if (slot->SysPath == sys) return true;
    return false;
  };
  std::string sys = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(at.Bus);
  for (size_t tiers = 1; tiers < at.Ports.size(); ++tiers) {
    sys += "/" + Sys_Name(at, tiers);
    if (taken(sys)) continue;
    if (!b->NextHubAddress.count(at.Bus)) b->NextHubAddress[at.Bus] = 127;
    b->Hubs.push_back(std::make_unique<HubModel>(static_cast<uint8_t>(b->NextHubAddress[at.Bus]--)));
    if (!Add_Slot(b, b->Hubs.back().get(), at, tiers, "hub")) return false;
  }
  if (taken(sys + "/" + Sys_Name(at, at.Ports.size()))) return false;
  return Add_Slot(b, model, at, at.Ports.size(), "");
}

bool Bridge_Add_Device(Bridge* b, Model* model, unsigned hub, unsigned port) {
  usb::PortPath at;
  at.Bus = hub;
  at.Ports = {port};
  return Bridge_Add_Device_At(b, model, at);
}

void Bridge_Unplug(Bridge* b, Model* model) {
  std::lock_guard<std::mutex> bus(b->BusMutex);
  for (auto& slot : b->Slots)
    if (slot->Device == model) {
      slot->Unplugged = true;
      Take_Off_Bus(b, slot.get());
    }
}

void Bridge_Changed(Bridge* b, Model* model) {
  Slot* found = nullptr;
  {
    std::lock_guard<std::mutex> table(b->SlotsMutex);
    for (auto& slot : b->Slots)
      if (slot->Device == model) found = slot.get();
  }
  if (found) Post_Reenumeration(b, found);
}

bool Bridge_Settle(Bridge* b, unsigned timeout_ms) {
  std::unique_lock<std::mutex> lock(b->TaskMutex);
  return b->TaskDone.wait_for(lock, std::chrono::milliseconds(timeout_ms), [b] { return b->Busy == 0; });
}

unsigned Bridge_Address(Bridge* b, Model* model) {
  std::lock_guard<std::mutex> bus(b->BusMutex);
  for (auto& slot : b->Slots)
    if (slot->Device == model) return slot->Address;
  return 0;
}

void Bridge_Bind_Driver(Bridge* b, Model* model, const std::string& driver) {
  std::lock_guard<std::mutex> bus(b->BusMutex);
  for (auto& slot : b->Slots)
    if (slot->Device == model) slot->Driver = driver;
}

uint64_t Bridge_Urb_Count(Bridge* b) { return b->Urbs.load(); }

}  // namespace bridge
