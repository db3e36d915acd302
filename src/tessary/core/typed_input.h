#pragma once

#include <QString>

/// What a user types, brought to the form the checks expect. An input method on leaves
/// full-width digits, letters and signs ("２０２６－０７－０１", "ｔａｒｏ＠ｅｘａｍｐｌｅ．ｊｐ"): they are
/// the same text to the user and must pass the same checks.
namespace tessary::typed_input {

/// NFKC, then every slash and dash look-alike to "-", blanks trimmed, month and day given two
/// digits: "２０２６／７／１" → "2026-07-01".
/// The result is still to be checked for its shape.
QString date_text(const QString& text);

/// NFKC, blanks and thousands separators removed: "１，２００" → "1200".
QString number_text(const QString& text);

/// NFKC, blanks trimmed: "ｔａｒｏ＠ｅｘａｍｐｌｅ．ｊｐ" → "taro@example.jp".
QString email_text(const QString& text);

} // namespace tessary::typed_input
