/*
 * Test base that builds a signed-in main window over a temporary data root. SetUp turns drag and
 * drop on, sets one application font, copies the base's config into a shared InboxConfig and adds
 * one admin user. open_app then builds the window from the default screen factories, by default
 * replacing the detail factory so that opening an incident only appends its id to m_opened. home,
 * dialog, drop_on_home and shot all reach m_app, so a test calls open_app before them; create
 * writes incidents through the service and can be called before or after.
 */
#pragma once

// A signed-in main window over a temporary data root, with the real home screen and new
// incident dialog; opening an incident is recorded instead of shown.
#include "support/scripted_prompter.h"
#include "support/temp_data_root.h"
#include "tessary/services/auth_service.h"
#include "tessary/services/incident_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/widgets/drop_zone.h"
#include "tessary/ui/home/home_frame.h"
#include "tessary/ui/home/new_incident_dialog.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPixmap>
#include <QUrl>

#include <memory>

namespace tessary::test {

class InboxFixture : public TempDataRoot
{
protected:
    void SetUp() override
    {
        TempDataRoot::SetUp();
        // Set before open_app builds any widget, so every window the test makes is built with drag
        // and drop marked available.
        ui::set_dnd_available_for_tests(true);
        // One font for every window the test builds, so screenshots and text widths come out the
        // same on each machine.
        QFont font(QStringLiteral("Noto Sans CJK JP"));
        QApplication::setFont(font);
        // A shared copy of the base's cfg. Tests change fields of m_cfg, such as categories or
        // files_root, and the window and services see the change through the same pointer.
        m_cfg = std::make_shared<InboxConfig>(cfg);
        // The only user made here, so it is the first active user that open_app signs in.
        AuthService::create_user(*m_cfg, QStringLiteral("admin"), QStringLiteral("法務 太郎"), UserRole::ADMIN,
                                 QStringLiteral("password123"));
    }
    void TearDown() override
    {
        // The window is destroyed and pending events run while the data root it uses still exists;
        // only then does the base remove the root.
        m_app.reset();
        QApplication::processEvents();
        TempDataRoot::TearDown();
    }

    /// record_detail false keeps the program's own way of opening an incident.
    ui::InboxApp& open_app(bool record_detail = true)
    {
        ui::ScreenFactories f = ui::default_screen_factories();
        if (record_detail)
            f.detail = [this](QWidget*, ui::InboxApp&, qint64 id) -> QWidget* {
                m_opened << id;
                return nullptr;
            };
        m_app = std::make_unique<ui::InboxApp>(m_cfg, m_prompter, std::move(f));
        m_app->resize(1280, 780);
        // first() needs at least one active user, which the admin from SetUp provides.
        m_app->after_login_user(AuthService::list_active_users(*m_cfg).first());
        m_app->show();
        // Lets the first layout and list load finish before the test inspects any widget.
        QApplication::processEvents();
        return *m_app;
    }

    ui::InboxHomeFrame* home() const
    {
        // nullptr when no "home" screen exists or it is not an InboxHomeFrame.
        return qobject_cast<ui::InboxHomeFrame*>(m_app->screen(QStringLiteral("home")));
    }

    /// The open new incident dialog, or nullptr.
    ui::NewIncidentDialog* dialog() const
    {
        // Only a visible dialog counts, so a closed one that still exists as a child is not
        // returned.
        for (auto* d : m_app->findChildren<ui::NewIncidentDialog*>())
            if (d->isVisible())
                return d;
        return nullptr;
    }

    /// Drops files on the home screen's drop zone as a file manager does.
    void drop_on_home(const QStringList& paths)
    {
        auto* zone = home()->findChild<ui::DropZone*>(QStringLiteral("homeDropZone"));
        ASSERT_NE(zone, nullptr);
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        const QPointF pos(10, 10);
        // The enter event goes first, as a real drag delivers it, so the zone can accept the drag
        // before it gets the drop.
        QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone->inner(), &enter);
        QDropEvent drop(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone->inner(), &drop);
        // Runs whatever the drop queued, such as opening the new incident dialog, before the
        // caller checks.
        QApplication::processEvents();
    }

    // Writes through the service, so the fixed clock in effect decides the received time; due is
    // stored as given and need not be a date.
    qint64 create(const QString& title, std::optional<QString> due = std::nullopt)
    {
        ManualIncident r;
        r.title = title;
        r.actor = QStringLiteral("法務 太郎");
        r.requester_name = QStringLiteral("営業 花子");
        r.due_date = due;
        return IncidentService::create_manual_incident(*m_cfg, r);
    }

    /// Saves a picture of a widget when TESSARY_SHOTS_DIR is set.
    static void shot(QWidget* w, const QString& name)
    {
        QApplication::processEvents();
        const QPixmap pixmap = w->grab();
        // Checked on every run, even when no folder is set and nothing is saved.
        EXPECT_FALSE(pixmap.isNull());
        const QString dir = qEnvironmentVariable("TESSARY_SHOTS_DIR");
        if (!dir.isEmpty())
            pixmap.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    std::shared_ptr<InboxConfig> m_cfg;
    ScriptedPrompter m_prompter;
    std::unique_ptr<ui::InboxApp> m_app;
    // Ids passed to the recording detail factory, in call order; stays empty when open_app(false)
    // keeps the real factory.
    QList<qint64> m_opened;
};

} // namespace tessary::test
