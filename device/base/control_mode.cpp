/*
 * Defines the command-line globals with their start-up values. Reset_Control_Mode restores every
 * one of them, so a later run starts from the same state.
 */
#include "base/control_mode.h"

#include <cstring>

uint32_t ControlMode = 0;
uint8_t gInfoArg[128] = {};
uint8_t gInfoArgGiven = 0;
uint16_t gRegAddress = 0;
uint8_t gRegValue = 0;
HWND ghWnd = nullptr;
char gIniPath[MAX_PATH] = "Setting.ini";

void Reset_Control_Mode() {
  ControlMode = 0;
  std::memset(gInfoArg, 0, sizeof(gInfoArg));
  gInfoArgGiven = 0;
  gRegAddress = 0;
  gRegValue = 0;
  ghWnd = nullptr;
  std::strcpy(gIniPath, "Setting.ini");
}
