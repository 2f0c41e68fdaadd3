// Starting a program and waiting for it (CreateProcessA, WaitForSingleObject, GetExitCodeProcess).
//
// The program is started without a shell: the command line is split into arguments by the
// Windows rules, the program and the working folder resolve through the drive map (win_path.h).
// A hidden window means no terminal: the program gets /dev/null as its standard streams and a
// session of its own.
#pragma once

#include <string>
#include <vector>

#include "win32/win_file.h"
#include "win32/win_types.h"

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193u
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267u
#endif

// Standard handles (STARTF_USESTDHANDLES) are not supported: the call fails with
// ERROR_NOT_SUPPORTED rather than start the program with other streams than asked for.
// Creation flags are accepted and have no effect; lpEnvironment is an ANSI block or NULL.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                    LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                    BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// Waits for a process (or its thread) to end. WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// STILL_ACTIVE while the process runs; a process ended by a signal gives 128 + the signal.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// Kinds in the handle table behind CloseHandle (win_file.h).
constexpr uint32_t HANDLE_KIND_PROCESS = 2;
constexpr uint32_t HANDLE_KIND_THREAD = 3;

// The arguments of a command line, split by the Windows rules (quotes, backslashes before quotes).
std::vector<std::string> Split_Command_Line(const char* commandLine);
