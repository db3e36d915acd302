#pragma once

// Reads the text of stored files for search, away from the window's thread: the files stored
// before (once) and each file as it is stored.

#include "tessary/core/config.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tessary {

/// Reads and records the text of every stored file with no recorded state yet, oldest first.
/// progress(done, total) after each file; stop is asked between files. Returns files done.
/// A database failure ends the pass (the files left are tried on the next one).
qint64 index_pending_documents(const InboxConfig& cfg, const std::function<void(qint64, qint64)>& progress = {},
                               const std::function<bool()>& stop = {});

/// The background reader of one program instance: a thread that runs a pass at start and again
/// whenever a file is stored (notify_file_stored), until destroyed.
class DocumentIndexer : public QObject
{
    Q_OBJECT
public:
    explicit DocumentIndexer(InboxConfig cfg, QObject* parent = nullptr);
    ~DocumentIndexer() override;
    /// Starts the thread and its first pass.
    void start();
    /// Asks for another pass (new files); cheap, callable from any thread.
    void poke();

Q_SIGNALS:
    /// From the reading thread (connect queued): files done of total in this pass; done == total
    /// at the end of a pass.
    void progress(qint64 done, qint64 total);

private:
    void run();

    const InboxConfig m_cfg;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_poked = false;
    bool m_stop = false;
    std::thread m_thread;
};

/// Called by the file store once a file's row is written: the running indexer, if any, looks
/// for it.
void notify_file_stored();

} // namespace tessary
