/*
 * Sends security commands to the device's firmware. One shared routine serves all six commands: it
 * checks the length and the block, copies the block and sends it as a vendor-out command request.
 * A table of six descriptors gives each command its code, the one length it accepts and its three
 * print lines. The two SHA-256 commands take CMD_SHA256_RANGE_LENGTH and the other four take
 * CMD_SECURITY_LENGTH.
 */
#include "security/security_commands.h"

#include <cstring>

#include "protocol/vendor_requests.h"
#include "base/print.h"
#include "transport/vendor_request.h"

namespace {

// One command's descriptor: the command code, the exact block length it accepts, and the lines
// printed on start, on a refused length and on a failed send.
struct CommandTexts {
  uint8_t Code;
  uint8_t Length;
  const char* Banner;
  const char* LengthError;
  const char* Failure;
};

constexpr CommandTexts kSha256Set = {CMD_SHA256_SET, CMD_SHA256_RANGE_LENGTH, "    Call_SHA256-Set\n",
                                     "    Set_Address_Error!!\n", "    Call_SHA256_Set_FAIL\n"};
constexpr CommandTexts kSha256Exe = {CMD_SHA256_EXE, CMD_SHA256_RANGE_LENGTH, "    Call_SHA256-Exe\n",
                                     "    Exe_Address_Error!!\n", "    Call_SHA256_Exe_FAIL\n"};
constexpr CommandTexts kEcdsaSign = {CMD_ECDSA_SIGN, CMD_SECURITY_LENGTH, "    Call_ECDSA-Sign\n",
                                     "    Sign_Length_Error!!\n", "    Call_ECDSA_Sign_FAIL\n"};
constexpr CommandTexts kEcdsaVerify = {CMD_ECDSA_VERIFY, CMD_SECURITY_LENGTH, "    Call_ECDSA-Verify\n",
                                       "    Sign_Length_Error!!\n ", "    Call_ECDSA_Verify_FAIL\n"};
constexpr CommandTexts kShaChallenge = {CMD_SHA_CHALLENGE, CMD_SECURITY_LENGTH, "\tCall-SHA_Challenge\n",
                                        "\tSign_Length_Error!!\n", "  Call-SHA_Challenge_FAIL\n"};
constexpr CommandTexts kScyUpdate = {CMD_SCY_UPDATE, CMD_SECURITY_LENGTH, "\tCall-SCY_Update\n",
                                     "\tSign_Length_Error!!\n", "  Call-SCY_Update_FAIL\n"};

// Only the banner depends on verbose; the length error and the failure line are always printed.
int Call_Command(const CommandTexts& c, WINUSB_INTERFACE_HANDLE handle, const uint8_t* block, uint8_t length,
                 uint8_t verbose) {
  if (verbose) Console_Print("%s", c.Banner);
  // A null block is refused with the same line as a wrong length, and nothing is sent.
  if (length != c.Length || !block) {
    Console_Print("%s", c.LengthError);
    return 0;
  }
  // The request is sent from a local copy, so the caller's block stays const.
  uint8_t sent[CMD_SECURITY_LENGTH];
  std::memcpy(sent, block, length);
  // The command code goes in the request's value field with index 0; any success from the send
  // counts as 1.
  if (Send_Vendor_Request(handle, REQ_TYPE_VENDOR_OUT, REQ_COMMAND, c.Code, 0, length, sent)) return 1;
  Console_Print("%s", c.Failure);
  return 0;
}

}  // namespace

// Each entry point only picks its descriptor and passes its arguments through unchanged.
int Call_SHA256_Set(WINUSB_INTERFACE_HANDLE h, const uint8_t* b, uint8_t n, uint8_t v) { return Call_Command(kSha256Set, h, b, n, v); }
int Call_SHA256_Exe(WINUSB_INTERFACE_HANDLE h, const uint8_t* b, uint8_t n, uint8_t v) { return Call_Command(kSha256Exe, h, b, n, v); }
int Call_ECDSA_Sign(WINUSB_INTERFACE_HANDLE h, const uint8_t* b, uint8_t n, uint8_t v) { return Call_Command(kEcdsaSign, h, b, n, v); }
int Call_ECDSA_Verify(WINUSB_INTERFACE_HANDLE h, const uint8_t* b, uint8_t n, uint8_t v) { return Call_Command(kEcdsaVerify, h, b, n, v); }
int Call_SHA_Challenge(WINUSB_INTERFACE_HANDLE h, const uint8_t* b, uint8_t n, uint8_t v) { return Call_Command(kShaChallenge, h, b, n, v); }
int Call_SCY_Update(WINUSB_INTERFACE_HANDLE h, const uint8_t* b, uint8_t n, uint8_t v) { return Call_Command(kScyUpdate, h, b, n, v); }
