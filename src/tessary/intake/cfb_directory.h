#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The directory of an OLE2 compound file (the container of an Outlook .msg), checked and made
// safe before a reader that walks it recursively sees it. The directory is a red-black tree of
// entries per storage linked by index; a crafted file can chain tens of thousands of entries
// through their sibling links (legal, merely unbalanced), link an entry to itself or out of range,
// or declare streams larger than the file. The check walks the directory with its own stack.
namespace tessary::cfb {

/// Bounds of what the check lets through; a directory beyond them is refused.
inline constexpr int MAX_ENTRIES = 65536;        ///< reachable entries in the whole file
inline constexpr int MAX_CHILDREN = 8192;        ///< entries directly under one storage
inline constexpr int MAX_NESTING = 64;           ///< storages inside storages
/// After the repair no sibling tree is deeper than this (a balanced tree of MAX_CHILDREN).
inline constexpr int MAX_TREE_DEPTH = 14;

struct DirectoryCheck
{
    /// Links dropped as damaged: out of range, to the entry itself or to one already reached,
    /// or to an entry that is no stream or storage.
    int damaged_links = 0;
    /// The directory's own sector chain ends early or loops: the entries past the cut are
    /// missing. Rewriting links cannot mend that, so it is told apart from damaged_links.
    bool directory_cut = false;
    /// Streams whose declared size exceeds the file, as "storage/stream" paths from the root
    /// ("__attach_version1.0_#00000000/__substg1.0_37010102"), with their declared size.
    QList<std::pair<QString, quint32>> oversized;
    /// Streams whose sector chain loops or ends before their declared size, as paths like
    /// oversized. Left out of the tree like those: a reader would read past its chain.
    QStringList broken;
    int entries = 0; ///< reachable entries, the root included
};

/// Checks the compound file's directory in bytes and rewrites its sibling links in place so that
/// each storage's entries form a balanced tree holding only the entries that can be read: the
/// same storages and streams, found by a reader in at most (MAX_TREE_DEPTH + 1) steps per storage
/// level. Damage that can be stepped over is counted in the result. Throws MsgReaderError with a
/// Japanese message when the file is no compound file or its directory is beyond the bounds.
DirectoryCheck repair_directory(QByteArray& bytes);

} // namespace tessary::cfb
