#pragma once

#include "tessary/core/config.h"
#include "tessary/core/errors.h"
#include "tessary/core/models.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tessary {

/// The indexed fields of an incident, in the index's column order.
enum class SearchField { Number, Title, Requester, Body, Source, Notes, Files, Document };

/// One incident found, with the fields that hold a searched part and a short passage around the
/// first match (line breaks as blanks), as written. Document: the text of a stored file, named
/// by matched_file; looked at only for a part that no other field holds.
struct SearchHit
{
    Incident incident;
    std::vector<SearchField> matched_fields;
    QString matched_file;
    QString excerpt;
};

struct SearchResult
{
    std::vector<SearchHit> hits;
    bool more = false; // further incidents match beyond the limit
};

/// Full-text search over incidents: number, title, requester, body, source mail, notes, file
/// names and the text of stored files, in every status (hidden files included, deleted incidents
/// never). Typed text and stored text are compared in one normal form (text_norm): ＮＤＡ finds
/// NDA, ｹｲﾔｸ finds ケイヤク.
namespace SearchService {
inline constexpr int DEFAULT_LIMIT = 200;
/// Parts beyond this many are ignored: each one adds a condition to the statement.
inline constexpr int MAX_PARTS = 16;
/// Characters of the typed text beyond this many are ignored.
inline constexpr int MAX_QUERY_CHARS = 256;
/// An indexed part is looked up by at most this many characters (32 trigrams) ...
inline constexpr int MAX_INDEXED_CHARS = 34;
/// ... and a query by at most this many trigrams in all: what one search may cost the index.
inline constexpr int MAX_TRIGRAMS = 64;

/// A search the engine could not answer; the message is for the user.
class SearchError : public Error
{
public:
    explicit SearchError(const QString& message) : Error(message, "SearchError") {}
};

/// Splits the text at blanks (ideographic space included); every part must match. A part of
/// three characters or more is looked up in the index, a shorter one as a substring. Results
/// are last update first, an incident whose number is typed whole first of all. Empty text
/// finds nothing. The cost is capped: runs of one character in an indexed part count three, and
/// parts are shortened to the caps above, so a capped query may find more than the typed text.
/// Throws ValueError for a limit below 1, SearchError (Japanese) when the engine fails.
SearchResult search_incidents(const InboxConfig& cfg, const QString& text, int limit = DEFAULT_LIMIT);

namespace detail {
/// The distinct parts of the typed text, in their order (case-insensitive duplicates dropped),
/// at most MAX_PARTS of them from the first MAX_QUERY_CHARS characters.
QStringList split_parts(const QString& text);
/// The part as the index looks it up: runs of one character cut to three, at most
/// MAX_INDEXED_CHARS characters.
QString index_part(const QString& part);
/// The first max characters (code points) of the text.
QString cut_to_chars(const QString& text, qsizetype max);
/// The passage of text as written around the first occurrence of needle, both compared in
/// their normal form.
QString excerpt(const QString& text, const QString& needle);
} // namespace detail
} // namespace SearchService

} // namespace tessary
