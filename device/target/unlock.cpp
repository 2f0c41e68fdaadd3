/*
 * Carries out the device's challenge-and-answer unlock and its lock step over vendor requests,
 * with the answer constants read per client from the key file. Math_Challenge_Exe loads the
 * client's constants, reads the device counter, reads the challenge, computes the answer with
 * Unlock_Answer and sends it, then reads the counter again; a non-zero counter afterwards counts
 * as unlocked. Math_Challenge_Lock sends the counter back and expects it to read zero.
 * Unlock_Check runs the exchange, then decides from the flag word and found vendor ID in gPdRec[1]
 * whether the operation may go on, and locks the device again on refusal.
 */
#include "target/unlock.h"

#include <cstring>
#include <memory>
#include <new>

#include "protocol/vendor_requests.h"
#include "base/hex_digit.h"
#include "base/ini_file.h"
#include "base/print.h"
#include "base/settings.h"
#include "files/fw_file_version.h"
#include "transport/vendor_request.h"

namespace {

// The challenge, answer and counter travel as two bytes, high byte first.
uint16_t Join(const uint8_t b[2]) { return static_cast<uint16_t>(b[0] << 8 | b[1]); }

// Shared body of the two IN requests. The reply lands in a local buffer first, so the caller's
// buffer is written only when the transfer succeeds.
int Chlg_In(WINUSB_INTERFACE_HANDLE handle, uint8_t sub, uint8_t buffer[2]) {
  uint8_t got[CMD_MATH_CHLG_LENGTH] = {};
  if (!Send_Vendor_Request(handle, REQ_TYPE_VENDOR_IN, REQ_COMMAND, sub, 0, CMD_MATH_CHLG_LENGTH, got)) return 0;
  std::memcpy(buffer, got, CMD_MATH_CHLG_LENGTH);
  return 1;
}

// A key value: blanks, an optional 0x, one to four hexadecimal digits, blanks.
bool Parse_Key_Value(const char* text, uint16_t* out) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // The 0x prefix is taken only when both characters are there. A lone "0" falls through and
  // counts as a digit.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint32_t value = 0;
  int digits = 0;
  // The 32-bit shift may wrap on a long run of digits, but any run over four digits is refused
  // below, so a wrapped value is never stored.
  for (;; ++p, ++digits) {
    const int d = Hex_Digit(*p);
    if (d < 0) break;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  while (*p == ' ' || *p == '\t') ++p;
  // Example: " 0x1aF " gives 0x1AF from three digits, with the trailing blanks skipped, and is
  // accepted. "0x" alone has no digits, "12345" has five, and "12g" leaves p on the g, so all
  // three are refused.
  if (digits < 1 || digits > 4 || *p != '\0') return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

// The two lines a place prints: Skip when NeedMathChallenge bit 7 skips the test, and Refusal, a
// format that takes the flag word and the vendor ID, when the test fails.
struct PlaceTexts {
  const char* Skip;
  const char* Refusal;
};
// Indexed by the UnlockPlace value 0 to 3, in the enum's order.
constexpr PlaceTexts kPlaceTexts[] = {
    {"    Skip_Check_Math-Challenge-Bin_std\n", "\t Not_Math-Challenge-Bin_Or_VID_std_%X_%X\n"},
    {"    Skip_Check_Math-Challenge-Bin_wsn\n", "\t Not_Math-Challenge-Bin_Or_VID_wsn_%X_%X\n"},
    {"    Skip_Check_Math-Challenge-Bin_sid\n", "\t Not_Math-Challenge-Bin_Or_VID_sid_%X_%X\n"},
    {"\t Skip_Check_Math-Challenge-Bin_rst\n", "    Not_Math-Challenge-Bin_Or_VID_rst_%X_%X\n"},
};

}  // namespace

int Unlock_Load_Constants(uint8_t client, UnlockConstants* out) {
  // Bit 7 is the skip flag and must not change the section chosen, so only the low seven bits name
  // the client.
  client &= MATH_CHALLENGE_CLIENT_MASK;
  if (client == 0 || !out) return 0;
  // Clients 1 to 3 take the first three sections, and every client from 4 up shares index 3.
  // Example: a setting of 0x85 masks to client 5 and reads Fallback.
  const char* section = kUnlockKeySections[client <= 3 ? client - 1 : 3];
  uint16_t v[5];
  // Values are read in kUnlockKeyNames order, which matches the member order filled from v below.
  // Any missing or malformed key fails the whole load, and out is left untouched.
  for (int i = 0; i < 5; ++i) {
    // A value that fills the buffer may have been cut: what stood behind the cut is not known,
    // so the value is not taken.
    char text[256];
    if (!Ini_Find_Key_File_Value(UnlockKeyFile, section, kUnlockKeyNames[i], text, sizeof text)) return 0;
    if (std::strlen(text) == sizeof text - 1 || !Parse_Key_Value(text, &v[i])) return 0;
  }
  *out = {v[0], v[1], v[2], v[3], v[4]};
  return 1;
}

// The sum may wrap in 32-bit unsigned arithmetic, but a wrap modulo 2^32 keeps the low 16 bits, so
// masking with 0xFFFF after each round still gives f(x) mod 0x10000.
uint16_t Unlock_Answer(const UnlockConstants& k, uint16_t challenge) {
  uint32_t x = challenge;
  for (int round = 0; round < 3; ++round)
    x = ((x & k.MaskA) * k.MulA + (x & k.MaskB) * k.MulB + k.Addend) & 0xFFFF;
  return static_cast<uint16_t>(x);
}

int Math_Chlg_Sts(WINUSB_INTERFACE_HANDLE handle, uint8_t buffer[2]) {
  if (Chlg_In(handle, CMD_MATH_CHLG_STS, buffer)) return 1;
  Console_Print("Math_Chlg_Sts_FAIL\n");
  return 0;
}

int Math_Chlg_Read(WINUSB_INTERFACE_HANDLE handle, uint8_t buffer[2]) {
  if (Chlg_In(handle, CMD_MATH_CHLG_READ, buffer)) return 1;
  Console_Print("Math_Chlg_Read_FAIL\n");
  return 0;
}

int Math_Chlg_Exam(WINUSB_INTERFACE_HANDLE handle, const uint8_t buffer[2]) {
  // The request sends CMD_MATH_CHLG_LENGTH bytes with any bytes past the first two zeroed. The
  // caller's const buffer is copied because the transfer takes a non-const pointer.
  uint8_t sent[CMD_MATH_CHLG_LENGTH] = {buffer[0], buffer[1]};
  if (Send_Vendor_Request(handle, REQ_TYPE_VENDOR_OUT, REQ_COMMAND, CMD_MATH_CHLG_EXAM, 0, CMD_MATH_CHLG_LENGTH, sent))
    return 1;
  Console_Print("Math_Chlg_Exam_FAIL\n");
  return 0;
}

int Math_Challenge_Exe(WINUSB_INTERFACE_HANDLE handle, uint8_t setting) {
  const uint8_t debug = DbgMsg;
  // The skip bit is dropped here; Unlock_Check reads it, not the exchange.
  const uint8_t client = setting & MATH_CHALLENGE_CLIENT_MASK;
  if (debug) Console_Print("    Call_Math_Challenge_Exe, Client = %d\n", client);
  // Client 0 means no exchange: success without a single request.
  if (client == 0) return 1;

  UnlockConstants k;
  uint8_t cnt[2] = {};
  uint8_t word[2] = {};
  // Each step runs only after the one before it succeeds. Any failure falls through to the single
  // failure line at the end.
  if (!Unlock_Load_Constants(client, &k)) {
    Console_Print("    Unlock_Key_File_Error\n");
  } else if (Math_Chlg_Sts(handle, cnt)) {
    if (debug) Console_Print("    Old_Cnt = 0x%02X%02X\n", cnt[0], cnt[1]);
    if (Math_Chlg_Read(handle, word)) {
      // The challenge and the answer would give the answer function away: traced, not shown.
      if (debug >= 2) Console_Print("    RNG\n");
      const uint16_t answer = Unlock_Answer(k, Join(word));
      if (debug >= 2) Console_Print("    ANS\n");
      // Join reads word[0] as the high byte, and the answer goes back the same way, high byte in
      // word[0].
      word[0] = static_cast<uint8_t>(answer >> 8);
      word[1] = static_cast<uint8_t>(answer);
      if (Math_Chlg_Exam(handle, word) && Math_Chlg_Sts(handle, cnt)) {
        if (debug) Console_Print("    New_Cnt = 0x%02X%02X\n", cnt[0], cnt[1]);
        // The counter read after the answer decides. Non-zero means the device took the answer;
        // zero, or any failed request, ends in the failure line.
        if (cnt[0] || cnt[1]) return 1;
      }
    }
  }
  Console_Print("    Math_Challenge_Failed.\n");
  return 0;
}

int Math_Challenge_Lock(WINUSB_INTERFACE_HANDLE handle) {
  const uint8_t debug = DbgMsg;
  if (debug) Console_Print("    Lock_Math_Challenge_Exe\n");
  uint8_t cnt[2] = {};
  if (!Math_Chlg_Sts(handle, cnt)) return 0;
  if (debug) Console_Print("    Old_Cnt = 0x%02X%02X\n", cnt[0], cnt[1]);
  // A zero counter already means locked, so nothing is sent.
  if (!cnt[0] && !cnt[1]) return 1;
  // The device takes its own counter back as the request to lock.
  if (Math_Chlg_Exam(handle, cnt) && Math_Chlg_Sts(handle, cnt)) {
    if (debug) Console_Print("    New_Cnt = 0x%02X%02X\n", cnt[0], cnt[1]);
  }
  // Checked again after the exchange. If Exam or the second Sts failed, cnt still holds the old
  // non-zero value, because the IN request writes the buffer only on success, and the lock counts
  // as failed.
  if (!cnt[0] && !cnt[1]) return 1;
  Console_Print("    Lock_Math_Challenge_Failed.\n");
  return 0;
}

int Coeficient_Test(uint8_t client) {
  Console_Print("---------- Coeficient_Test,  Client %d ----------\n", client);
  // All 65536 inputs of the 16-bit function.
  constexpr uint32_t kValues = 0x10000;
  std::unique_ptr<uint16_t[]> out(new (std::nothrow) uint16_t[kValues]);
  // Inputs sorted by output (then by input), and where each output's run starts: the pairs
  // come out in the order of a scan over every (i, j > i) without its 2^31 comparisons.
  std::unique_ptr<uint16_t[]> order(new (std::nothrow) uint16_t[kValues]);
  std::unique_ptr<uint32_t[]> start(new (std::nothrow) uint32_t[kValues + 1]);
  std::unique_ptr<uint32_t[]> next(new (std::nothrow) uint32_t[kValues]);
  // The allocations are nothrow, so any null ends the test with 0 before the key file is read.
  if (!out || !order || !start || !next) return 0;

  // The set the exchange itself uses; client 0 has no exchange and keeps client 1's set.
  UnlockConstants k;
  if (!Unlock_Load_Constants(client ? client : 1, &k)) {
    Console_Print("    Unlock_Key_File_Error\n");
    return 0;
  }
  for (uint32_t x = 0; x < kValues; ++x) out[x] = Unlock_Answer(k, static_cast<uint16_t>(x));

  // Counting sort by output. start[v+1] counts the inputs with output v, the prefix sums turn
  // start[v] into the first slot of v's run, and next acts as a moving write cursor. Example on a
  // small domain: outputs 5, 2, 5 for inputs 0, 1, 2 give start[2]=0 and start[5]=1, so order =
  // [1, 0, 2], and each run stays sorted by input.
  std::memset(start.get(), 0, (kValues + 1) * sizeof(uint32_t));
  for (uint32_t x = 0; x < kValues; ++x) ++start[out[x] + 1];
  for (uint32_t v = 0; v < kValues; ++v) start[v + 1] += start[v];
  std::memcpy(next.get(), start.get(), kValues * sizeof(uint32_t));
  for (uint32_t x = 0; x < kValues; ++x) order[next[out[x]]++] = static_cast<uint16_t>(x);
  // next is reset to the run starts and now marks, for each output v, the slot of the current
  // input i within v's run.
  std::memcpy(next.get(), start.get(), kValues * sizeof(uint32_t));

  uint32_t hits = 0;
  // The last input is skipped because no larger input remains to pair with it.
  for (uint32_t i = 0; i < kValues - 1; ++i) {
    if (i % 0x1000 == 0) Console_Print("    ---- 0x%04X ----\n", i);
    const uint16_t v = out[i];
    const uint32_t end = start[v + 1];
    // The pre-increment steps past i itself. Because i ascends and each run is sorted, the slots
    // up to the run's end hold exactly the inputs j > i with the same output, so each pair prints
    // once. In the example, i=0 (output 5) starts at slot 2 and prints the pair 0, 2.
    for (uint32_t n = ++next[v]; n < end; ++n) {
      Console_Print("    %X, %X, [%X]\n", i, order[n], v);
      ++hits;
    }
  }
  Console_Print("    ---- hit = 0x%04X ----\n", hits);
  // Passes only when no pair was found, that is, when the function is one-to-one on 16 bits.
  return hits == 0 ? 1 : 0;
}

bool Unlock_Check(WINUSB_INTERFACE_HANDLE handle, UnlockPlace place) {
  // Place values above UnlockPlaceRomSwitch use the run-flow texts.
  const PlaceTexts& texts = kPlaceTexts[place <= UnlockPlaceRomSwitch ? place : UnlockPlaceRunFlow];
  // The decision below rests on the flag word and vendor ID; the exchange's return value does not
  // enter it.
  Math_Challenge_Exe(handle, NeedMathChallenge);
  // The information-area write carries no firmware file: only the vendor ID decides there.
  if (place == UnlockPlaceInfoWrite) gPdRec[1].BinFlag = BIN_FLAG_MATH_CHALLENGE;
  else Get_PD_Bin_Flag(1);
  // The skip bit lets the operation pass only after the exchange has run and the flag has been set
  // or read.
  if (NeedMathChallenge & MATH_CHALLENGE_SKIP_CHECK) {
    Console_Print("%s", texts.Skip);
    return true;
  }
  const uint32_t flag = gPdRec[1].BinFlag;
  const uint16_t vid = gPdRec[1].FoundVid;
  // Both must hold: the exchange bit in the flag word, which is forced for the information-area
  // write, and the customer's vendor ID on the found device.
  if ((flag & BIN_FLAG_MATH_CHALLENGE) && vid == CustomerVendorId) return true;
  Console_Print(texts.Refusal, flag, vid);
  // A refused device is locked again so that it is not left unlocked after the operation is
  // stopped.
  Math_Challenge_Lock(handle);
  return false;
}
