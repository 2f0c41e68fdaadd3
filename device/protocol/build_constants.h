// Constants fixed when a program is built, shared by the library and the simulator.
#pragma once

#include <cstdint>

// Edition level: 0xF0 and more may make ECDSA images; 0x10 is shown as LEVEL-1. The build
// chooses it (CMake option KESTRIVON_BUILD_LEVEL).
#ifndef KESTRIVON_BUILD_LEVEL
#define KESTRIVON_BUILD_LEVEL 0x10
#endif
static_assert(KESTRIVON_BUILD_LEVEL >= 0 && KESTRIVON_BUILD_LEVEL <= 0xFF, "the build level is one byte");
constexpr uint8_t BuildLevel = KESTRIVON_BUILD_LEVEL;
// Customer numbers of the editions. MOLTA's PD update updates the VMM6 chip before the PD
// firmware, the others after it; TESK signs with the customer's own key.
constexpr uint32_t CUSTOMER_BRUX = 1;
constexpr uint32_t CUSTOMER_PAVINE = 2;
constexpr uint32_t CUSTOMER_MOLTA = 3;
constexpr uint32_t CUSTOMER_GORMANT = 17;
constexpr uint32_t CUSTOMER_TESK = 18;
// Customer edition of both programs.
constexpr uint32_t CustomerId = CUSTOMER_MOLTA;
// Vendor ID of the maker, accepted in firmware headers besides the configured one.
constexpr uint16_t MakerVendorId = 0x3A17;
// Vendor ID that a customer's device must report for the unlock check.
constexpr uint16_t CustomerVendorId = 0x3B29;
