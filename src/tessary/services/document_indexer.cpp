#include "tessary/services/document_indexer.h"

#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/db/db.h"
#include "tessary/repositories/file_text_repository.h"
#include "tessary/services/document_text.h"

#include <atomic>

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(lcDocuments, "tessary.services.documents")

std::atomic<DocumentIndexer*> g_running{nullptr};

constexpr int BATCH = 32;

} // namespace

qint64 index_pending_documents(const InboxConfig& cfg, const std::function<void(qint64, qint64)>& progress,
                               const std::function<bool()>& stop)
{
    ExtractLimits limits = ExtractLimits::from(cfg);
    // A reader process is killed at once when the pass is stopped.
    limits.cancelled = stop;
    qint64 done = 0;
    try {
        // RTF files were skipped by earlier versions; they are read now. So are PDF files skipped
        // while no PDF reader was at hand, once there is one.
        FileTextRepo::forget_skipped(cfg, S::DOC_TEXT_RTF_UNAVAILABLE);
        if (DocumentTextService::detail::has_pdf()) {
            FileTextRepo::forget_skipped(cfg, S::DOC_TEXT_PDF_UNAVAILABLE);
            FileTextRepo::forget_skipped(cfg, S::DOC_TEXT_PDF_NO_READER);
        }
        qint64 total = FileTextRepo::pending_count(cfg);
        if (total == 0)
            return 0;
        if (progress)
            progress(0, total);
        for (;;) {
            const std::vector<PendingFile> batch = FileTextRepo::pending(cfg, BATCH);
            if (batch.empty())
                break;
            for (const PendingFile& f : batch) {
                if (stop && stop())
                    return done;
                // Read outside any transaction; the write of its outcome is one short transaction.
                const ExtractResult r = DocumentTextService::extract(f.stored_path, f.file_ext, f.file_kind, limits);
                // Cut short by the stop: nothing is recorded, the next pass reads the file whole.
                if (stop && stop())
                    return done;
                FileTextRepo::save(cfg, f.file_id, r.state, r.reason, r.text);
                if (r.state != FileTextState::DONE)
                    logging::info(lcDocuments(), QStringLiteral("本文の索引: file_id=%1 %2 %3")
                                                     .arg(f.file_id)
                                                     .arg(r.state, r.reason));
                ++done;
                // Files stored meanwhile join this pass.
                total = std::max(total, done);
                if (progress)
                    progress(done, total);
            }
            total = std::max(total, done + FileTextRepo::pending_count(cfg));
        }
        if (progress)
            progress(done, done);
    } catch (const std::exception& e) {
        // A lock's error at the stop is the stop itself.
        if (!(stop && stop()))
            logging::error(lcDocuments(), QStringLiteral("本文の索引を中断しました"), e);
    }
    return done;
}

DocumentIndexer::DocumentIndexer(InboxConfig cfg, QObject* parent) : QObject(parent), m_cfg(std::move(cfg)) {}

DocumentIndexer::~DocumentIndexer()
{
    DocumentIndexer* self = this;
    g_running.compare_exchange_strong(self, nullptr);
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DocumentIndexer::start()
{
    if (m_thread.joinable())
        return;
    m_poked = true;
    m_thread = std::thread([this] { run(); });
    g_running.store(this);
}

void DocumentIndexer::poke()
{
    {
        const std::lock_guard lock(m_mutex);
        m_poked = true;
    }
    m_wake.notify_all();
}

void DocumentIndexer::run()
{
    const auto stopping = [this] {
        const std::lock_guard lock(m_mutex);
        return m_stop;
    };
    // Closing the program must not wait out the engine's lock wait or the retry waits: this
    // thread's waits are short and end at the stop (the file is then read on the next start).
    const db::BackgroundThreadScope background(200, stopping);
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_poked || m_stop; });
            if (m_stop)
                return;
            m_poked = false;
        }
        index_pending_documents(
            m_cfg, [this](qint64 done, qint64 total) { Q_EMIT progress(done, total); }, stopping);
    }
}

void notify_file_stored()
{
    if (DocumentIndexer* indexer = g_running.load())
        indexer->poke();
}

} // namespace tessary
