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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <io.h>
#include <iterator>
#include <limits>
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

namespace {

/// One argument quoted as the C runtime's command-line parser reads it back.
std::wstring quote_argument(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (auto it = arg.begin();; ++it) {
        size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

struct Handle
{
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset()
    {
        if (h)
            ::CloseHandle(h);
        h = nullptr;
    }
};

/// Reads what the pipe holds now without blocking; false once it is closed and empty.
bool drain(Handle& pipe, QByteArray& into, qint64 cap, bool& over)
{
    if (!pipe.h)
        return false;
    char buffer[65536];
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe.h, nullptr, 0, nullptr, &available, nullptr)) {
            pipe.reset(); // broken: the child closed its end
            return false;
        }
        if (available == 0)
            return true;
        DWORD got = 0;
        if (!::ReadFile(pipe.h, buffer, std::min<DWORD>(available, DWORD(sizeof buffer)), &got, nullptr)) {
            pipe.reset();
            return false;
        }
        const qint64 room = cap - into.size();
        into.append(buffer, qsizetype(std::min<qint64>(room, got)));
        if (qint64(got) > room) {
            over = true;
            return true;
        }
    }
}

} // namespace

BoundedResult run_bounded(const BoundedRun& run)
{
    using Clock = std::chrono::steady_clock;
    BoundedResult result;
    const auto last_error = [] { return qt_error_string(static_cast<int>(::GetLastError())); };

    // The child's ends are inherited; ours are not.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 1 << 16) || !::CreatePipe(&err_read, &err_write, &inherit, 1 << 16)) {
        result.start_error = last_error();
        for (HANDLE h : {out_read, out_write, err_read, err_write})
            if (h)
                ::CloseHandle(h);
        return result;
    }
    Handle out(out_read), out_child(out_write), err(err_read), err_child(err_write);
    ::SetHandleInformation(out.h, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err.h, HANDLE_FLAG_INHERIT, 0);
    Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));

    // The job bounds the child's memory and kills it should this process end first.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.h) {
        result.start_error = last_error();
        return result;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (run.max_memory_bytes > 0) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = SIZE_T(run.max_memory_bytes);
    }
    ::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    std::wstring command = quote_argument(QDir::toNativeSeparators(run.program).toStdWString());
    for (const QString& a : run.arguments)
        command += L" " + quote_argument(a.toStdWString());
    const std::wstring program = QDir::toNativeSeparators(run.program).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in.h;
    startup.hStdOutput = out_child.h;
    startup.hStdError = err_child.h;
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job: it allocates nothing outside the bound.
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                          &info)) {
        result.start_error = last_error();
        return result;
    }
    Handle process(info.hProcess), thread(info.hThread);
    if (!::AssignProcessToJobObject(job.h, process.h)) {
        result.start_error = last_error();
        ::TerminateProcess(process.h, 1);
        ::WaitForSingleObject(process.h, INFINITE);
        return result;
    }
    ::ResumeThread(thread.h);
    out_child.reset();
    err_child.reset();
    null_in.reset();

    constexpr qint64 MAX_ERRORS = 64 * 1024;
    const qint64 max_output = run.max_output_bytes > 0 ? run.max_output_bytes : std::numeric_limits<qint64>::max();
    const auto deadline = Clock::now() + std::chrono::milliseconds(run.max_milliseconds);
    QByteArray discarded;
    for (;;) {
        bool over = false;
        bool ignored = false;
        drain(out, result.output, max_output, over);
        drain(err, result.errors.size() < MAX_ERRORS ? result.errors : discarded, MAX_ERRORS, ignored);
        discarded.clear();
        BoundedResult::End why = BoundedResult::End::Exited;
        if (over)
            why = BoundedResult::End::OutputLimit;
        else if (run.cancelled && run.cancelled())
            why = BoundedResult::End::Cancelled;
        else if (run.max_milliseconds > 0 && Clock::now() >= deadline)
            why = BoundedResult::End::TimeLimit;
        if (why != BoundedResult::End::Exited) {
            ::TerminateJobObject(job.h, 1);
            ::WaitForSingleObject(process.h, INFINITE);
            result.end = why;
            return result;
        }
        if (::WaitForSingleObject(process.h, 20) == WAIT_OBJECT_0) {
            // Ended: what is left in the pipes is read once more.
            drain(out, result.output, max_output, over);
            drain(err, result.errors, MAX_ERRORS, ignored);
            DWORD code = 0;
            ::GetExitCodeProcess(process.h, &code);
            result.exit_code = int(code);
            // An exception code (0xC0000005 access violation, 0xC0000017 no memory ...) is a crash.
            result.end = code >= 0xC0000000u ? BoundedResult::End::Crashed : BoundedResult::End::Exited;
            if (over)
                result.end = BoundedResult::End::OutputLimit;
            return result;
        }
    }
}

} // namespace tessary::platform
