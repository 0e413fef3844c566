// The text of a failure of the WinHTTP client: its code, and what the code
// means in the system's own words, or in a few French words of ours for the
// common failures when the system has none (Wine's winhttp.dll carries no
// message table, nor does a Windows that lacks the language pack).
#pragma once

#include <windows.h>

#include <string>

namespace korvid::platform {

// "erreur WinHTTP (12007) : <what it means>"; the code alone when neither the
// system nor our table knows it. WinHTTP's own codes are looked up in the
// message table of messages (winhttp.dll's module), every other code in the
// system's table.
std::string winhttpErrorText(DWORD code, HMODULE messages);

// The same, looked up in the loaded winhttp.dll.
std::string winhttpErrorText(DWORD code);

}  // namespace korvid::platform
