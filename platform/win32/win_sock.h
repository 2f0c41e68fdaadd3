// Byte-order helpers that the system takes from the socket library.
#pragma once

#include <arpa/inet.h>
