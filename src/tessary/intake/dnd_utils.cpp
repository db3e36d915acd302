/*
 * Sorts dropped paths into an IntakePartition and supplies the file-name predicates behind that
 * sorting. partition_files first expands "~", checks each raw path with std::filesystem and
 * replaces folders by their regular files through expand_folder. It then sorts each candidate by
 * name, through ext_in, file_name and last_extension, and finally by size. Paths pass to and from
 * std::filesystem through to_fs and from_fs, so the platform's native encoding is kept.
 * parse_drop_data, check_file_size and file_size_refusal stand apart and work on text and file
 * sizes.
 */
#include "tessary/intake/dnd_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <type_traits>

namespace tessary {

// Entries are lower-case with their dot because ext_in lower-cases the extension and compares
// whole strings, so "REPORT.PDF" matches ".pdf".
const QStringList ACCEPTED_EXTS = {
    QStringLiteral(".csv"), QStringLiteral(".doc"), QStringLiteral(".docx"), QStringLiteral(".eml"),
    QStringLiteral(".jpeg"), QStringLiteral(".jpg"), QStringLiteral(".msg"), QStringLiteral(".pdf"),
    QStringLiteral(".png"), QStringLiteral(".ppt"), QStringLiteral(".pptx"), QStringLiteral(".txt"),
    QStringLiteral(".xls"), QStringLiteral(".xlsx"), QStringLiteral(".zip")};
// What Windows runs, installs or follows on a double click: never taken in.
const QStringList DANGEROUS_EXTS = {
    QStringLiteral(".appref-ms"), QStringLiteral(".application"), QStringLiteral(".bat"), QStringLiteral(".chm"),
    QStringLiteral(".cmd"), QStringLiteral(".com"), QStringLiteral(".cpl"), QStringLiteral(".exe"),
    QStringLiteral(".gadget"), QStringLiteral(".hta"), QStringLiteral(".jar"), QStringLiteral(".js"),
    QStringLiteral(".jse"), QStringLiteral(".lnk"), QStringLiteral(".msc"), QStringLiteral(".msi"),
    QStringLiteral(".msp"), QStringLiteral(".mst"), QStringLiteral(".pif"), QStringLiteral(".ps1"),
    QStringLiteral(".psm1"), QStringLiteral(".reg"), QStringLiteral(".scf"), QStringLiteral(".scr"),
    QStringLiteral(".settingcontent-ms"), QStringLiteral(".url"), QStringLiteral(".vb"), QStringLiteral(".vbe"),
    QStringLiteral(".vbs"), QStringLiteral(".ws"), QStringLiteral(".wsc"), QStringLiteral(".wsf"),
    QStringLiteral(".wsh"), QStringLiteral(".xll")};
// Documents that can carry macros, and disk images (which open as a drive whose files Windows
// shows without their download mark): kept, since requests bring them, but shown with a warning
// and opened only after asking.
const QStringList RISKY_EXTS = {
    QStringLiteral(".docm"), QStringLiteral(".dotm"), QStringLiteral(".img"), QStringLiteral(".iso"),
    QStringLiteral(".potm"), QStringLiteral(".ppam"), QStringLiteral(".ppsm"), QStringLiteral(".pptm"),
    QStringLiteral(".sldm"), QStringLiteral(".vhd"), QStringLiteral(".vhdx"), QStringLiteral(".xlam"),
    QStringLiteral(".xlsb"), QStringLiteral(".xlsm"), QStringLiteral(".xltm")};
// Matched by extension only; Office lock files named "~$..." are caught separately by
// is_office_temp.
const QStringList TEMP_EXTS = {
    QStringLiteral(".lock"), QStringLiteral(".part"), QStringLiteral(".swp"), QStringLiteral(".tmp")};

namespace {

namespace fs = std::filesystem;

/// Last component of a path, with either separator.
QString file_name(const QString& p)
{
    QString s = p;
    // Trailing separators go first so "C:/docs/" yields "docs"; the size guard keeps a lone "/" as
    // it is.
    while (s.size() > 1 && (s.endsWith(u'/') || s.endsWith(u'\\')))
        s.chop(1);
    // Whichever separator comes last wins, so "a\b/c.txt" gives "c.txt"; with neither, the whole
    // text is the name.
    const qsizetype cut = std::max(s.lastIndexOf(u'/'), s.lastIndexOf(u'\\'));
    return cut >= 0 ? s.mid(cut + 1) : s;
}

bool ext_in(const QString& p, const QStringList& set)
{
    // Windows ignores trailing dots and blanks: "evil.exe ." opens as "evil.exe".
    QString name = file_name(p);
    while (!name.isEmpty() && (name.endsWith(u'.') || name.back().isSpace()))
        name.chop(1);
    // An empty extension never matches, so "README" and ".exe" alone are in no list.
    const QString ext = last_extension(name).toLower();
    return !ext.isEmpty() && set.contains(ext);
}

// Paths cross into std::filesystem in the platform's own encoding, so names that are not valid
// UTF-8 on a POSIX system still reach the right file.
template <class Char = fs::path::value_type>
fs::path to_fs(const QString& s)
{
    // The branch is chosen at compile time from fs::path::value_type: char on POSIX systems,
    // wchar_t on Windows.
    if constexpr (std::is_same_v<Char, char>)
        return fs::path(QFile::encodeName(s).toStdString());
    else
        return fs::path(s.toStdWString());
}

template <class Path>
QString from_fs(const Path& p)
{
    // Decodes with the same rules to_fs encodes with, so a listed path converted back reaches the
    // same file.
    if constexpr (std::is_same_v<typename Path::value_type, char>)
        return QFile::decodeName(QByteArray::fromStdString(p.native()));
    else
        return QString::fromStdWString(p.native());
}

QString expand_user(const QString& text)
{
    // Only a bare "~" or "~" followed by a separator is expanded; "~user/x" passes through
    // unchanged.
    if (text == u"~")
        return QDir::homePath();
    if (text.startsWith(u"~/") || text.startsWith(u"~\\"))
        return QDir::homePath() + text.mid(1);
    return text;
}

} // namespace

QString last_extension(const QString& path)
{
    QString name = file_name(path);
    qsizetype start = 0;
    while (start < name.size() && name.at(start) == u'.')
        ++start;
    const qsizetype dot = name.lastIndexOf(u'.');
    // Leading dots are skipped, so for ".tmp" start is 1 and the last dot sits at 0, below start:
    // no extension. A name without dots gives -1, also below start. "a.tar.gz" gives ".gz".
    if (dot < start)
        return {};
    return name.mid(dot);
}

QString stem_of(const QString& name)
{
    const QString ext = last_extension(name);
    // "a.tar.gz" gives "a.tar"; ".bashrc" has no extension and stays whole.
    return ext.isEmpty() ? name : name.left(name.size() - ext.size());
}

bool is_office_temp(const QString& p)
{
    return file_name(p).startsWith(u"~$");
}

bool is_dotfile(const QString& p)
{
    const QString name = file_name(p);
    // "." and ".." are directory entries, not hidden files.
    return name.startsWith(u'.') && name != u"." && name != u"..";
}

bool is_temp_ext(const QString& p)
{
    return ext_in(p, TEMP_EXTS);
}

bool is_dangerous(const QString& p)
{
    return ext_in(p, DANGEROUS_EXTS);
}

bool is_risky(const QString& p)
{
    return ext_in(p, RISKY_EXTS);
}

bool is_accepted_ext(const QString& p)
{
    return ext_in(p, ACCEPTED_EXTS);
}

int IntakePartition::total_input() const
{
    // risky is left out because its paths are already in kept, so each looked-at path counts once.
    return int(kept.size() + skipped_zero.size() + skipped_temp.size() + skipped_hidden.size()
               + excluded_dangerous.size() + not_found.size() + error.size());
}

bool IntakePartition::has_skipped() const
{
    return !(skipped_zero.isEmpty() && skipped_temp.isEmpty() && skipped_hidden.isEmpty()
             && excluded_dangerous.isEmpty() && not_found.isEmpty() && error.isEmpty());
}

QString IntakePartition::summary_text() const
{
    const auto line = [](const QString& label, qsizetype n) -> QString {
        return label + QString::number(n) + QStringLiteral(" 件");
    };
    QStringList lines{line(QStringLiteral("取込対象: "), kept.size())};
    // Rows keep this fixed order and empty ones are skipped: kept 3 and not_found 1 give two
    // lines.
    const std::pair<const QStringList*, QString> rows[] = {
        {&skipped_zero, QStringLiteral("0 バイトのため除外: ")},
        {&skipped_temp, QStringLiteral("一時ファイルのため除外: ")},
        {&skipped_hidden, QStringLiteral("隠しファイルのため除外: ")},
        {&excluded_dangerous, QStringLiteral("実行ファイルのため除外: ")},
        {&not_found, QStringLiteral("パスが見つかりませんでした: ")},
        {&error, QStringLiteral("読み取りエラーで除外: ")},
    };
    for (const auto& [list, label] : rows) {
        if (!list->isEmpty())
            lines << line(label, list->size());
    }
    return lines.join(u'\n');
}

QStringList expand_folder(const QString& folder, bool recurse)
{
    QStringList out;
    std::error_code ec;
    const fs::path root = to_fs(folder);
    if (!fs::is_directory(root, ec))
        return out;
    const auto take = [&](auto it) {
        // A default-built iterator is the end. increment(ec) sets ec instead of throwing, so a
        // failure ends the loop and keeps what was found.
        for (const auto end = decltype(it){}; !ec && it != end; it.increment(ec)) {
            // An entry whose type cannot be read is left out without ending the listing.
            std::error_code fe;
            if (it->is_regular_file(fe))
                out << from_fs(it->path());
        }
    };
    if (recurse)
        take(fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec));
    else
        take(fs::directory_iterator(root, ec));
    return out;
}

IntakePartition partition_files(const QStringList& raw_paths, bool recurse_folders)
{
    IntakePartition part;
    QStringList candidates;
    for (const QString& raw : raw_paths) {
        QString path;
        fs::file_status st;
        // A throw while expanding or converting a path affects only that path, which goes to error
        // under its raw text.
        try {
            path = expand_user(raw);
            std::error_code ec;
            st = fs::status(to_fs(path), ec);
            // fs::status also sets ec for a missing path but reports not_found; that case falls
            // through to not_found below.
            if (ec && st.type() != fs::file_type::not_found) {
                part.error << path;
                continue;
            }
        } catch (...) {
            part.error << raw;
            continue;
        }
        // Sockets, devices and other non-regular, non-folder entries are reported as not found.
        if (!fs::exists(st))
            part.not_found << path;
        else if (fs::is_directory(st))
            candidates << expand_folder(path, recurse_folders);
        else if (fs::is_regular_file(st))
            candidates << path;
        else
            part.not_found << path;
    }

    for (const QString& c : candidates) {
        try {
            // Order decides the list: ".evil.exe" lands in excluded_dangerous, not skipped_hidden,
            // because dangerous names are checked first.
            if (is_dangerous(c)) {
                part.excluded_dangerous << c;
            } else if (is_office_temp(c) || is_temp_ext(c)) {
                part.skipped_temp << c;
            } else if (is_dotfile(c)) {
                part.skipped_hidden << c;
            } else {
                std::error_code ec;
                const auto size = fs::file_size(to_fs(c), ec);
                if (ec)
                    part.error << c;
                else if (size == 0)
                    part.skipped_zero << c;
                else
                    part.kept << c;
                // risky is filled only beside kept, for files that were measured and are
                // non-empty.
                if (!ec && size > 0 && is_risky(c))
                    part.risky << c;
            }
        } catch (...) {
            // Any throw during the checks moves this candidate alone to error.
            part.error << c;
        }
    }
    return part;
}

QString file_size_refusal(int max_file_size_mb, const QString& file_name, qint64 size)
{
    // The size is in units of 1048576 bytes with one decimal: 1,572,864 bytes shows as "1.5 MB".
    return QStringLiteral("ファイルサイズが上限 (") + QString::number(max_file_size_mb) + QStringLiteral(" MB) を超えています: ")
        + file_name + QStringLiteral(" (") + QString::number(double(size) / 1048576.0, 'f', 1) + QStringLiteral(" MB)");
}

QString check_file_size(const QString& path, int max_file_size_mb)
{
    const QFileInfo info(path);
    // A path that is no file, or a missing one, counts as size 0 and therefore always fits.
    const qint64 size = info.isFile() ? info.size() : 0;
    // The limit is widened to 64 bits before multiplying, so large limits do not overflow int.
    if (size <= qint64(max_file_size_mb) * 1024 * 1024)
        return {};
    return file_size_refusal(max_file_size_mb, info.fileName(), size);
}

QStringList parse_drop_data(const QString& data)
{
    QStringList items;
    const QString text = data.trimmed();
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        // Braces group an item with blanks: "{a b.txt} c.txt" gives "a b.txt" and "c.txt"; "{}"
        // gives an empty item.
        if (c == u'{') {
            const qsizetype close = text.indexOf(u'}', i + 1);
            // An unclosed brace takes the rest of the text as one item and ends the parse.
            if (close < 0) {
                items << text.mid(i + 1);
                break;
            }
            items << text.mid(i + 1, close - i - 1);
            i = close + 1;
        } else if (c == u' ' || c == u'\t') {
            ++i;
        } else {
            qsizetype j = i;
            // A bare item runs to the next blank or tab; braces inside it stay as text.
            while (j < n && text.at(j) != u' ' && text.at(j) != u'\t')
                ++j;
            items << text.mid(i, j - i);
            i = j;
        }
    }
    return items;
}

} // namespace tessary
