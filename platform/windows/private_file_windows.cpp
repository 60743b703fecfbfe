/*
 * Writes a file that only the local system account, the administrators and the running user can
 * open. The access list text is built from the process token's user SID and converted to a
 * security descriptor. That descriptor is set when a temporary file is created, and the file is
 * written, flushed and then moved over the target. Every failing step returns a text naming the
 * API and its GetLastError code.
 */
#include "platform/windows/private_file_windows.h"

#include <windows.h>
#include <sddl.h>

namespace PrivateFileWindows {

namespace {

// GetLastError must be read right after the failing call, so this is called right after each
// failure and before any other API.
std::string failure(const char* what) { return std::string(what) + " (error " + std::to_string(GetLastError()) + ")"; }

// "D:P" drops inherited entries; full access for the local system account, the
// administrators and the user this process runs as, nobody else.
std::wstring accessListForCurrentUser(std::string& error)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = failure("OpenProcessToken");
        return {};
    }
    DWORD size = 0;
    // This first call only asks for the needed size and fails by design; its result is ignored and
    // a zero size is treated as failure below.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    std::wstring sddl;
    LPWSTR sid = nullptr;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)
        && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        sddl = std::wstring(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;") + sid + L")";
        LocalFree(sid);
    } else {
        error = failure("GetTokenInformation");
    }
    CloseHandle(token);
    return sddl;
}

} // namespace

std::string write(const std::wstring& path, const std::string& content)
{
    std::string error;
    const std::wstring sddl = accessListForCurrentUser(error);
    // An empty text means the token step failed, and error already holds the reason.
    if (sddl.empty())
        return error;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return failure("ConvertStringSecurityDescriptorToSecurityDescriptorW");
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};

    // An existing file keeps its own access list when opened, so always create a new one.
    const std::wstring temp = path + L".tmp";
    // Clears a leftover temporary file from an earlier failed run, since CREATE_NEW would refuse
    // to open an existing one.
    DeleteFileW(temp.c_str());
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW is the only user of the descriptor, so it is released right after the call
    // whether creation succeeded or not.
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE)
        return failure("CreateFileW");
    DWORD written = 0;
    // A short write counts as a failure. Flushing before the move keeps the target from ever being
    // replaced by content that is not yet on disk.
    bool ok = WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr) && written == content.size()
        && FlushFileBuffers(file);
    if (!ok)
        error = failure("WriteFile");
    CloseHandle(file);
    // The move only runs after a complete write, and on any failure the temporary file is deleted
    // so no partial copy stays behind.
    if (ok && !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = failure("MoveFileExW");
        ok = false;
    }
    if (!ok)
        DeleteFileW(temp.c_str());
    return error;
}

} // namespace PrivateFileWindows
