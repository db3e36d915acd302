#include "tessary/ui/shell/startup.h"

#include "tessary/core/clock.h"
#include "tessary/db/db.h"
#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/platform/platform.h"
#include "tessary/core/strings.h"
#include "tessary/ui/widgets/prompter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QThreadPool>

namespace tessary::ui {

namespace {

Q_LOGGING_CATEGORY(lcMain, "tessary.main")

void attach_daily_log(const InboxConfig& cfg)
{
    try {
        const QString logs = QDir(cfg.resolved_data_root()).filePath(QStringLiteral("logs"));
        if (!QDir().mkpath(logs))
            throw FileSystemError(QStringLiteral("フォルダを作成できません: %1").arg(logs));
        // The name is fixed at start: a run past midnight keeps the file of the day it began.
        const QString file = QDir(logs).filePath(
            QStringLiteral("quorin_inbox_%1.log").arg(clock::today().toString(QStringLiteral("yyyyMMdd"))));
        logging::attach_file(file);
        logging::info(lcMain(), QStringLiteral("ログファイル出力先: %1").arg(file));
    } catch (const std::exception& e) {
        logging::error(lcMain(), QStringLiteral("ファイルログハンドラの追加に失敗しました（コンソール出力は継続）"), e);
    }
}

std::shared_ptr<InboxConfig> load_configuration(Prompter& prompter, const QString& msgPath)
{
    auto config_failed = [&](const std::exception& e) {
        prompter.error(nullptr, S::ERR_CONFIG_TITLE,
                       S::fill(S::ERR_CONFIG_DETAIL, {{"path", msgPath}, {"detail", QString::fromUtf8(e.what())}}));
        return nullptr;
    };
    try {
        return load_config();
    } catch (const InboxConfigError& e) {
        logging::error(lcMain(), QStringLiteral("設定検証エラー: %1").arg(e.message()));
        return config_failed(e);
    } catch (const FileSystemError& e) {
        if (!e.is_not_found()) {
            logging::error(lcMain(), QStringLiteral("設定読み込み失敗"), e);
            return config_failed(e);
        }
        // A configured folder on a drive or share that does not exist: say so, then go on with
        // the defaults as the message announces.
        logging::warning(lcMain(), QStringLiteral("設定ファイル不在: %1").arg(e.message()));
        prompter.warning(nullptr, S::ERR_CONFIG_TITLE, S::ERR_CONFIG_NOT_FOUND);
        try {
            return load_default_config();
        } catch (const std::exception& again) {
            logging::error(lcMain(), QStringLiteral("設定読み込み失敗"), again);
            return config_failed(again);
        }
    } catch (const std::exception& e) {
        logging::error(lcMain(), QStringLiteral("設定読み込み失敗"), e);
        return config_failed(e);
    }
}

} // namespace

bool wants_self_check(const QStringList& args)
{
    return args.mid(1).contains(QStringLiteral("--smoke"));
}

QString safe_check(const std::function<bool()>& probe)
{
    try {
        if (!probe)
            return QStringLiteral("False");
        return probe() ? QStringLiteral("True") : QStringLiteral("False");
    } catch (const std::exception& e) {
        return QStringLiteral("unavailable (%1)").arg(kind_of(e));
    } catch (...) {
        return QStringLiteral("unavailable (Exception)");
    }
}

QString resolve_config_path_for_msg()
{
    const QString dir = platform::program_dir();
    if (dir.isEmpty())
        return QString::fromLatin1(CONFIG_FILE_NAME);
    return QDir::toNativeSeparators(QDir(dir).filePath(QString::fromLatin1(CONFIG_FILE_NAME)));
}

int run_startup(const QStringList& args, Prompter& prompter, const StartupSteps& steps)
{
    if (wants_self_check(args) && steps.self_check)
        return steps.self_check();

    if (steps.consent_gate && !steps.consent_gate()) {
        logging::info(lcMain(), QStringLiteral("使用許諾契約に同意されなかったため起動を中止します"));
        return 0;
    }

    logging::info(lcMain(), QStringLiteral("Quorin Inbox 起動中..."));
    const QString msgPath = resolve_config_path_for_msg();
    const std::shared_ptr<InboxConfig> cfg = load_configuration(prompter, msgPath);
    if (!cfg)
        return 1;

    attach_daily_log(*cfg);
    logging::info(lcMain(), QStringLiteral("config 読込完了: data_root=%1, db=%2, dnd=%3")
                                .arg(cfg->resolved_data_root(), db::describe_target(*cfg),
                                     safe_check(steps.dnd_available)));
    // The .msg reader and the workbook writer are modules: asking whether they load loads them,
    // so it is asked on a worker thread once the first window is up, and logged when answered.
    const auto probe = [msg = steps.msg_available, excel = steps.excel_available] {
        logging::info(lcMain(), QStringLiteral("任意機能: mail_msg=%1, excel=%2").arg(safe_check(msg), safe_check(excel)));
    };
    if (steps.after_first_paint)
        steps.after_first_paint([probe] { QThreadPool::globalInstance()->start(probe); });
    else
        probe();

    try {
        // The schema's connection then serves the first screen's read (is there a user yet).
        db::init_db(*cfg, {}, detail::index_build_progress(), true);
    } catch (const std::exception& e) {
        logging::error(lcMain(), QStringLiteral("DB 初期化失敗"), e);
        prompter.error(nullptr, S::ERR_CONFIG_TITLE,
                       S::fill(S::ERR_DB_INIT,
                               {{"path", db::describe_target(*cfg)}, {"detail", QString::fromUtf8(e.what())}}));
        return 1;
    }
    // Once per start: an SQLite file on a network share is opened without WAL, and the user
    // learns what several PCs should use instead.
    if (const QString warning = db::network_share_warning(*cfg); !warning.isEmpty())
        prompter.warning(nullptr, S::WARN_TITLE, warning);

    if (steps.run_main_window)
        steps.run_main_window(cfg);
    logging::info(lcMain(), QStringLiteral("Quorin Inbox 終了"));
    return 0;
}

std::function<void(qint64, qint64)> detail::index_build_progress(int delay_ms)
{
    struct State
    {
        QElapsedTimer timer;
        std::unique_ptr<QProgressDialog> dialog;
    };
    auto state = std::make_shared<State>();
    return [state, delay_ms](qint64 done, qint64 total) {
        if (!state->timer.isValid())
            state->timer.start();
        if (!state->dialog && state->timer.elapsed() >= delay_ms && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            state->dialog = std::make_unique<QProgressDialog>();
            state->dialog->setObjectName(QStringLiteral("indexProgressDialog"));
            state->dialog->setWindowTitle(S::APP_NAME);
            state->dialog->setLabelText(S::SEARCH_INDEX_BUILDING);
            // The build runs in one transaction and cannot stop half-way.
            state->dialog->setCancelButton(nullptr);
            state->dialog->setWindowModality(Qt::ApplicationModal);
            state->dialog->setMinimumDuration(0);
            state->dialog->setMinimumWidth(360);
            state->dialog->show();
        }
        if (!state->dialog)
            return;
        // Progress in per mille keeps any count inside the dialog's int range.
        state->dialog->setMaximum(1000);
        state->dialog->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 1000);
        QCoreApplication::processEvents();
    };
}

} // namespace tessary::ui
