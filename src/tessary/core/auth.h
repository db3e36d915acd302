#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tessary {

/// Iteration count for every new hash. Each user keeps the count their hash was made with, so
/// raising this later leaves existing passwords valid.
inline constexpr int PBKDF2_ITER_DEFAULT = 200000;
/// Minimum number of characters (code points) of a new password.
inline constexpr int PASSWORD_MIN_LENGTH = 8;
/// Bytes of fresh random salt per hash.
inline constexpr int PASSWORD_SALT_BYTES = 16;

/// What is stored for a password: PBKDF2-HMAC-SHA256 key and salt in standard base64 and the
/// iteration count, so any standard implementation can check it.
struct PasswordHash
{
    QString hash_b64;  // 32-byte key, 44 characters
    QString salt_b64;  // 16-byte salt, 24 characters
    int iterations = 0;
};

/// Hashes a password with a fresh salt. Throws ValueError "password must not be empty" for an
/// empty password and for an iteration count below 1. The password policy is the caller's
/// business.
PasswordHash hash_password(const QString& password, int iterations = PBKDF2_ITER_DEFAULT);

/// True only when the password matches the stored hash; every malformed input (empty texts, a
/// count below 1, text that is not strict base64) gives false, never an error. The comparison
/// takes the same time wherever the keys differ.
bool verify_password(const QString& password, const QString& hash_b64, const QString& salt_b64,
                     int iterations);

/// Outcome of the minimum policy for a new password; message is empty when ok.
struct PasswordCheck
{
    bool ok = false;
    QString message;
};

/// The minimum policy for a new password and its confirmation; the first failing rule gives its
/// message. An absent password and an empty one get different messages, so absence is explicit.
PasswordCheck validate_password_strength(const std::optional<QString>& password,
                                         const std::optional<QString>& confirm);

/// Canonical form of a login ID for every store and lookup: Unicode white space trimmed at both
/// ends, Unicode lower case (full-width letters stay full-width). A null text gives empty text.
QString normalize_login_id(const QString& value);

namespace detail {
/// PBKDF2 iterations run by this process so far: lets tests see that a sign-in did the work.
qint64 key_derivation_iterations();
} // namespace detail

} // namespace tessary
