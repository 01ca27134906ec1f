#pragma once

// windows.h with the two macros undone that would rename the dialog logic's own
// MessageBox and LoadString (to their W forms) inside this folder only.
#include <windows.h>

#undef MessageBox
#undef LoadString
