// Second header for a hub image held in memory: header 1 at 0 is pointed at a header 2 at 0x1000,
// which names the second firmware copy, and a backup of header 1 goes to 0x1800.
#pragma once

#include <cstdint>

// Where the builder puts the headers, and how much of the buffer it needs.
constexpr uint32_t HUB_BUILD_HEADER2_AT = 0x1000;
constexpr uint32_t HUB_BUILD_BACKUP_AT = 0x1800;
constexpr uint32_t HUB_BUILD_MIN_LENGTH = HUB_BUILD_BACKUP_AT + 32;

// Adds header 2 and the backup in place. `remaining` is the number of bytes of the buffer from
// image on; fewer than HUB_BUILD_MIN_LENGTH are refused like an image that is not a hub's. Warns
// when a copy entry that fills a hub firmware area is shorter than the firmware. True when the
// headers were added; false leaves the buffer unchanged.
bool Add_Hub_Header2(uint8_t* image, uint32_t remaining);
