#pragma once

// The zip reader (Office files) lives in a module of its own (quorin-inbox-documents), loaded
// the first time a stored document is read: libzip then costs nothing while the program starts.

#include "tessary/services/document_readers_abi.h"

#include <QString>
#include <QStringList>

namespace tessary::document_readers {

/// The module's readers, loaded on the first call (from any thread); null when the module is
/// missing or does not match this program, and the reason is logged once.
const TessaryDocumentReaders* get();

/// Why get() is null, for the self-check; empty while it is not.
QString unavailable_reason();

namespace detail {
struct Loaded
{
    const TessaryDocumentReaders* readers = nullptr;
    QString reason;
};
/// The first module in dirs that loads and matches; the reasons of those that did not.
Loaded load_from(const QStringList& dirs);
} // namespace detail

} // namespace tessary::document_readers
