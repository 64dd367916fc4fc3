// What the instance files share among themselves.
#pragma once

#include <cstdint>
#include <string>

// Ends the process through the installed handler (SetProcessExit).
void EndProcess(int code);
// Opens an http(s) link through the installed opener (SetLinkOpener).
bool OpenLink(const std::string& link);
// The low 32 bits of this program's load address.
uint32_t OwnModuleHandle();
