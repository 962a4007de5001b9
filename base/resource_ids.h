// Resource ids: one list for the resource script and the code. Plain #defines, because windres
// reads this file too.
#pragma once

#define SE_IDD_PROGRESS 1100      // the progress dialog template
#define SE_IDC_PROGRESS_BAR 1200  // its controls
#define SE_IDC_PERCENT_TEXT 1201
#define SE_IDC_STATUS_TEXT 1202
#define SE_IDI_SETUP 1000      // the icon group
#define SE_ID_VERSION 1        // the version resource
#define SE_ID_PAYLOAD 2000     // the payload, of the named type below
#define SE_PAYLOAD_TYPE SETUP  // an identifier in the resource script, "SETUP" in the code

#define SE_STRINGIZE_(x) #x
#define SE_STRINGIZE(x) SE_STRINGIZE_(x)
#define SE_PAYLOAD_TYPE_NAME SE_STRINGIZE(SE_PAYLOAD_TYPE)
