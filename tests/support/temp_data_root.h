#pragma once

#include "support/qt_printers.h"
#include "tessary/core/config.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessary::test {

/// A fresh temporary data root with its own configuration and a database with the schema
/// applied. The program directory points at the build's bin folder, where schema.sql lies.
class TempDataRoot : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// A path inside the temporary folder.
    QString path(const QString& relative) const;
    /// Writes a file (UTF-8 or bytes) inside the temporary folder and returns its path.
    QString write_file(const QString& relative, const QByteArray& bytes) const;

    QTemporaryDir m_tmp;
    InboxConfig cfg;
};

} // namespace tessary::test
