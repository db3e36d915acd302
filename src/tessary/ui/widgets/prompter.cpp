/*
 * Implements Prompter with Qt's modal dialogs. Info, warning and error share one plain-text
 * message box that differs only by icon. The yes/no question takes its default button from
 * DefaultAnswer. Choosing files and opening paths are handed to QFileDialog and to the platform
 * opener. install_qt_japanese_translation looks for Qt's Japanese qtbase catalogue in two folders
 * and installs the first one that loads.
 */
#include "tessary/ui/widgets/prompter.h"

#include "tessary/platform/platform.h"

#include <QApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

namespace tessary::ui {

namespace {
void show_box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Messages quote names, subjects and file names as they came: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    // exec blocks until the user closes the box, which lives on the stack only for this call.
    box.exec();
}
} // namespace

void QtPrompter::info(QWidget* parent, const QString& title, const QString& text)
{
    show_box(QMessageBox::Information, parent, title, text);
}

void QtPrompter::warning(QWidget* parent, const QString& title, const QString& text)
{
    show_box(QMessageBox::Warning, parent, title, text);
}

void QtPrompter::error(QWidget* parent, const QString& title, const QString& text)
{
    show_box(QMessageBox::Critical, parent, title, text);
}

bool QtPrompter::ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                            DefaultAnswer default_answer)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // Enter presses the default button, so DefaultAnswer::No makes a hasty Enter decline.
    box.setDefaultButton(default_answer == DefaultAnswer::No ? QMessageBox::No : QMessageBox::Yes);
    // Any result other than Yes, however the box was closed, counts as no.
    return box.exec() == QMessageBox::Yes;
}

QStringList QtPrompter::open_files(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, title, dir, filter);
}

bool QtPrompter::open_path(const QString& path)
{
    return platform::open_with_system(path);
}

void install_qt_japanese_translation()
{
    // Parented to qApp, so an installed translator lives as long as the application. One that
    // loads nowhere is deleted below.
    auto* translator = new QTranslator(qApp);
    // Qt's own folder, else "translations" beside the program, where windeployqt puts them.
    for (const QString& dir : {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                               QString(QCoreApplication::applicationDirPath() + QStringLiteral("/translations"))}) {
        // The folders are tried in order; the first one holding a Japanese qtbase catalogue wins,
        // and the loop stops there.
        if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
    }
    delete translator;
}

} // namespace tessary::ui
