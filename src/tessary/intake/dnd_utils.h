#pragma once

#include <QString>
#include <QStringList>

// Sorting of dropped paths into what may be taken in, and the file-name predicates that the
// mail parser also applies to attachments.
namespace tessary {

/// Lower-case extensions with their leading dot.
extern const QStringList ACCEPTED_EXTS;
/// Refused wherever files come in (drops, file dialogs, mail attachments).
extern const QStringList DANGEROUS_EXTS;
/// Kept, but listed with a warning and opened only after asking.
extern const QStringList RISKY_EXTS;
extern const QStringList TEMP_EXTS;

/// The last extension of a file name with its dot, as written (not lower-cased): leading dots
/// of the name are ignored, so ".tmp" and "README" have none (empty text).
QString last_extension(const QString& path);
/// The name without its last extension.
QString stem_of(const QString& name);

bool is_office_temp(const QString& p);
bool is_dotfile(const QString& p);
bool is_temp_ext(const QString& p);
bool is_dangerous(const QString& p);
bool is_risky(const QString& p);
bool is_accepted_ext(const QString& p);

/// The refusal of a file larger than max_file_size_mb megabytes: "ファイルサイズが上限 (50 MB)
/// を超えています: a.pdf (50.1 MB)". A file of exactly the limit fits.
QString file_size_refusal(int max_file_size_mb, const QString& file_name, qint64 size);
/// That refusal for the file at path, measured without reading a byte of it; empty when it fits
/// or is no file.
QString check_file_size(const QString& path, int max_file_size_mb);

/// The outcome of sorting one drop: every looked-at path lands in exactly one list, in order.
struct IntakePartition
{
    QStringList kept;
    QStringList skipped_zero;
    QStringList skipped_temp;
    QStringList skipped_hidden;
    QStringList excluded_dangerous;
    QStringList risky; ///< in kept as well: macro documents and disk images
    QStringList not_found;
    QStringList error;

    int total_input() const;
    bool has_skipped() const;
    /// "取込対象: N 件" first, then one line per non-empty skip list.
    QString summary_text() const;
};

/// Sorts dropped paths. A dropped folder contributes its files (see expand_folder), never itself.
IntakePartition partition_files(const QStringList& raw_paths, bool recurse_folders = false);

/// The regular files in a folder (at any depth with recurse), in listing order; empty when the
/// path is not a folder. A listing failure ends the listing with what was found so far.
QStringList expand_folder(const QString& folder, bool recurse = false);

/// Splits drop-data text: blank-separated items, an item with blanks wrapped in braces.
QStringList parse_drop_data(const QString& data);

} // namespace tessary
