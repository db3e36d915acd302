// Renders the shell's screens offscreen. With TESSARY_SHOTS_DIR set, the pictures are saved
// there as PNG files to be looked at.
#include "support/scripted_prompter.h"
#include "support/ui_actions.h"
#include "support/temp_data_root.h"
#include "tessary/services/auth_service.h"
#include "tessary/ui/shell/app.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/widgets/drop_zone.h"
#include "tessary/ui/widgets/theme.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QVBoxLayout>

using namespace tessary;
using namespace tessary::ui;

namespace {

// Renders the setup, login and home screens and two drop-zone layouts offscreen through
// test::render_shot, the drop zones once with drag-and-drop reported available and once without.
// The empty fixture class only supplies TempDataRoot's temporary data root, whose cfg seeds the
// app's configuration.
class ScreensRender : public test::TempDataRoot
{
};

TEST_F(ScreensRender, SetupLoginHomeAndDropZones)
{
    // The theme is applied to the whole application first so every shot uses the same styling.
    theme::apply_to_application(*qApp);
    set_dnd_available_for_tests(true);
    // Copy-constructs the fixture's cfg, so changing the company name leaves the fixture's
    // configuration untouched.
    auto config = std::make_shared<InboxConfig>(cfg);
    config->company_name = QStringLiteral("株式会社サンプル 法務部");
    test::ScriptedPrompter prompter;
    {
        // The setup shot is taken before any user exists; creating one next lets the login screen
        // be shown.
        InboxApp app(config, prompter);
        test::render_shot(app, QStringLiteral("setup"));
        AuthService::create_user(*config, QStringLiteral("admin"), QStringLiteral("法務 太郎"), UserRole::ADMIN,
                                 QStringLiteral("password123"));
        app.show_login();
        test::render_shot(app, QStringLiteral("login"));
        app.after_login_user(AuthService::list_active_users(*config).first());
        test::render_shot(app, QStringLiteral("home"));
    }
    // The app's scope ended above, so the drop-zone shots use a bare host widget, each layout
    // rendered with drag-and-drop on and then off.
    for (const bool dnd : {true, false}) {
        set_dnd_available_for_tests(dnd);
        QWidget host;
        host.resize(900, 200);
        auto* layout = new QVBoxLayout(&host);
        layout->addWidget(new DropZone(&host, prompter,
                                       {.title = QStringLiteral("メール・資料をここにドロップ"),
                                        .hint = QStringLiteral(".eml / .msg のメールや契約書などの資料をドロップすると新規受付を作成します。")}));
        // A compact zone: 56 px high, with no button.
        layout->addWidget(new DropZone(&host, prompter,
                                       {.hint = QStringLiteral("ここにファイルをドロップして追加"), .height = 56, .show_button = false}));
        test::render_shot(host, dnd ? QStringLiteral("dropzones") : QStringLiteral("dropzones_nodnd"));
    }
    // Restores drag-and-drop as available so later tests in the same process are unaffected.
    set_dnd_available_for_tests(true);
}

} // namespace
