#include "tessary/platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <io.h>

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

void enable_dpi_awareness()
{
    // Per-monitor awareness (2) where shcore offers it; its result is not examined.
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
        if (auto fn = reinterpret_cast<SetAwareness>(::GetProcAddress(shcore, "SetProcessDpiAwareness"))) {
            fn(2);
            return;
        }
    }
    ::SetProcessDPIAware();
}

bool has_stdout() { return handle_usable(STD_OUTPUT_HANDLE) && _fileno(stdout) >= 0; }
bool has_stderr() { return handle_usable(STD_ERROR_HANDLE) && _fileno(stderr) >= 0; }

QString executable_path()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
    return QDir::fromNativeSeparators(QString::fromWCharArray(buf, int(n)));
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
