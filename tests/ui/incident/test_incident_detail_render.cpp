// Renders the detail screen and its dialogs offscreen. With TESSARY_SHOTS_DIR set, the pictures
// are saved there as PNG files to be looked at.
#include "ui/incident/incident_detail_fixture.h"

#include "tessary/core/clock.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/ui/incident/body_viewer_dialog.h"
#include "tessary/ui/incident/edit_incident_dialog.h"
#include "tessary/ui/incident/status_change_dialog.h"
#include "tessary/ui/widgets/theme.h"

#include "support/ui_actions.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QPushButton>

using namespace tessary;
using namespace tessary::ui;

namespace {

class IncidentDetailRender : public test::DetailFixture
{
};

TEST_F(IncidentDetailRender, ScreenDialogsAndIntegrityCheck)
{
    // The theme and a CJK-capable font are applied to the whole application so the offscreen
    // pictures render the Japanese text and look the same from run to run.
    theme::apply_to_application(*qApp);
    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("Noto Sans CJK JP"));
    QApplication::setFont(font);
    // The fixed clock pins every timestamp; advance_seconds below spaces the events minutes apart
    // so the timeline order and shown times are stable.
    clock::FixedClock fixed(QDateTime(QDate(2026, 5, 13), QTime(9, 12)));

    const QString actor = QStringLiteral("法務 太郎");
    const qint64 id = make_incident({.title = QStringLiteral("業務委託契約書（株式会社サンプル商事）のレビュー依頼"),
                                     .requester_name = QStringLiteral("営業 一郎"),
                                     .requester_email = QStringLiteral("ichiro@example.co.jp"),
                                     .requester_department = QStringLiteral("営業部"),
                                     .source_type = SourceType::OUTLOOK,
                                     .category = QStringLiteral("契約審査"),
                                     .priority = Priority::HIGH,
                                     .due_date = QStringLiteral("2026-05-08"),
                                     .body_text = QStringLiteral("法務部 御中\n\nお世話になっております。営業部の営業です。\n"
                                                                 "添付の業務委託契約書についてレビューをお願いします。\n"
                                                                 "特に損害賠償条項と再委託の条件をご確認ください。\n\nよろしくお願いいたします。")});
    const char* names[] = {"業務委託契約書_v1.docx", "見積書.pdf", "仕様書.xlsx", "先方修正版.docx", "参考_過去契約.pdf"};
    const QString kinds[] = {FileKind::RECEIVED, FileKind::RECEIVED, FileKind::ADDITIONAL, FileKind::COUNTERPARTY_REVISION,
                             FileKind::REFERENCE};
    std::vector<qint64> fileIds;
    // Five files, one per kind, of 1500×(i+1)² bytes: 1500, 6000, 13500, 24000 and 37500. Each is
    // added 300 seconds after the previous one.
    for (int i = 0; i < 5; ++i) {
        fileIds.push_back(IncidentService::add_file(*m_cfg, id, write_file(QString::fromUtf8(names[i]), QByteArray(1500 * (i + 1) * (i + 1), 'x')),
                                                    kinds[i], actor));
        clock::advance_seconds(300);
    }
    IncidentService::add_note(*m_cfg, id, QStringLiteral("先方担当者に電話で確認。再委託先は国内の子会社のみとのこと。"
                                                         "損害賠償の上限は委託料総額とする案で調整する方針。念のため過去の同種契約も参照した。"),
                              actor);
    clock::advance_seconds(600);
    // A status change, an assignment and a priority update with a reason give the timeline one
    // event of each kind for the picture.
    IncidentService::change_status(*m_cfg, id, IncidentStatus::LEGAL_WORKING, actor, QStringLiteral("レビュー開始"));
    IncidentService::assign_to(*m_cfg, id, QStringLiteral("法務 花子"), actor);
    IncidentService::update_incident_info(*m_cfg, id, {{QStringLiteral("priority"), Priority::URGENT}},
                                          QStringLiteral("期限が前倒しになったため"), actor);
    clock::advance_seconds(600);
    IncidentService::change_status(*m_cfg, id, IncidentStatus::REQUESTER_WAITING, actor);
    // One stored file disappears from the disk.
    QFile::remove(IncidentFileRepo::get(*m_cfg, fileIds[2])->stored_path);

    m_app->resize(1280, 900);
    m_app->show_incident_detail(id);
    // The detail frame is reached through the app's current screen; the dialogs below are built
    // from its loaded incident.
    auto* frame = qobject_cast<IncidentDetailFrame*>(m_app->current_screen());
    ASSERT_NE(frame, nullptr);
    test::render_shot(*m_app, QStringLiteral("detail"));

    auto* edit = new EditIncidentDialog(*m_app, *frame->incident());
    edit->open();
    test::render_shot(*edit, QStringLiteral("dialog_edit"));
    edit->reject();

    // No callbacks are given, so rejecting this dialog only closes it.
    auto* status = new StatusChangeDialog(m_app.get(), {.old_label = QStringLiteral("依頼者確認中"), .new_label = QStringLiteral("完了")});
    status->open();
    test::render_shot(*status, QStringLiteral("dialog_status_change"));
    status->reject();

    auto* body = new BodyViewerDialog(m_app.get(), m_prompter, frame->incident()->body_text, frame->incident()->incident_no);
    body->open();
    test::render_shot(*body, QStringLiteral("dialog_body_viewer"));
    body->reject();

    // The choice dialog is reached through answer_choice, which hands it over once it is shown;
    // rejecting it afterwards ends the modal wait.
    answer_choice([](ChoiceDialog* d) {
        test::render_shot(*d, QStringLiteral("dialog_choice"));
        d->reject();
    });
    // The scripted prompter answers the file picker, so on_add_file adds this file without a real
    // dialog.
    m_prompter.answer_files({write_file(QStringLiteral("追加資料.pdf"), "pdf")});
    frame->on_add_file();

    // The missing file is put back as it was; another one is changed; then the check.
    {
        QFile back(IncidentFileRepo::get(*m_cfg, fileIds[2])->stored_path);
        ASSERT_TRUE(back.open(QIODevice::WriteOnly));
        // 1500×9 = 13500 'x' bytes, the same size and content as index 2 had when it was added, so
        // the restored file matches its record again.
        back.write(QByteArray(1500 * 9, 'x'));
    }
    {
        QFile f(IncidentFileRepo::get(*m_cfg, fileIds[0])->stored_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        // Appending to the first file changes its size and content while its stored record stays
        // the same.
        f.write("tampered");
    }
    // The check writes a FILES_VERIFIED event, which the last assertion expects to be the newest
    // one in the timeline.
    frame->on_verify_files();
    test::render_shot(*m_app, QStringLiteral("detail_after_verify"));
    EXPECT_EQ(IncidentTimelineRepo::list_events(*m_cfg, id).front().event_type, TimelineEvent::FILES_VERIFIED);
}

} // namespace
