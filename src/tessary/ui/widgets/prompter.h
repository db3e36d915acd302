#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace tessary::ui {

/// Everything modal that a test cannot drive: message boxes, file dialogs and the system
/// opener. Screens receive one; tests pass a scripted implementation.
class Prompter
{
public:
    virtual ~Prompter() = default;

    /// The answer that Enter (the default button) gives to a yes/no question.
    enum class DefaultAnswer { Yes, No };

    virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    /// Yes/no question; true for yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                            DefaultAnswer default_answer = DefaultAnswer::Yes) = 0;
    /// Multi-file open dialog; empty when cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter) = 0;
    /// Opens a file or folder with the operating system; false when that could not be started.
    virtual bool open_path(const QString& path) = 0;
};

/// The real prompter: QMessageBox with Japanese standard buttons, QFileDialog, the platform opener.
class QtPrompter : public Prompter
{
public:
    void info(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                    DefaultAnswer default_answer = DefaultAnswer::Yes) override;
    QStringList open_files(QWidget* parent, const QString& title, const QString& dir,
                           const QString& filter) override;
    bool open_path(const QString& path) override;
};

/// Loads Qt's own Japanese translation so standard buttons read はい / いいえ / キャンセル.
void install_qt_japanese_translation();

} // namespace tessary::ui
