// Posted window messages.
//
// A window of this process is registered with a queue function, and PostMessageW hands the
// message to it (the dialog puts a Qt event behind it, which is thread-safe). Any other handle
// belongs to another process: the message goes as one datagram to the Unix socket named after
// the handle in a per-user folder of mode 0700, so only the same user's programs can receive it.
// A handle nobody listens on makes the call fail, as posting to a dead window does.
#pragma once

#include <string>

#include "win32/win_types.h"

#ifndef ERROR_ALREADY_EXISTS
#define ERROR_ALREADY_EXISTS 183u
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206u
#endif
#ifndef ERROR_NOT_ENOUGH_QUOTA
#define ERROR_NOT_ENOUGH_QUOTA 1816u
#endif

struct PostedMessage {
  UINT Msg;
  WPARAM wParam;
  LPARAM lParam;
};

// Runs on the posting thread while the window table is locked: it must only queue the message
// (and must not post itself).
typedef void (*WindowQueueFn)(void* context, HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// Registers a window of this process. Fails for a null handle or one already registered.
BOOL Register_Window(HWND window, WindowQueueFn queue, void* context);
void Unregister_Window(HWND window);

BOOL PostMessageW(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// The socket folder: $XDG_RUNTIME_DIR/kestrivon, or /tmp/kestrivon-<uid> without it.
std::string Message_Folder_Path();
// Socket path of a handle inside that folder.
std::string Message_Socket_Path(HWND window);

// Receiving side, for a program (or test) that stands for the window with that handle.
struct MessageListener {
  int Socket = -1;
  std::string Path;
};

// Creates the folder (mode 0700) when missing, refuses one that is not ours or not 0700, and binds
// the handle's socket. A stale socket left by a dead listener is replaced; a live one is not.
BOOL Listener_Open(MessageListener* listener, HWND window);
// Waits up to timeout_ms for the next message; FALSE with ERROR_SEM_TIMEOUT when none came.
BOOL Listener_Read(MessageListener* listener, PostedMessage* message, DWORD timeout_ms);
void Listener_Close(MessageListener* listener);
