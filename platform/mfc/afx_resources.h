// The program's resources as the layer finds them: dialog templates, strings and icons. A
// registry of its own below the windows, so drawing, text and dialogs all look it up here.
#pragma once

#include <cstddef>

#include "win32/win_types.h"

// One control of a template. Class names: "Static", "Edit", "Button", "ComboBox",
// "msctls_progress32".
struct AfxDialogItem {
  UINT Id;
  LPCWSTR ClassName;
  LPCWSTR Text;  // null or empty: no text
  DWORD Style;
  short X, Y, Cx, Cy;  // dialog units
  UINT ImageId;        // an icon static's icon resource; 0 for none
};

struct AfxDialogTemplate {
  UINT Id;
  LPCWSTR Caption;
  DWORD Style;
  DWORD ExStyle;
  short Cx, Cy;  // client size in dialog units
  WORD PointSize;
  LPCWSTR FaceName;
  const AfxDialogItem* Items;  // in tab order
  size_t ItemCount;
};

struct AfxStringResource {
  UINT Id;
  LPCWSTR Text;
};

struct AfxIconResource {
  UINT Id;
  const char* Path;  // a Qt resource (":/...") or file path of the image
};

// What a program carries as its resources.
struct AfxResources {
  const AfxDialogTemplate* const* Dialogs;
  size_t DialogCount;
  const AfxStringResource* Strings;
  size_t StringCount;
  const AfxIconResource* Icons;
  size_t IconCount;
};
void AfxSetResources(const AfxResources* resources);
const AfxDialogTemplate* AfxFindDialogTemplate(UINT id);
LPCWSTR AfxFindString(UINT id);
// The image path of an icon resource, or null.
const char* Afx_Find_Icon_Path(UINT id);
