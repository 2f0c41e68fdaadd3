// ECDSA over P-256 with SHA-256 digests, every step of the arithmetic on the device's engine.
// The host orders the steps, checks the values that come back and prints only public ones.
//
// Whether a digest or a nonce was given is said by the caller, never guessed from the value: a
// real digest may well start with zero bytes. No private key, nonce, inverse of the nonce or
// value made from them is printed, logged, traced or handed back.
#pragma once

#include <cstdint>

#include "win32/winusb.h"

// The P-256 base point and its order n, big-endian.
extern const uint8_t P256_GX[32];
extern const uint8_t P256_GY[32];
extern const uint8_t P256_N[32];

// Signature (r, s) of the digest e with the private key d.
// - digestGiven 0: e is computed first from the file that HashFilePath names, and written to e.
// - nonce null: k is derived from d and e as RFC 6979 does it (HMAC-SHA-256 on the host), so the
//   same digest and key always give the same signature; a nonce given must lie in [1, n-1] and
//   is used unchanged.
// d must lie in [1, n-1]. An r or s of 0 is never returned: the next derived nonce is taken (a
// given one fails). verbose dumps r, e and s; the engine steps themselves run untraced.
// 1 with r and s set; 0 after its message, also when the engine's operands could not be cleared
// after the steps ("    ECC_Clear_Fail: Key_May_Remain_In_Engine.").
int ECDSA_sign_nistp256(WINUSB_INTERFACE_HANDLE handle, uint8_t e[32], uint8_t digestGiven, const uint8_t d[32],
                        const uint8_t* nonce, uint8_t r[32], uint8_t s[32], uint8_t verbose);

// 1 when (r, s) is a valid signature of e under the public key q (X in bytes 0-31, Y in 32-63).
// digestGiven 0: e is computed from the HashFilePath file first. r and s outside [1, n-1], a
// public key that is not a point of the curve, a failed engine step and a sum point at infinity
// all give NG. verbose traces the engine steps and dumps the work values.
int ECDSA_verify_nistp256(WINUSB_INTERFACE_HANDLE handle, uint8_t e[32], uint8_t digestGiven, const uint8_t q[64],
                          const uint8_t r[32], const uint8_t s[32], uint8_t verbose);

// q = d * G on the engine, untraced; d must lie in [1, n-1]. Prints nothing but the failure lines
// of the requests and the engine. 0 also when the operands could not be cleared after it.
int ECDSA_Public_Key(WINUSB_INTERFACE_HANDLE handle, const uint8_t d[32], uint8_t q[64]);

// The nonce generator of RFC 6979 (HMAC-SHA-256, qlen = hlen = 256) for the key d and digest e.
// Next gives the candidates in order, each in [1, n-1]. The state holds secrets: End wipes it.
struct Rfc6979Nonce {
  uint8_t K[32];
  uint8_t V[32];
  bool Started;
};
int Rfc6979_Begin(Rfc6979Nonce* state, const uint8_t d[32], const uint8_t e[32]);
int Rfc6979_Next(Rfc6979Nonce* state, uint8_t k[32]);
void Rfc6979_End(Rfc6979Nonce* state);

// Whether the 32-byte big-endian number lies in [1, n-1].
bool P256_Scalar_In_Range(const uint8_t value[32]);
// Whether q (X then Y) is a point of the curve other than the point at infinity.
bool P256_Public_Key_Valid(const uint8_t q[64]);
