/*
 * Checks the text helpers of the libusb back end, which turn a bus number and a port chain into
 * Windows-shaped names: interface paths, instance IDs, location strings and location paths. They
 * are pure functions, so each test compares exact strings. It also checks that the back end
 * answers a connection number it never opened with Windows error codes, and that the shipped udev
 * rule names both built-in vendor IDs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "protocol/build_constants.h"

#include "usb/libusb_backend.h"
#include "win32/win_types.h"

namespace {

TEST(LibusbText, InterfacePathSplitsLikeWindows) {
  // The device search splits the path at '#' and builds the registry key from pieces 2 and 3.
  EXPECT_EQ(usb::Libusb_Interface_Path(0x3a17, 0x00ab, "3-1.4"),
            u"\\\\?\\usb#vid_3a17&pid_00ab#3-1.4#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  // The interface path writes the IDs in lower case and the instance ID in upper case; both carry
  // the topology name as their last part.
  EXPECT_EQ(usb::Libusb_Instance_Id(0x3a17, 0x00ab, "3-1.4"), u"USB\\VID_3A17&PID_00AB\\3-1.4");
}

TEST(LibusbText, TopologyName) {
  // Names are bus, '-', then ports joined by '.': bus 12 with ports 4, 2, 7 gives 12-4.2.7. Bus 0,
  // an empty chain or any port 0 give an empty name.
  const uint8_t ports[] = {4, 2, 7};
  EXPECT_EQ(usb::Libusb_Topology_Name(1, ports, 1), "1-4");
  EXPECT_EQ(usb::Libusb_Topology_Name(12, ports, 3), "12-4.2.7");
  EXPECT_EQ(usb::Libusb_Topology_Name(0, ports, 1), "");
  EXPECT_EQ(usb::Libusb_Topology_Name(1, ports, 0), "");  // a root hub
  const uint8_t zero[] = {1, 0};
  EXPECT_EQ(usb::Libusb_Topology_Name(1, zero, 2), "");
}

TEST(LibusbText, LocationOfInstance) {
  struct Case {
    std::u16string instance;
    bool ok;
    std::u16string text;
  };
  // The location takes the last port and the bus as four digits each: 1-4.2 gives
  // Port_#0002.Hub_#0001, with the bus and not the parent hub as the hub number. The part after
  // the last backslash must be a topology name; otherwise the call fails and leaves text as it
  // was.
  const Case cases[] = {
      {u"USB\\VID_3A17&PID_00AB\\2-1", true, u"Port_#0001.Hub_#0002"},
      {u"VID_3A17&PID_00AB\\1-4.2", true, u"Port_#0002.Hub_#0001"},  // port on the hub it sits on
      {u"3-1.2.13", true, u"Port_#0013.Hub_#0003"},
      {u"USB\\VID_3A17&PID_00AB\\5&1a2b3c&0&1", false, u""},  // not a topology name
      {u"1", false, u""},
      {u"1-", false, u""},
      {u"1-0", false, u""},
      {u"1-2..3", false, u""},
      {u"1-12345", false, u""},
      {u"", false, u""},
  };
  for (const Case& c : cases) {
    std::u16string text = u"unchanged";
    EXPECT_EQ(usb::Libusb_Location_Of_Instance(c.instance, &text), c.ok);
    if (c.ok) EXPECT_EQ(text, c.text);
    else EXPECT_EQ(text, u"unchanged");
  }
  // The whole path names every port: the same port of two hubs on one bus is one location, two paths.
  const struct {
    std::u16string instance;
    std::u16string location, paths;
  } placed[] = {
      {u"USB\\VID_3A17&PID_00AB\\1-2.1", u"Port_#0001.Hub_#0001", u"USBROOT(1)#USB(2)#USB(1)"},
      {u"USB\\VID_3A17&PID_0F00\\1-3.1", u"Port_#0001.Hub_#0001", u"USBROOT(1)#USB(3)#USB(1)"},
      {u"2-1", u"Port_#0001.Hub_#0002", u"USBROOT(2)#USB(1)"},
      {u"12-4.2.7.1.3.5.6", u"Port_#0006.Hub_#0012", u"USBROOT(12)#USB(4)#USB(2)#USB(7)#USB(1)#USB(3)#USB(5)#USB(6)"},
  };
  // Two devices on port 1 of different hubs on bus 1 share a location but differ in path; seven
  // ports below the root still give a path.
  for (const auto& p : placed) {
    std::u16string location, paths;
    EXPECT_TRUE(usb::Libusb_Location_Of_Instance(p.instance, &location));
    EXPECT_TRUE(usb::Libusb_Location_Paths_Of_Instance(p.instance, &paths));
    EXPECT_EQ(location, p.location);
    EXPECT_EQ(paths, p.paths);
  }
  for (const Case& c : cases)
    if (!c.ok) {
      std::u16string paths = u"unchanged";
      EXPECT_FALSE(usb::Libusb_Location_Paths_Of_Instance(c.instance, &paths));
      EXPECT_EQ(paths, u"unchanged");
    }
  std::u16string deep;
  EXPECT_FALSE(usb::Libusb_Location_Paths_Of_Instance(u"1-1.2.3.4.5.6.7.8", &deep));  // eight tiers
  // Characters 9 and 19 are the digits the device search reads.
  std::u16string text;
  ASSERT_TRUE(usb::Libusb_Location_Of_Instance(u"2-7", &text));
  // In Port_#0007.Hub_#0002, offset 9 is the last port digit and offset 19 the last bus digit.
  EXPECT_EQ(text[9], u'7');
  EXPECT_EQ(text[19], u'2');
}

TEST(LibusbBackend, UnknownConnectionFailsWithError) {
  auto backend = usb::Make_Libusb_Backend();
  // transferred starts at 7 to show that a failed transfer sets it to 0.
  uint32_t error = 0, transferred = 7;
  uint8_t data[4];
  uint8_t descriptor[18];
  EXPECT_FALSE(backend->ControlTransfer(42, {0xC0, 0xE2, 1, 0, 4}, data, &transferred, &error));
  EXPECT_EQ(error, ERROR_INVALID_HANDLE);
  EXPECT_EQ(transferred, 0u);
  error = 0;
  EXPECT_FALSE(backend->DeviceDescriptor(42, descriptor, &error));
  EXPECT_EQ(error, ERROR_INVALID_HANDLE);
  error = 0;
  int connection = 0;
  // A path that names no present device fails with ERROR_FILE_NOT_FOUND, not with the handle
  // error.
  EXPECT_FALSE(backend->Open(u"\\\\?\\usb#vid_0000&pid_0000#9-9#{A5DCBF10-6530-11D2-901F-00C04FB951ED}",
                             &connection, &error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  // Closing an unknown connection must not stop the test.
  backend->Close(42);
}

}  // namespace

namespace {

// The shipped udev rule must cover the vendor IDs the tools are built with.
TEST(UdevRule, CoversBuiltInVendorIds) {
  std::string root = KESTRIVON_TEST_DATA;  // <repository>/tests/data
  // KESTRIVON_TEST_DATA ends in /tests/data, so cutting from there leaves the repository root.
  root.erase(root.rfind("/tests/data"));
  std::ifstream in(root + "/packaging/udev/70-kestrivon.rules");
  ASSERT_TRUE(in.good());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (uint16_t vid : {MakerVendorId, CustomerVendorId}) {
    char line[128];
    // The rule must appear verbatim, with the vendor ID in four lower-case hex digits as %04x
    // writes it.
    std::snprintf(line, sizeof line,
                  "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%04x\", TAG+=\"uaccess\"\n", vid);
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

}  // namespace
