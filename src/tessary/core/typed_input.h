#pragma once

#include <QDate>
#include <QString>

/// What a user types, brought to the form the checks expect. An input method on leaves
/// full-width digits, letters and signs ("２０２６－０７－０１", "ｔａｒｏ＠ｅｘａｍｐｌｅ．ｊｐ"): they are
/// the same text to the user and must pass the same checks.
namespace tessary::typed_input {

/// NFKC, then every slash, dot and dash look-alike to "-", blanks trimmed, month and day given
/// two digits: "２０２６／７／１" → "2026-07-01". The written Japanese forms read the same:
/// "2026年12月25日", "令和8年12月25日", "R8.12.25", "平成31年4月1日"; a date without a year
/// ("12/25", "12月25日") is the next such day from today on. The result is still to be checked
/// for its shape.
QString date_text(const QString& text, const QDate& today);
/// The same, counted from the clock's today.
QString date_text(const QString& text);

/// NFKC, blanks and thousands separators removed: "１，２００" → "1200".
QString number_text(const QString& text);

/// NFKC, blanks trimmed: "ｔａｒｏ＠ｅｘａｍｐｌｅ．ｊｐ" → "taro@example.jp".
QString email_text(const QString& text);

} // namespace tessary::typed_input
