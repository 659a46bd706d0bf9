// The Windows SDK's EventToken.h, which MinGW-w64 lacks: the token WebView2
// hands back for each event handler it registers.
#pragma once
typedef struct EventRegistrationToken { __int64 value; } EventRegistrationToken;
