/*
 * Hashes and checks passwords with PBKDF2-HMAC-SHA256 through OpenSSL, and holds the rules a new
 * password must meet and the normal form of login ids. hash_password draws a fresh random salt,
 * derives a 32-byte key and returns key and salt as base64 with the iteration count;
 * verify_password decodes those, derives again with the same salt and count, and compares in
 * constant time. Each derivation adds its iteration count to a process-wide tally read through
 * detail::key_derivation_iterations. The password's UTF-8 bytes and the derived key are wiped once
 * used.
 */
#include "tessary/core/auth.h"

#include "tessary/core/errors.h"
#include "tessary/core/logging.h"

#include <QByteArray>

#include <atomic>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcAuth, "tessary.auth")

constexpr int KEY_BYTES = 32; // SHA-256 digest size

/// Text of the oldest queued OpenSSL error (never holds the inputs), and clears the queue.
QString openssl_error_text()
{
    const unsigned long code = ERR_get_error();
    // The rest of the queue is cleared too, so a later call cannot report an error left over from
    // this one.
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown OpenSSL error");
    char buf[256];
    // ERR_error_string_n cuts the text to fit the buffer and terminates it.
    ERR_error_string_n(code, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

/// PBKDF2-HMAC-SHA256 into a 32-byte key; false when OpenSSL refuses.
std::atomic<qint64> g_derivation_iterations{0};

bool derive_key(const QByteArray& password_utf8, const QByteArray& salt, int iterations,
                unsigned char (&out)[KEY_BYTES])
{
    // Counted before deriving, so a derivation OpenSSL refuses is tallied too; relaxed order is
    // enough for a running total.
    g_derivation_iterations.fetch_add(iterations, std::memory_order_relaxed);
    return PKCS5_PBKDF2_HMAC(password_utf8.constData(), int(password_utf8.size()),
                             reinterpret_cast<const unsigned char*>(salt.constData()),
                             int(salt.size()), iterations, EVP_sha256(), KEY_BYTES, out)
        == 1;
}

/// Strict standard base64: padding required, no blanks, no foreign characters.
std::optional<QByteArray> decode_b64(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // Qt's strict mode still accepts missing padding; standard base64 always comes in quads.
    if (bytes.size() % 4 != 0)
        return std::nullopt;
    // Any character outside the standard alphabet or misplaced padding aborts the decode; a
    // 32-byte key is 44 characters, and the same text without its final '=' fails the length test
    // above.
    auto result = QByteArray::fromBase64Encoding(
        bytes, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

bool is_blank(const QString& text)
{
    // An empty text counts as blank.
    for (QChar c : text)
        if (!c.isSpace()) // QChar::isSpace is the Unicode White_Space set, U+3000 included
            return false;
    return true;
}

qsizetype code_points(const QString& text)
{
    // Counts code points, so a character outside the Basic Multilingual Plane, stored as two
    // QChars, counts once.
    return text.toUcs4().size();
}

} // namespace

PasswordHash hash_password(const QString& password, int iterations)
{
    // Both inputs are checked before any random bytes are drawn.
    if (password.isEmpty())
        throw ValueError(QStringLiteral("password must not be empty"));
    if (iterations < 1)
        throw ValueError(QStringLiteral("iterations must be positive"));

    unsigned char salt[PASSWORD_SALT_BYTES];
    // RAND_bytes returns 1 only on success; anything else throws with OpenSSL's reason.
    if (RAND_bytes(salt, sizeof salt) != 1)
        throw Error(QStringLiteral("secure random source failed: %1").arg(openssl_error_text()));
    const QByteArray salt_bytes(reinterpret_cast<const char*>(salt), sizeof salt);

    QByteArray utf8 = password.toUtf8();
    unsigned char key[KEY_BYTES];
    const bool ok = derive_key(utf8, salt_bytes, iterations, key);
    // Wiped whether or not the derivation succeeded, before the failure can throw.
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    if (!ok)
        throw Error(QStringLiteral("pbkdf2_hmac failed: %1").arg(openssl_error_text()));

    PasswordHash h;
    // 32 key bytes give 44 base64 characters; the salt is stored the same way beside it.
    h.hash_b64 = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(key), KEY_BYTES).toBase64(QByteArray::Base64Encoding));
    h.salt_b64 = QString::fromLatin1(salt_bytes.toBase64(QByteArray::Base64Encoding));
    h.iterations = iterations;
    OPENSSL_cleanse(key, sizeof key);
    return h;
}

bool verify_password(const QString& password, const QString& hash_b64, const QString& salt_b64,
                     int iterations)
{
    // Every malformed input gives false rather than an exception, so a caller handles it like a
    // wrong password.
    if (password.isEmpty() || hash_b64.isEmpty() || salt_b64.isEmpty() || iterations <= 0)
        return false;

    const auto salt = decode_b64(salt_b64);
    const auto expected = decode_b64(hash_b64);
    if (!salt || !expected) {
        // Only the fact of the failure is logged, never the hash, salt or password.
        qCDebug(lcAuth).noquote() << QStringLiteral("verify_password: failed to decode hash/salt");
        return false;
    }

    QByteArray utf8 = password.toUtf8();
    unsigned char key[KEY_BYTES];
    const bool ok = derive_key(utf8, *salt, iterations, key);
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    if (!ok) {
        logging::error(lcAuth(), QStringLiteral("verify_password: pbkdf2_hmac failed"),
                       Error(openssl_error_text(), "OpenSSLError"));
        return false;
    }

    // Length is no secret; only the content comparison must not leak where the keys differ.
    const bool equal = expected->size() == KEY_BYTES
        && CRYPTO_memcmp(key, expected->constData(), KEY_BYTES) == 0;
    OPENSSL_cleanse(key, sizeof key);
    return equal;
}

PasswordCheck validate_password_strength(const std::optional<QString>& password,
                                         const std::optional<QString>& confirm)
{
    // Checked in this order, so the message names the first rule broken; the confirmation is
    // compared exactly, blanks included.
    if (!password)
        return {false, QStringLiteral("パスワードを入力してください。")};
    if (is_blank(*password))
        return {false, QStringLiteral("空白のみのパスワードは設定できません。")};
    // Not trimmed: leading and trailing blanks are characters of the password.
    if (code_points(*password) < PASSWORD_MIN_LENGTH)
        return {false, QStringLiteral("パスワードは %1 文字以上で設定してください。").arg(PASSWORD_MIN_LENGTH)};
    if (!confirm || *confirm != *password)
        return {false, QStringLiteral("パスワード（確認）が一致しません。")};
    return {true, QString()};
}

QString normalize_login_id(const QString& value)
{
    // Surrounding blanks go and letters are lowered: "  User01 " becomes "user01".
    return value.trimmed().toLower();
}

qint64 detail::key_derivation_iterations()
{
    // The total since the process started; it grows with every hash and every verify that reached
    // derivation.
    return g_derivation_iterations.load(std::memory_order_relaxed);
}

} // namespace tessary
