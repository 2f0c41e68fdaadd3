// The signed image of the security zone, made from up to five firmware files on the device's
// engine: the files laid one after another into a data area (each padded to 4 KB), the SHA-256
// of the area signed with the key the customer's edition selects, and a 4096-byte header in front
// (layout in protocol/signed_image_format.h). The image file is "ECDSAImg_yyyymmdd.bin" in the working
// folder.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// Reads SignDeviceCnt, gSignTable (completes SpiAddress and Length), gCopyTable, CustomerId,
// gPdRec[1].ProjectId, DbgMsg and the key file of SigningKeyFile. The mode is only printed.
// 1 when the image file was written; 0 after a refusal (among them data that would make the
// image larger than the security zone, 0x31000 bytes) or when the digest, the signature, its
// verification, the header or the file's write fails: then no image file is written. The
// "    Output=..." line follows only a file in place.
int SCYIC_Create_ECDSA_Image_From_FW(WINUSB_INTERFACE_HANDLE handle, uint8_t mode);

// Fills the 4096-byte header for a data area of `length` bytes with digest e, signature (r, s)
// and the public key of `key`, computed on the engine; prints the file and copy entries. Returns
// the result of the public-key digest; 0 also when the public key cannot be computed (the header
// is then unchanged).
int Build_ECDSA_Image_Header(WINUSB_INTERFACE_HANDLE handle, uint32_t length, const uint8_t e[32],
                             const uint8_t key[32], const uint8_t r[32], const uint8_t s[32], uint8_t header[4096]);
