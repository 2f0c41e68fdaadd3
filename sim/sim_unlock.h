// The unlock exchange as the device's firmware (and its ROM code) runs it.
//
// The device is locked while its counter is 0. Reading the challenge draws a new one; the next
// answer either unlocks the device (it gives the counter its next value, 1 to 0xFFFF) or, when
// wrong, leaves it locked. An answer with no challenge outstanding that equals the non-zero
// counter is the request to lock. Only a device with an UnlockClient checks answers; without one
// the requests are taken and the counter reads 0. While locked, the requests named in
// LockedRefuses stall.
#pragma once

#include <cstdint>
#include <string>

#include "sim_request.h"

namespace sim {

// One client's answer function: f(x) = (x & MaskA) * MulA + (x & MaskB) * MulB + Addend,
// modulo 0x10000; the answer to a challenge is f(f(f(x))).
struct UnlockKey {
  uint16_t MaskA = 0, MulA = 0, MaskB = 0, MulB = 0, Addend = 0;
};
// Reads the set of a client (1 to 3, or the fallback set for 4 to 127) from a key file.
bool Read_Unlock_Key(const std::string& path, uint8_t client, UnlockKey* key, std::string* error);
uint16_t Unlock_Key_Answer(const UnlockKey& key, uint16_t challenge);

struct UnlockExchange {
  uint8_t Client = 0;          // 1 to 127: the client the firmware checks; 0: no exchange
  uint64_t LockedRefuses = 0;  // bit (1 << RequestKind): refused (stalled) while locked
  UnlockKey Key;
  uint16_t Counter = 0;        // 0 = locked
  uint16_t Serial = 0;         // the last counter value an unlock gave
  bool ChallengeOut = false;   // a challenge was read and not answered yet
  uint16_t Challenge = 0;
  uint32_t Rng = 0;
};

// The client's key from its file; the exchange's settings checked.
bool Unlock_Load_Key(UnlockExchange& unlock, const std::string& key_file, std::string* error);
// Power-on: the counter as configured, no challenge out, the challenges drawn afresh.
void Unlock_Power_On(UnlockExchange& unlock, uint16_t counter, int device_number);
bool Unlock_Refuses(const UnlockExchange& unlock, RequestKind kind);
// MathChlgRead, MathChlgExam and MathChlgSts.
Outcome Unlock_Request(UnlockExchange& unlock, RequestKind kind, const usb::SetupPacket& setup, uint8_t* data,
                       uint32_t* transferred);

}  // namespace sim
