// Resource ids: one list for the resource script and the code. Plain #defines, because windres
// reads this file too.
#pragma once

#define SE_IDD_PROGRESS 1100      // the progress dialog template
#define SE_IDC_PROGRESS_BAR 1200  // its controls
#define SE_IDC_PERCENT_TEXT 1201
#define SE_IDC_STATUS_TEXT 1202
#define SE_IDI_SETUP 1000  // the icon group
#define SE_ID_VERSION 1    // the version resource
// The payload's id and type are the format's: payload/limits.h.
