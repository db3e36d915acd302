#include "tessary/services/search_service.h"

#include "tessary/core/errors.h"
#include "tessary/repositories/search_repository.h"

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
    const qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    qsizetype from = std::max<qsizetype>(0, at - EXCERPT_BEFORE);
    qsizetype to = std::min<qsizetype>(text.size(), at + needle.size() + EXCERPT_AFTER);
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
    const QStringList parts = detail::split_parts(text).mid(0, MAX_PARTS);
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
    for (SearchRow& row : rows) {
        SearchHit hit;
        for (int k = 0; k < SEARCH_FIELD_COUNT; ++k) {
            for (const QString& part : parts) {
                if (!row.fields[k].contains(part, Qt::CaseInsensitive))
                    continue;
                hit.matched_fields.push_back(static_cast<SearchField>(k));
                if (hit.excerpt.isEmpty())
                    hit.excerpt = detail::excerpt(row.fields[k], part);
                break;
            }
        }
        hit.incident = std::move(row.incident);
        result.hits.push_back(std::move(hit));
    }
    return result;
}

} // namespace tessary
