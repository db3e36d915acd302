/*
 * Tests the core password and login functions: PBKDF2-SHA256 hashing into a base64 hash, a base64
 * salt and an iteration count, and verification against such stored values. They also cover the
 * policy check on a new password and its confirmation, and login-ID normalisation. Each test runs
 * known input through the public functions and compares the exact output, including the
 * user-facing messages. Verification must return false rather than throw on any malformed stored
 * value. Hashing throws ValueError for an empty password or a zero count.
 */
#include "tessary/core/auth.h"
#include "tessary/core/errors.h"

#include <QByteArray>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// Gives the padded standard base64 form that stored hashes and salts use; Latin-1 is enough
// because base64 output is plain ASCII.
QString b64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Turns a hex key from the vector table into the base64 text that verify_password compares
// against.
QString b64_hex(const char* hex)
{
    return b64(QByteArray::fromHex(hex));
}

} // namespace

// Published PBKDF2-HMAC-SHA256 vectors (RFC 7914 section 11 and the widely used "password"/"salt"
// set), first 32 bytes of the output: a stored hash must be checkable by any standard
// implementation given the salt and the count.
TEST(Auth, VerifiesPublishedPbkdf2Sha256Vectors)
{
    struct Vector
    {
        const char* password;
        const char* salt;
        int iterations;
        const char* key_hex;
    };
    const Vector vectors[] = {
        {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"},
        {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
        {"Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
    };
    for (const Vector& v : vectors) {
        // Several vectors share a password, so each failure is labelled with both its password and
        // its count.
        SCOPED_TRACE(v.password + std::string("/") + std::to_string(v.iterations));
        const QString pw = QString::fromLatin1(v.password);
        const QString salt = b64(QByteArray(v.salt));
        const QString key = b64_hex(v.key_hex);
        EXPECT_TRUE(verify_password(pw, key, salt, v.iterations));
        // The stored count is what makes the key: any other count fails.
        EXPECT_FALSE(verify_password(pw, key, salt, v.iterations + 1));
        // Appending one character to the password must fail even with the right key, salt and
        // count.
        EXPECT_FALSE(verify_password(pw + QLatin1Char('x'), key, salt, v.iterations));
    }
}

TEST(Auth, HashUsesFreshSaltAndStandardBase64)
{
    const QString pw = QStringLiteral("同じパスワード pass");
    // Two hashes of the same password at the same count must differ in both salt and hash, so each
    // call draws a new salt.
    const PasswordHash a = hash_password(pw, 1000);
    const PasswordHash b = hash_password(pw, 1000);
    EXPECT_NE(a.salt_b64, b.salt_b64);
    EXPECT_NE(a.hash_b64, b.hash_b64);
    for (const PasswordHash& h : {a, b}) {
        EXPECT_EQ(h.iterations, 1000);
        // Padded base64 takes 4 characters per 3 bytes, rounded up: 32 bytes need 11 groups,
        // giving 44 characters, and 16 bytes need 6 groups, giving 24.
        EXPECT_EQ(h.hash_b64.size(), 44);
        EXPECT_EQ(h.salt_b64.size(), 24);
        EXPECT_EQ(QByteArray::fromBase64(h.hash_b64.toLatin1()).size(), 32);
        EXPECT_EQ(QByteArray::fromBase64(h.salt_b64.toLatin1()).size(), 16);
        EXPECT_TRUE(verify_password(pw, h.hash_b64, h.salt_b64, h.iterations));
        // One iteration too few must fail, just as one too many did in the vector test.
        EXPECT_FALSE(verify_password(pw, h.hash_b64, h.salt_b64, 999));
        // This password differs only in the case of its last letter, so verification has to be
        // case-sensitive.
        EXPECT_FALSE(verify_password(QStringLiteral("同じパスワード pasS"), h.hash_b64, h.salt_b64, 1000));
    }
}

TEST(Auth, HashAtDefaultCount)
{
    const PasswordHash h = hash_password(QStringLiteral("correct horse"));
    EXPECT_EQ(h.iterations, PBKDF2_ITER_DEFAULT);
    // Pins the default count, so any change to the constant shows up here.
    EXPECT_EQ(PBKDF2_ITER_DEFAULT, 200000);
    EXPECT_TRUE(verify_password(QStringLiteral("correct horse"), h.hash_b64, h.salt_b64, PBKDF2_ITER_DEFAULT));
}

TEST(Auth, HashRefusesEmptyPassword)
{
    // A null QString and an empty non-null one must both be refused, with the same message.
    for (const QString& pw : {QString(), QString(QLatin1String(""))}) {
        try {
            hash_password(pw, 1000);
            ADD_FAILURE() << "empty password was hashed";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("password must not be empty"));
        }
    }
    // A zero count is refused even when the password itself is acceptable.
    EXPECT_THROW(hash_password(QStringLiteral("secret12"), 0), ValueError);
}

TEST(Auth, MalformedStoredValuesGiveFalseNotErrors)
{
    const QString pw = QStringLiteral("secret-pass");
    const PasswordHash h = hash_password(pw, 1000);
    ASSERT_TRUE(verify_password(pw, h.hash_b64, h.salt_b64, 1000));

    // Valid base64 of 31 and 33 bytes sits on either side of the 32-byte key, so only the exact
    // decoded length is accepted.
    const QString key31 = b64(QByteArray(31, 'k'));
    const QString key33 = b64(QByteArray(33, 'k'));
    struct Case
    {
        const char* what;
        QString password, hash, salt;
        int iterations;
    };
    // In each case one field is wrong and the rest stay valid. The base64 cases require strict
    // decoding: no line breaks, no non-ASCII characters, padding present, and padding only at the
    // end.
    const Case cases[] = {
        {"empty password", QString(), h.hash_b64, h.salt_b64, 1000},
        {"empty hash", pw, QString(), h.salt_b64, 1000},
        {"empty salt", pw, h.hash_b64, QString(), 1000},
        {"zero count", pw, h.hash_b64, h.salt_b64, 0},
        {"negative count", pw, h.hash_b64, h.salt_b64, -5},
        {"salt not base64", pw, h.hash_b64, QStringLiteral("not base64!!"), 1000},
        {"hash not base64", pw, QStringLiteral("***"), h.salt_b64, 1000},
        {"hash with a line break", pw, h.hash_b64.left(20) + QLatin1Char('\n') + h.hash_b64.mid(20), h.salt_b64, 1000},
        {"hash with non-ASCII", pw, h.hash_b64.left(43) + QStringLiteral("＝"), h.salt_b64, 1000},
        {"hash without its padding", pw, h.hash_b64.left(43), h.salt_b64, 1000},
        {"salt without its padding", pw, h.hash_b64, h.salt_b64.left(22), 1000},
        {"hash padding in the middle", pw, QStringLiteral("AB==") + h.hash_b64, h.salt_b64, 1000},
        {"key too short", pw, key31, h.salt_b64, 1000},
        {"key too long", pw, key33, h.salt_b64, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // result starts as true, so a throw, which leaves it unchanged, also trips the
        // EXPECT_FALSE below.
        bool result = true;
        EXPECT_NO_THROW(result = verify_password(c.password, c.hash, c.salt, c.iterations));
        EXPECT_FALSE(result);
    }
}

TEST(Auth, PasswordPolicyFirstFailingRuleWins)
{
    // The four messages in the order the rules are checked; each case expects the message of the
    // first rule it breaks.
    const QString absent = QStringLiteral("パスワードを入力してください。");
    const QString blank = QStringLiteral("空白のみのパスワードは設定できません。");
    const QString short_ = QStringLiteral("パスワードは 8 文字以上で設定してください。");
    const QString mismatch = QStringLiteral("パスワード（確認）が一致しません。");
    using Opt = std::optional<QString>;
    struct Case
    {
        const char* what;
        Opt password, confirm;
        QString message; // empty: ok
    };
    const QString emoji4 = QStringLiteral("😀😀😀😀"); // 8 UTF-16 units, 4 characters
    // Checks run in this order: absent (nullopt), then blank (empty, or only spaces, ideographic
    // spaces or tabs), then fewer than 8 characters counted as code points, then a confirmation
    // that is missing or unequal.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt, absent},
        {"absent, confirmation given", std::nullopt, QStringLiteral("whatever1"), absent},
        {"empty is blank, not absent", QString(QLatin1String("")), QString(QLatin1String("")), blank},
        {"eight blanks", QStringLiteral("        "), QStringLiteral("        "), blank},
        {"ideographic spaces and a tab", QStringLiteral("\u3000\u3000\t\u3000\u3000\u3000\u3000\u3000"), std::nullopt, blank},
        {"seven characters, confirmation differs", QStringLiteral("abcdefg"), QStringLiteral("zzz"), short_},
        {"characters, not UTF-16 units", emoji4, emoji4, short_},
        {"seven Japanese characters (21 bytes)", QStringLiteral("日本語のパスワ"), QStringLiteral("日本語のパスワ"), short_},
        {"eight, no confirmation", QStringLiteral("abcdefgh"), std::nullopt, mismatch},
        {"eight, confirmation differs", QStringLiteral("abcdefgh"), QStringLiteral("abcdefgH"), mismatch},
        {"blanks are not trimmed for the confirmation", QStringLiteral(" abcdefgh"), QStringLiteral("abcdefgh"), mismatch},
        {"blanks count as characters", QStringLiteral(" abcdef "), QStringLiteral(" abcdef "), QString()},
        {"eight Japanese characters", QStringLiteral("日本語のパスワド"), QStringLiteral("日本語のパスワド"), QString()},
        {"eight, equal", QStringLiteral("abcdefgh"), QStringLiteral("abcdefgh"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PasswordCheck r = validate_password_strength(c.password, c.confirm);
        // ok must be true exactly when no message is expected.
        EXPECT_EQ(r.ok, c.message.isEmpty());
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(Auth, LoginIdNormalisation)
{
    // The ends are trimmed, including ideographic spaces, tabs and line feeds, and case is lowered
    // with Unicode rules. Inner spaces and full-width letters stay as they are, and a null input
    // gives an empty string.
    const std::pair<QString, QString> cases[] = {
        {QString(), QString(QLatin1String(""))},
        {QStringLiteral("  Yamada.Taro  "), QStringLiteral("yamada.taro")},
        {QStringLiteral("\u3000ADMIN\t\n"), QStringLiteral("admin")},
        {QStringLiteral("ＡＢＣ"), QStringLiteral("ａｂｃ")}, // full-width stays full-width
        {QStringLiteral("ÄÖÜ-Σ"), QStringLiteral("äöü-σ")},
        {QStringLiteral("a b"), QStringLiteral("a b")}, // only the ends are trimmed
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalize_login_id(in), out) << in.toStdString();
}
