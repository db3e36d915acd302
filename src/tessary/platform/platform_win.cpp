#include "tessary/platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// Before windows.h: no min/max macros to break std::min and Qt's own headers included later.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <io.h>
#include <iterator>
#include <string>

namespace tessary::platform {

namespace {
QString& program_dir_override()
{
    static QString dir;
    return dir;
}

bool handle_usable(DWORD which)
{
    HANDLE h = ::GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}
} // namespace

void pin_local_time_zone() {}

namespace {
/// A function looked up at run time, cast through the generic function pointer type that both
/// GCC's -Wcast-function-type and MSVC accept.
template <typename Fn>
Fn lookup(HMODULE module, const char* name)
{
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name))) : nullptr;
}
} // namespace

void enable_dpi_awareness()
{
    // Per-monitor v2 (Windows 10 1703 and later) as Qt 6 itself would set it; then per-monitor
    // (8.1); then system-wide. Looked up at run time: older headers and systems lack them.
    using SetContext = BOOL(WINAPI*)(HANDLE);
    if (auto fn = lookup<SetContext>(::GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")) {
        // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 is the pseudo handle -4.
        if (fn(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-4))))
            return;
    }
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (auto fn = lookup<SetAwareness>(::LoadLibraryW(L"shcore.dll"), "SetProcessDpiAwareness")) {
        fn(2); // PROCESS_PER_MONITOR_DPI_AWARE; fails harmlessly when a manifest set it already
        return;
    }
    ::SetProcessDPIAware();
}

bool has_stdout() { return handle_usable(STD_OUTPUT_HANDLE) && _fileno(stdout) >= 0; }
bool has_stderr() { return handle_usable(STD_ERROR_HANDLE) && _fileno(stderr) >= 0; }

QString executable_path()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    // Long paths: grow the buffer while the name is cut (the result then equals the size).
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0)
            return {};
        if (n < buf.size())
            return QDir::fromNativeSeparators(QString::fromWCharArray(buf.data(), int(n)));
        if (buf.size() >= 32768)
            return {};
        buf.resize(buf.size() * 2);
    }
}

QString program_dir()
{
    if (!program_dir_override().isEmpty())
        return program_dir_override();
    return QFileInfo(executable_path()).absolutePath();
}

void set_program_dir_override(const QString& dir)
{
    program_dir_override() = dir;
}

QString instance_socket_name()
{
    // Pipes are one namespace for the whole machine: the user's name keeps users apart, and the
    // server restricts the pipe to its user as well.
    wchar_t name[257] = {};
    DWORD size = DWORD(std::size(name));
    QString user = ::GetUserNameW(name, &size) ? QString::fromWCharArray(name) : qEnvironmentVariable("USERNAME");
    user.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QStringLiteral("quorin-inbox-") + user.toLower();
}

void attach_parent_console()
{
    // A pipe or file given by the caller is kept; only a console start lacks the streams.
    if (handle_usable(STD_OUTPUT_HANDLE) || !::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    FILE* stream = nullptr;
    ::freopen_s(&stream, "CONOUT$", "w", stdout);
    if (!handle_usable(STD_ERROR_HANDLE))
        ::freopen_s(&stream, "CONOUT$", "w", stderr);
}

QString user_settings_base()
{
    const QString appdata = qEnvironmentVariable("APPDATA");
    if (!appdata.isEmpty())
        return QDir::fromNativeSeparators(appdata);
    return QDir::homePath() + QStringLiteral("/.config");
}

QString ui_font_family()
{
    return QStringLiteral("Yu Gothic UI");
}

QStringList cjk_fallback_families()
{
    return {QStringLiteral("Meiryo UI"), QStringLiteral("Meiryo"), QStringLiteral("MS UI Gothic")};
}

bool open_with_system(const QString& path)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const auto rc = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, nullptr, native.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return rc > 32;
}

QString network_filesystem(const QString& path)
{
    const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    if (native.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("UNC");
    if (native.size() >= 2 && native.at(1) == QLatin1Char(':')) {
        const std::wstring root = (native.left(2) + QLatin1Char('\\')).toStdWString();
        if (::GetDriveTypeW(root.c_str()) == DRIVE_REMOTE)
            return QStringLiteral("remote drive");
    }
    return {};
}

bool sync_to_disk(const QString& path)
{
    // A folder's entries are written through by the file system itself.
    if (QFileInfo(path).isDir())
        return true;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    HANDLE h = ::CreateFileW(native.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = ::FlushFileBuffers(h) != 0;
    ::CloseHandle(h);
    return ok;
}

RenameResult rename_no_replace(const QString& from, const QString& to)
{
    const std::wstring src = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring dst = QDir::toNativeSeparators(to).toStdWString();
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the new name exists.
    if (::MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_WRITE_THROUGH))
        return {.ok = true};
    const DWORD err = ::GetLastError();
    RenameResult r;
    r.target_exists = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
    r.error = qt_error_string(static_cast<int>(err));
    return r;
}

} // namespace tessary::platform
