// Every stand-in of the Windows interfaces, for code written against the one platform header.
#pragma once

#include "win32/win_clock.h"
#include "win32/win_error.h"
#include "win32/win_folder.h"
#include "win32/win_message.h"
#include "win32/win_path.h"
#include "win32/win_process.h"
#include "win32/win_registry.h"
#include "win32/win_sock.h"
#include "win32/win_text.h"
#include "win32/win_types.h"
