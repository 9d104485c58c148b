/*
 * Fills the one table through which the host's file code reaches the system. Each entry is a
 * lambda without captures, which converts to a plain function pointer, and all but the last hand
 * their arguments straight on. They do nothing after the call, so a caller can still read
 * GetLastError right behind it. Constant initialization has the table ready before any dynamic
 * initializer runs. Entries must keep the order of the struct's fields. The macro above the
 * includes matters: stdlib.h declares rand_s only if it is already defined.
 */
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier): the C library asks for it, for rand_s
#include "platform/win32/calls.h"

#include <stdlib.h>

namespace tambriol::platform {

// Each through a function of the table's own type and calling convention.
constinit Win32Calls win32_calls = {
    .CreateFileW =
        [](const wchar_t* name, DWORD access, DWORD sharing, SECURITY_ATTRIBUTES* security,
           DWORD disposition, DWORD attributes, HANDLE template_file) {
          // Failure comes back as INVALID_HANDLE_VALUE, while CreateMutexW below gives null, so
          // one check does not serve both.
          return ::CreateFileW(name, access, sharing, security, disposition, attributes,
                               template_file);
        },
    .ReadFile =
        [](HANDLE file, void* buffer, DWORD size, DWORD* count, OVERLAPPED* overlapped) {
          return ::ReadFile(file, buffer, size, count, overlapped);
        },
    .WriteFile =
        [](HANDLE file, const void* bytes, DWORD size, DWORD* count, OVERLAPPED* overlapped) {
          return ::WriteFile(file, bytes, size, count, overlapped);
        },
    .FlushFileBuffers = [](HANDLE file) { return ::FlushFileBuffers(file); },
    .CloseHandle = [](HANDLE handle) { return ::CloseHandle(handle); },
    .MoveFileExW = [](const wchar_t* old_name, const wchar_t* new_name,
                      DWORD flags) { return ::MoveFileExW(old_name, new_name, flags); },
    .DeleteFileW = [](const wchar_t* name) { return ::DeleteFileW(name); },
    .ReplaceFileW =
        [](const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup, DWORD flags,
           void* exclude, void* reserved) {
          return ::ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
        },
    .SetFileInformationByHandle =
        [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information, DWORD size) {
          // The pointer is untyped: the caller must pair the class with its own structure and
          // size, as the compiler cannot check it.
          return ::SetFileInformationByHandle(file, kind, information, size);
        },
    .GetFileAttributesW = [](const wchar_t* name) { return ::GetFileAttributesW(name); },
    .GetFileInformationByHandle =
        [](HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
          return ::GetFileInformationByHandle(file, information);
        },
    .GetFinalPathNameByHandleW =
        [](HANDLE file, wchar_t* path, DWORD size, DWORD flags) {
          // The result needs three readings: 0 is failure, less than size is the length without
          // the terminator, more is the room needed with it. A path of 10 characters gives 10 for
          // a size of 11, but 11 for a size of 10.
          return ::GetFinalPathNameByHandleW(file, path, size, flags);
        },
    .GetCurrentDirectoryW = [](DWORD size,
                               wchar_t* path) { return ::GetCurrentDirectoryW(size, path); },
    .FindFirstFileW = [](const wchar_t* pattern,
                         WIN32_FIND_DATAW* found) { return ::FindFirstFileW(pattern, found); },
    .FindNextFileW = [](HANDLE search,
                        WIN32_FIND_DATAW* found) { return ::FindNextFileW(search, found); },
    .FindClose = [](HANDLE search) { return ::FindClose(search); },
    .CreateMutexW = [](SECURITY_ATTRIBUTES* security, BOOL owned,
                       const wchar_t* name) { return ::CreateMutexW(security, owned, name); },
    .WaitForSingleObject =
        [](HANDLE object, DWORD milliseconds) {
          return ::WaitForSingleObject(object, milliseconds);
        },
    .ReleaseMutex = [](HANDLE mutex) { return ::ReleaseMutex(mutex); },
    .GetSecurityInfo =
        [](HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted, PSID* owner,
           PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
          // The error is the return value itself, not GetLastError. The owner, group and lists
          // point into the descriptor, so they last only until the caller frees it with LocalFree.
          return ::GetSecurityInfo(object, type, wanted, owner, group, dacl, sacl, descriptor);
        },
    .SetSecurityInfo =
        [](HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION given, PSID owner, PSID group,
           PACL dacl,
           PACL sacl) { return ::SetSecurityInfo(object, type, given, owner, group, dacl, sacl); },
    .rand_s = [](unsigned int* bits) { return static_cast<int>(::rand_s(bits)); },
    .UnderWine =
        [] {
          // This takes no reference on the module, so there is nothing to free.
          const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
          // Wine's ntdll exports this name and Windows' own does not; finding it is enough, and it
          // is never called.
          return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
        },
};

}  // namespace tambriol::platform
