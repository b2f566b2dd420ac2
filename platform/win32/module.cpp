// Module look-up, and the one native query programs find in "ntdll.dll" by name.
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/process_internal.h"
#include "platform/win32/resources.h"
#include "platform/win32/utf.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <unistd.h>

namespace remvex::platform {

namespace {

constexpr NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022u);
constexpr NTSTATUS kStatusPending = 0x103;
constexpr LONG kNormalPriority = 8;

// The parent of a process behind a handle; the handle's pidfd shows that the pid read
// from /proc still names that process.
NTSTATUS QueryBasicInformation(HANDLE process, PROCESS_BASIC_INFORMATION& info) {
    // Clearing the struct first means that a field not set below reads as zero, the parent id
    // included when it cannot be told.
    info = {};
    info.BasePriority = kNormalPriority;
    // The current process is known by a constant, not by a handle that OpenProcess inserted, so it
    // has to be recognised before the handle look-up.
    if (process == GetCurrentProcess()) {
        // Our own parent, as the kernel keeps it: what /proc would tell, without reading it.
        info.ExitStatus = kStatusPending;
        info.UniqueProcessId = static_cast<ULONG_PTR>(::getpid());
        info.InheritedFromUniqueProcessId = static_cast<ULONG_PTR>(::getppid());
        return STATUS_SUCCESS;
    }
    auto handle = LookupHandleAs<ProcessHandle>(process);
    if (!handle) {
        return STATUS_INVALID_HANDLE;
    }
    if (!handle->Allows(PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) {
        return kStatusAccessDenied;
    }
    ProcessRecord& record = handle->Record();
    // The order matters: /proc is read first and the exit code asked second. If the process still
    // runs at the second step, its pid cannot have been given away before the first, so the parent
    // read belongs to it. The other way round, it could end and its pid be reused in between.
    auto stat = ReadProcStat(record.Pid());
    DWORD exitCode = record.ExitCode();
    // A running process gives STILL_ACTIVE, 259 or 0x103, which is the same value as
    // kStatusPending in the branch for the current process.
    info.ExitStatus = static_cast<NTSTATUS>(exitCode);
    info.UniqueProcessId = static_cast<ULONG_PTR>(record.Pid());
    // Once it has ended the pid may name another process: its parent is then unknown.
    if (stat && exitCode == STILL_ACTIVE) {
        info.InheritedFromUniqueProcessId = static_cast<ULONG_PTR>(stat->parent);
    }
    return STATUS_SUCCESS;
}

NTSTATUS WINAPI NtQueryInformationProcess(HANDLE processHandle, PROCESSINFOCLASS infoClass,
                                          PVOID information, ULONG length, ULONG* returnLength) {
    if (infoClass != ProcessBasicInformation) {
        return STATUS_INVALID_INFO_CLASS;
    }
    // The size is stored before the length is checked, so a caller that passes a wrong length
    // still learns the right one.
    if (returnLength) {
        *returnLength = sizeof(PROCESS_BASIC_INFORMATION);
    }
    // The length must match exactly; a larger buffer is refused as well as a smaller one.
    if (length != sizeof(PROCESS_BASIC_INFORMATION) || information == nullptr) {
        return STATUS_INFO_LENGTH_MISMATCH;
    }
    // The answer is built in a local and copied out only on success, so a failed query leaves the
    // caller's buffer as it was.
    PROCESS_BASIC_INFORMATION info;
    NTSTATUS status = QueryBasicInformation(processHandle, info);
    if (NT_SUCCESS(status)) {
        std::memcpy(information, &info, sizeof info);
    }
    return status;
}

} // namespace

} // namespace remvex::platform

using namespace remvex::platform;

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
    if (lpModuleName == nullptr) {
        return OwnModule();
    }
    // The folded name is compared whole: "NTDLL.DLL" matches, while a full path ending in
    // ntdll.dll does not.
    std::u16string name = FoldCase(lpModuleName);
    if (name == u"ntdll.dll" || name == u"ntdll") {
        return NtdllModule();
    }
    return Fail(ERROR_MOD_NOT_FOUND, HMODULE(nullptr));
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // An unknown module and a missing function are told apart by their error codes. The own module
    // passes this test but exports nothing, so any name asked of it ends in ERROR_PROC_NOT_FOUND.
    // The ordinal test below has to stay ahead of strcmp, which would read the small value as an
    // address.
    if (hModule != NtdllModule() && hModule != OwnModule()) {
        return Fail(ERROR_MOD_NOT_FOUND, FARPROC(nullptr));
    }
    // Small values are ordinals, not names.
    if (IS_INTRESOURCE(lpProcName) || hModule != NtdllModule() ||
        std::strcmp(lpProcName, "NtQueryInformationProcess") != 0) {
        return Fail(ERROR_PROC_NOT_FOUND, FARPROC(nullptr));
    }
    return reinterpret_cast<FARPROC>(&NtQueryInformationProcess);
}

namespace {

bool IsOwn(HMODULE module) {
    return module == nullptr || module == OwnModule();
}

// What FindResourceW found, one entry per resource, for the life of the process.
struct FoundResources {
    std::mutex mutex;
    // The address of an element serves as the HRSRC, so elements must never move or be erased. A
    // deque keeps them in place on push_back, where a vector could reallocate and leave handles
    // dangling.
    std::deque<std::span<const BYTE>> found;
};

FoundResources& Found() {
    // Allocated once and not deleted, so handles still work while static objects are destroyed at
    // exit.
    static auto* found = new FoundResources;
    return *found;
}

// Undoes the cast made in FindResourceW; only a handle from there may be passed.
const std::span<const BYTE>* Entry(HRSRC hResInfo) {
    return reinterpret_cast<const std::span<const BYTE>*>(hResInfo);
}

} // namespace

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    if (!IsOwn(hModule) || lpName == nullptr || lpType == nullptr) {
        return Fail(ERROR_RESOURCE_DATA_NOT_FOUND, HRSRC(nullptr));
    }
    auto data =
        resources::FindOwn(resources::Id::FromPointer(lpType), resources::Id::FromPointer(lpName));
    if (!data) {
        return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, HRSRC(nullptr));
    }
    FoundResources& found = Found();
    std::lock_guard lock(found.mutex);
    for (auto& entry : found.found) {
        // The same bytes give the same handle, so repeated look-ups do not make the list grow.
        if (entry.data() == data->data() && entry.size() == data->size()) {
            return reinterpret_cast<HRSRC>(&entry);
        }
    }
    found.found.push_back(*data);
    return reinterpret_cast<HRSRC>(&found.found.back());
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
    if (!IsOwn(hModule) || hResInfo == nullptr) {
        return nullptr;
    }
    // No copy is made: the result points at the resource's own bytes, and the cast only drops
    // const to fit HGLOBAL. They are to be read, not written or freed.
    return const_cast<BYTE*>(Entry(hResInfo)->data());
}

LPVOID LockResource(HGLOBAL hResData) {
    // LoadResource already returned the address of the bytes, so there is nothing left to lock.
    return hResData;
}

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    if (!IsOwn(hModule) || hResInfo == nullptr) {
        return 0;
    }
    return static_cast<DWORD>(Entry(hResInfo)->size());
}
