// What the status line shows: the colour of each state and the bytes of a version.
#pragma once

#include <cstdint>

#include "afx_base.h"

constexpr COLORREF kStatusBlack = RGB(0, 0, 0);       // at the start; QC view: no device
constexpr COLORREF kStatusBlue = RGB(0, 0, 255);      // the device found and its version
constexpr COLORREF kStatusRed = RGB(255, 0, 0);       // no device or a flipped cable; QC view: a mismatch
constexpr COLORREF kStatusGreen = RGB(0, 255, 0);     // QC view: every version matches
constexpr COLORREF kStatusPurple = RGB(100, 0, 200);  // a job runs

// Byte `index` of a version, 0 the highest, as the status line prints them in order.
constexpr unsigned Byte(uint32_t value, int index) { return (value >> (24 - 8 * index)) & 0xFF; }
