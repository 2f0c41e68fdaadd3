/*
 * Keeps one pointer to the program's resource tables, set by AfxSetResources, and finds dialogs,
 * strings and icon paths by id with a linear scan. The first match wins, and every lookup gives
 * null until the tables are set.
 */
#include "afx_resources.h"

namespace {

const AfxResources* gResources = nullptr;

}  // namespace

void AfxSetResources(const AfxResources* resources) { gResources = resources; }

const AfxDialogTemplate* AfxFindDialogTemplate(UINT id) {
  if (!gResources) return nullptr;
  for (size_t i = 0; i < gResources->DialogCount; ++i)
    if (gResources->Dialogs[i]->Id == id) return gResources->Dialogs[i];
  return nullptr;
}

LPCWSTR AfxFindString(UINT id) {
  if (!gResources) return nullptr;
  for (size_t i = 0; i < gResources->StringCount; ++i)
    if (gResources->Strings[i].Id == id) return gResources->Strings[i].Text;
  return nullptr;
}

const char* Afx_Find_Icon_Path(UINT id) {
  if (!gResources) return nullptr;
  for (size_t i = 0; i < gResources->IconCount; ++i)
    if (gResources->Icons[i].Id == id) return gResources->Icons[i].Path;
  return nullptr;
}
