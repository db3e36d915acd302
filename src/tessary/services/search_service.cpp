#include "tessary/services/search_service.h"

#include "tessary/core/errors.h"
#include "tessary/core/text_norm.h"
#include "tessary/repositories/file_text_repository.h"
#include "tessary/repositories/search_repository.h"

#include <QSet>

namespace tessary {

namespace {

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
    const auto flush = [&] {
        if (current.isEmpty())
            return;
        const bool known = std::any_of(parts.cbegin(), parts.cend(), [&](const QString& p) {
            return p.compare(current, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            parts << current;
        current.clear();
    };
    for (const QChar ch : text) {
        if (ch.isSpace())
            flush();
        else
            current += ch;
    }
    flush();
    return parts;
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
    for (const QString& part : detail::split_parts(text).mid(0, MAX_PARTS)) {
        const QString normal = text_norm::normal_form(part);
        if (!normal.trimmed().isEmpty() && !parts.contains(normal))
            parts << normal;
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
    std::vector<SearchRow> rows = SearchRepo::search(cfg, query);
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
    for (const DocumentText& doc : FileTextRepo::texts(cfg, in_documents)) {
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
