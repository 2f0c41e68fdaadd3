// kestrivon-usb-replay VID PID LOGFILE: sends the control transfers of a simulator request log
// (one line per request, as the simulator's RequestLog writes them) to the first device with
// these IDs through bare libusb, in order and without waits, and prints the real time they took.
// The benchmark runs it through the USB bridge to get the cost of the transfers themselves.
#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Transfer {
  uint8_t Type, Request;
  uint16_t Value, Index, Length;
  std::vector<uint8_t> Data;
};

bool Parse(const std::string& line, Transfer* t) {
  std::istringstream in(line);
  std::string kind;
  unsigned type, request, value, index, length;
  if (!(in >> kind >> std::hex >> type >> request >> value >> index >> length)) return false;
  t->Type = static_cast<uint8_t>(type);
  t->Request = static_cast<uint8_t>(request);
  t->Value = static_cast<uint16_t>(value);
  t->Index = static_cast<uint16_t>(index);
  t->Length = static_cast<uint16_t>(length);
  t->Data.assign(t->Length, 0);
  std::string mark;
  if (in >> mark && (mark == ">" || mark == "<")) {
    for (size_t i = 0; i < t->Data.size(); ++i) {
      unsigned b;
      if (!(in >> std::hex >> b)) break;
      t->Data[i] = static_cast<uint8_t>(b);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s VID PID LOGFILE\n", argv[0]);
    return 2;
  }
  const uint16_t vid = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 16));
  const uint16_t pid = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 16));
  std::vector<Transfer> transfers;
  std::ifstream log(argv[3]);
  for (std::string line; std::getline(log, line);) {
    Transfer t;
    if (Parse(line, &t)) transfers.push_back(t);
  }
  if (transfers.empty()) {
    std::fprintf(stderr, "%s: no transfers in %s\n", argv[0], argv[3]);
    return 1;
  }
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0) return 1;
  libusb_device_handle* h = libusb_open_device_with_vid_pid(ctx, vid, pid);
  if (!h) {
    std::fprintf(stderr, "%s: no device %04x:%04x\n", argv[0], vid, pid);
    libusb_exit(ctx);
    return 1;
  }
  // As the tools' backend opens a device: the look for a kernel driver, then the claim.
  libusb_kernel_driver_active(h, 0);
  libusb_claim_interface(h, 0);
  unsigned failed = 0;
  std::vector<uint8_t> buffer;
  const auto start = std::chrono::steady_clock::now();
  for (const Transfer& t : transfers) {
    buffer = t.Data;
    if (libusb_control_transfer(h, t.Type, t.Request, t.Value, t.Index, buffer.data(), t.Length, 5000) < 0) ++failed;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("replayed %zu transfers (%u failed) in %.1f ms\n", transfers.size(), failed, ms);
  libusb_release_interface(h, 0);
  libusb_close(h);
  libusb_exit(ctx);
  return 0;
}
