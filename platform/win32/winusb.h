// WinUSB stand-in: an interface handle over an opened device interface file, control transfers
// on endpoint 0 and the device descriptor, all through the USB backend. Synchronous only.
#pragma once

#include "win32/win_file.h"
#include "win32/win_types.h"

typedef PVOID WINUSB_INTERFACE_HANDLE, *PWINUSB_INTERFACE_HANDLE;

#pragma pack(push, 1)
typedef struct _WINUSB_SETUP_PACKET {
  UCHAR RequestType;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Length;
} WINUSB_SETUP_PACKET, *PWINUSB_SETUP_PACKET;

typedef struct _USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;
#pragma pack(pop)
static_assert(sizeof(WINUSB_SETUP_PACKET) == 8, "setup packet is 8 bytes on the wire");
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18, "device descriptor is 18 bytes");

#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02

BOOL WinUsb_Initialize(HANDLE deviceHandle, PWINUSB_INTERFACE_HANDLE interfaceHandle);
BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE interfaceHandle);
// A stall fails with ERROR_GEN_FAILURE, a time-out with ERROR_SEM_TIMEOUT, a device that left
// the bus since the open with ERROR_DEVICE_NOT_CONNECTED.
BOOL WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE interfaceHandle, WINUSB_SETUP_PACKET setupPacket,
                            PUCHAR buffer, ULONG bufferLength, PULONG lengthTransferred,
                            LPOVERLAPPED overlapped);
BOOL WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR descriptorType, UCHAR index,
                          USHORT languageId, PUCHAR buffer, ULONG bufferLength,
                          PULONG lengthTransferred);

// Tests: interface handles not yet freed.
size_t WinUsb_Live_Count();
