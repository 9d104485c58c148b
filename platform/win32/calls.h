#pragma once
// The system calls of the Win32 host's files, each made through one entry of this
// table, so that a test can make a real call fail where the system never would on
// demand (the Nth call, one error, in the test's own process). The shipped program
// never changes an entry: a call costs one indirect jump and no system call more.

#include "platform/win32/api.h"

namespace tambriol::platform {

// Named as the calls are, so that a test says which call it fails.
struct Win32Calls {
  // name, access, sharing, security, disposition, attributes, template
  HANDLE (*CreateFileW)(const wchar_t*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE);
  BOOL (*ReadFile)(HANDLE file, void* buffer, DWORD size, DWORD* count, OVERLAPPED* overlapped);
  BOOL (*WriteFile)(HANDLE file, const void* bytes, DWORD size, DWORD* count, OVERLAPPED*);
  BOOL (*FlushFileBuffers)(HANDLE file);
  BOOL (*CloseHandle)(HANDLE handle);
  BOOL (*MoveFileExW)(const wchar_t* old_name, const wchar_t* new_name, DWORD flags);
  BOOL (*DeleteFileW)(const wchar_t* name);
  // replaced, replacement, backup, flags, two reserved
  BOOL (*ReplaceFileW)(const wchar_t*, const wchar_t*, const wchar_t*, DWORD, void*, void*);
  // file, class of information, the information, its size
  BOOL (*SetFileInformationByHandle)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void*, DWORD);
  DWORD (*GetFileAttributesW)(const wchar_t* name);
  BOOL (*GetFileInformationByHandle)(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
  DWORD (*GetFinalPathNameByHandleW)(HANDLE file, wchar_t* path, DWORD size, DWORD flags);
  DWORD (*GetCurrentDirectoryW)(DWORD size, wchar_t* path);
  HANDLE (*FindFirstFileW)(const wchar_t* pattern, WIN32_FIND_DATAW* found);
  BOOL (*FindNextFileW)(HANDLE search, WIN32_FIND_DATAW* found);
  BOOL (*FindClose)(HANDLE search);
  HANDLE (*CreateMutexW)(SECURITY_ATTRIBUTES* security, BOOL owned, const wchar_t* name);
  DWORD (*WaitForSingleObject)(HANDLE object, DWORD milliseconds);
  BOOL (*ReleaseMutex)(HANDLE mutex);
  DWORD(*GetSecurityInfo)
  (HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted, PSID* owner, PSID* group,
   PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
  DWORD(*SetSecurityInfo)
  (HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION given, PSID owner, PSID group,
   PACL dacl, PACL sacl);
  int (*rand_s)(unsigned int* bits);  // the C library's random bits from the system
  // Whether the process runs under Wine, whose file system is a Unix one underneath.
  bool (*UnderWine)();
};

extern Win32Calls win32_calls;

}  // namespace tambriol::platform
