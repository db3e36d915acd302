#pragma once

#include "support/qt_printers.h"
#include "tessary/core/config.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessary::test {

/// The server the suites that run on both engines use for their PostgreSQL run:
/// TESSARY_TEST_PG_URL (a libpq URI of a database they may create schemas in), or empty.
QString postgresql_test_url();

/// A fresh temporary data root with its own configuration and a database with the schema
/// applied. The program directory points at the build's bin folder, where the schema scripts lie.
/// With TESSARY_TEST_ENGINE=postgresql (and the server in TESSARY_TEST_PG_URL), the database is
/// a fresh schema on that server instead of the SQLite file, dropped again afterwards: the same
/// tests run on both engines.
class TempDataRoot : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// Whether this run stores in PostgreSQL (tests of SQLite-only behaviour skip then).
    bool on_postgresql() const { return !m_pgSchema.isEmpty(); }

    /// A path inside the temporary folder.
    QString path(const QString& relative) const;
    /// Writes a file (UTF-8 or bytes) inside the temporary folder and returns its path.
    QString write_file(const QString& relative, const QByteArray& bytes) const;

    QTemporaryDir m_tmp;
    InboxConfig cfg;

private:
    QString m_pgSchema;
};

} // namespace tessary::test
