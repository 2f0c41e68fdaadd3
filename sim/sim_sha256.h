// The SHA-256 compression step of the engine's SHA unit (FIPS 180-4), kept here because the unit
// shows its state after every block, which no digest interface of the crypto library exposes.
#pragma once

#include <cstdint>

namespace sim {

// The state of a new message.
void Sha256_Initial_State(uint32_t state[8]);
// One 64-byte block into the state.
void Sha256_Compress(uint32_t state[8], const uint8_t block[64]);
// The state as the digest bytes: each word most significant byte first.
void Sha256_State_Bytes(const uint32_t state[8], uint8_t out[32]);

}  // namespace sim
