// Names and causes as the Windows files of the system layer take them.
#ifndef VORLA_HOST_SYSTEM_WINDOWS_SUPPORT_H
#define VORLA_HOST_SYSTEM_WINDOWS_SUPPORT_H

#include <windows.h>

#include <string>

#include "failure.h"

// wide is the UTF-16 form of a UTF-8 path; one that is not UTF-8 becomes a
// name no file has, so opening it fails.
std::wstring wide(const std::string& path);

// windows_error is a Windows system error code as a cause.
system_cause windows_error(DWORD code);

// final_name is the name the open file has, links and junctions on the way
// resolved, in the form a user types where that names the same file;
// empty where the system cannot say.
std::wstring final_name(HANDLE h);

// same_name compares two names as Windows does, without case.
bool same_name(const std::wstring& a, const std::wstring& b);

#endif
