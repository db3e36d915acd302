#include "tessary/services/search_service.h"

#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/core/text_norm.h"
#include "tessary/repositories/file_text_repository.h"
#include "tessary/repositories/search_repository.h"

#include <QSet>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcSearch, "tessary.services.search_service")

/// Characters, as the index counts them: code points, not UTF-16 units.
qsizetype char_count(const QString& text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!text.at(i).isLowSurrogate())
            ++n;
    return n;
}

constexpr int EXCERPT_BEFORE = 16;
constexpr int EXCERPT_AFTER = 48;

} // namespace

QStringList SearchService::detail::split_parts(const QString& text)
{
    QStringList parts;
    QString current;
    // Parts beyond MAX_PARTS are ignored before they are compared with the earlier ones.
    const auto flush = [&] {
        if (current.isEmpty() || parts.size() >= MAX_PARTS) {
            current.clear();
            return;
        }
        const bool known = std::any_of(parts.cbegin(), parts.cend(), [&](const QString& p) {
            return p.compare(current, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            parts << current;
        current.clear();
    };
    const QString capped = cut_to_chars(text, MAX_QUERY_CHARS);
    for (const QChar ch : capped) {
        if (parts.size() >= MAX_PARTS)
            break;
        if (ch.isSpace())
            flush();
        else
            current += ch;
    }
    flush();
    return parts;
}

QString SearchService::detail::index_part(const QString& part)
{
    // A run of one character costs the index one long position list per repeated trigram, and
    // finds nothing that three of it would not: keep three.
    QString out;
    out.reserve(part.size());
    const QList<uint> chars = part.toUcs4();
    int run = 0;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        run = i > 0 && chars[i] == chars[i - 1] ? run + 1 : 1;
        if (run <= 3)
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&chars[i]), 1);
    }
    return cut_to_chars(out, MAX_INDEXED_CHARS);
}

QString SearchService::detail::cut_to_chars(const QString& text, qsizetype max)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())
            continue;
        if (++n > max)
            return text.left(i);
    }
    return text;
}

QString SearchService::detail::excerpt(const QString& text, const QString& needle)
{
    const auto [at, length] = text_norm::find_in_written(text, text_norm::normal_form(needle));
    if (at < 0)
        return {};
    qsizetype from = std::max<qsizetype>(0, at - EXCERPT_BEFORE);
    qsizetype to = std::min<qsizetype>(text.size(), at + length + EXCERPT_AFTER);
    // Never cut a surrogate pair in half.
    if (from > 0 && text.at(from).isLowSurrogate())
        --from;
    if (to < text.size() && text.at(to).isLowSurrogate())
        ++to;
    QString passage = text.mid(from, to - from).simplified();
    if (from > 0)
        passage.prepend(QChar(0x2026));
    if (to < text.size())
        passage.append(QChar(0x2026));
    return passage;
}

SearchResult SearchService::search_incidents(const InboxConfig& cfg, const QString& text, int limit)
{
    if (limit < 1)
        throw ValueError(QStringLiteral("検索件数の上限は 1 以上で指定してください。"));
    SearchResult result;
    QStringList parts;
    int trigrams = 0;
    for (const QString& written : detail::split_parts(text)) {
        // Compared in the index's normal form: ＮＤＡ is nda, ｹｲﾔｸ is ケイヤク.
        const QString typed = text_norm::normal_form(written);
        if (typed.trimmed().isEmpty() || parts.contains(typed))
            continue;
        if (char_count(typed) < 3) {
            parts << typed;
            continue;
        }
        // The index's work grows with the trigrams looked up: past the budget, a part is
        // shortened, and one that no longer reaches three characters is left out.
        const QString part = detail::cut_to_chars(detail::index_part(typed), MAX_TRIGRAMS - trigrams + 2);
        if (char_count(part) < 3 || parts.contains(part, Qt::CaseInsensitive))
            continue;
        trigrams += int(char_count(part)) - 2;
        parts << part;
    }
    if (parts.isEmpty())
        return result;

    SearchQuery query;
    for (const QString& part : parts) {
        (char_count(part) >= 3 ? query.indexed_parts : query.substring_parts) << part;
        // Incident numbers always hold digits.
        if (std::any_of(part.cbegin(), part.cend(), [](QChar ch) { return ch.isDigit(); })) {
            query.numbers << part;
            if (part.toUpper() != part)
                query.numbers << part.toUpper();
        }
    }
    // One more than asked tells whether there are more.
    query.limit = limit + 1;
    std::vector<SearchRow> rows;
    try {
        rows = SearchRepo::search(cfg, query);
    } catch (const DatabaseError& e) {
        // The engine's own text (out of memory, say) goes to the log, not to the user.
        logging::error(lcSearch(), QStringLiteral("search failed"), e);
        throw SearchError(S::SEARCH_ERROR);
    } catch (const std::bad_alloc& e) {
        logging::error(lcSearch(), QStringLiteral("search failed"), e);
        throw SearchError(S::SEARCH_ERROR);
    }
    result.more = rows.size() > static_cast<size_t>(limit);
    if (result.more)
        rows.resize(static_cast<size_t>(limit));

    result.hits.reserve(rows.size());
    // Incidents with a part that no field of their own holds: it is in a stored file's text.
    QList<qint64> in_documents;
    for (SearchRow& row : rows) {
        SearchHit hit;
        QSet<QString> found;
        for (int k = 0; k < SEARCH_FIELD_COUNT; ++k) {
            const QString normal = text_norm::normal_form(row.fields[k]);
            bool matched = false;
            for (const QString& part : parts) {
                if (!normal.contains(part))
                    continue;
                found.insert(part);
                if (!matched)
                    hit.matched_fields.push_back(static_cast<SearchField>(k));
                if (hit.excerpt.isEmpty())
                    hit.excerpt = detail::excerpt(row.fields[k], part);
                matched = true;
            }
        }
        if (found.size() < parts.size())
            in_documents << row.incident.id;
        hit.incident = std::move(row.incident);
        result.hits.push_back(std::move(hit));
    }
    if (in_documents.isEmpty())
        return result;
    QHash<qint64, SearchHit*> by_id;
    for (SearchHit& hit : result.hits)
        by_id.insert(hit.incident.id, &hit);
    std::vector<DocumentText> documents;
    try {
        documents = FileTextRepo::texts(cfg, in_documents);
    } catch (const std::exception& e) {
        // The incidents were found; only where in their files is not said.
        logging::error(lcSearch(), QStringLiteral("search: documents' text unreadable"), e);
    }
    for (const DocumentText& doc : documents) {
        SearchHit* hit = by_id.value(doc.incident_id);
        if (!hit || !hit->matched_file.isEmpty())
            continue;
        const QString normal = text_norm::normal_form(doc.text);
        for (const QString& part : parts) {
            if (!normal.contains(part))
                continue;
            hit->matched_fields.push_back(SearchField::Document);
            hit->matched_file = doc.filename;
            // The document's passage: the part that brought this incident here.
            hit->excerpt = detail::excerpt(doc.text, part);
            break;
        }
    }
    return result;
}

} // namespace tessary
