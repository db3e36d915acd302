/*
 * Decides once per process whether drag and drop is on (from an environment variable, or forced by
 * tests). It attaches an event filter that turns a widget's drag events into callbacks, always as
 * a copy. Dropped local file URLs are joined into a list text, with blanks separating items,
 * braces wrapping blank-holding items and backslashes escaping special characters. split_drop_data
 * parses that text back with split_list and falls back to the intake parser when the text is
 * malformed.
 */
#include "tessary/ui/widgets/dnd_support.h"

#include "tessary/intake/dnd_utils.h"
#include "tessary/core/logging.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace tessary::ui {

namespace {

Q_LOGGING_CATEGORY(lcDnd, "tessary.ui.dnd_support")

std::optional<bool>& fixed_answer()
{
    // Empty until the first is_dnd_available call or a test override, and after that shared by
    // every caller.
    static std::optional<bool> answer;
    return answer;
}

bool probe()
{
    const QByteArray flag = qgetenv("TESSARY_DISABLE_DND");
    // Unset, empty or "0" leaves drag and drop on; any other value turns it off.
    if (!flag.isEmpty() && flag != "0") {
        logging::info(lcDnd(), QStringLiteral("ドラッグ＆ドロップは利用できません（TESSARY_DISABLE_DND=%1）。D&D は無効です。")
                                   .arg(QString::fromLocal8Bit(flag)));
        return false;
    }
    return true;
}

/// Forwards Qt's drag events of one widget to the drop-target callbacks.
class DropFilter : public QObject
{
public:
    // Parented to the target, so the filter is deleted together with the widget.
    DropFilter(QWidget* target, std::function<void(const QString&)> onDrop, std::function<void()> onEnter,
               std::function<void()> onLeave)
        : QObject(target), m_onDrop(std::move(onDrop)), m_onEnter(std::move(onEnter)), m_onLeave(std::move(onLeave))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            // A drag carrying neither URLs nor text is not accepted here, so the widget handles it
            // as usual.
            if (!e->mimeData()->hasUrls() && !e->mimeData()->hasText())
                return false;
            e->setDropAction(Qt::CopyAction);
            e->accept();
            if (m_onEnter)
                m_onEnter();
            return true;
        }
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            e->setDropAction(Qt::CopyAction);
            e->accept();
            return true;
        }
        case QEvent::DragLeave:
            if (m_onLeave)
                m_onLeave();
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            e->setDropAction(Qt::CopyAction);
            e->accept();
            // on_drop cannot be empty here, because register_drop_target refuses empty callbacks.
            m_onDrop(data_text(e->mimeData()));
            return true;
        }
        default:
            return false;
        }
    }

private:
    static QString data_text(const QMimeData* mime)
    {
        // URLs win over text. Non-local URLs are skipped, so a drop of only remote URLs yields an
        // empty string.
        if (mime->hasUrls()) {
            QStringList paths;
            for (const QUrl& url : mime->urls())
                if (url.isLocalFile())
                    paths << url.toLocalFile();
            return join_drop_data(paths);
        }
        return mime->hasText() ? mime->text() : QString();
    }

    std::function<void(const QString&)> m_onDrop;
    std::function<void()> m_onEnter;
    std::function<void()> m_onLeave;
};

bool is_blank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

} // namespace

bool is_dnd_available()
{
    // probe runs on the first call only; later calls reuse the stored answer.
    if (!fixed_answer())
        fixed_answer() = probe();
    return *fixed_answer();
}

void set_dnd_available_for_tests(bool available)
{
    fixed_answer() = available;
}

bool register_drop_target(QWidget* widget, std::function<void(const QString&)> on_drop,
                          std::function<void()> on_enter, std::function<void()> on_leave)
{
    if (!is_dnd_available())
        return false;
    // The availability check runs first, so with drag and drop off a null widget returns false
    // without logging.
    if (!widget || !on_drop) {
        logging::error(lcDnd(), QStringLiteral("drop_target_register 失敗 widget=%1")
                                    .arg(widget ? widget->objectName() : QStringLiteral("None")));
        return false;
    }
    widget->setAcceptDrops(true);
    widget->installEventFilter(new DropFilter(widget, std::move(on_drop), std::move(on_enter), std::move(on_leave)));
    return true;
}

QString join_drop_data(const QStringList& paths)
{
    QStringList items;
    for (const QString& p : paths) {
        const bool special = p.contains(QLatin1Char('{')) || p.contains(QLatin1Char('}')) || p.contains(QLatin1Char('\\'));
        if (special) {
            QString escaped;
            for (QChar c : p) {
                if (c == QLatin1Char('{') || c == QLatin1Char('}') || c == QLatin1Char('\\') || is_blank(c))
                    escaped += QLatin1Char('\\');
                escaped += c;
            }
            items << escaped;
        } else if (p.isEmpty() || std::any_of(p.begin(), p.end(), is_blank)) {
            items << QLatin1Char('{') + p + QLatin1Char('}');
        } else {
            items << p;
        }
    }
    return items.join(QLatin1Char(' '));
}

bool split_list(const QString& data, QStringList* items)
{
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = data.size();
    while (i < n) {
        while (i < n && is_blank(data.at(i)))
            ++i;
        if (i >= n)
            break;
        QString item;
        if (data.at(i) == QLatin1Char('{')) {
            int depth = 1;
            ++i;
            while (i < n && depth > 0) {
                const QChar c = data.at(i);
                // Inside braces, a backslash and the character after it are both kept as they are,
                // so an escaped brace does not change the depth.
                if (c == QLatin1Char('\\') && i + 1 < n) {
                    item += c;
                    item += data.at(i + 1);
                    i += 2;
                    continue;
                }
                // Nested braces raise the depth, and they are kept in the item; only the outermost
                // closing brace ends it.
                if (c == QLatin1Char('{'))
                    ++depth;
                else if (c == QLatin1Char('}') && --depth == 0)
                    break;
                item += c;
                ++i;
            }
            if (depth != 0)
                return false; // unbalanced
            // This step skips the closing brace that ended the item.
            ++i;
            if (i < n && !is_blank(data.at(i)))
                return false; // a braced item must end at a blank
        } else {
            while (i < n && !is_blank(data.at(i))) {
                const QChar c = data.at(i);
                if (c == QLatin1Char('\\') && i + 1 < n) {
                    item += data.at(i + 1);
                    i += 2;
                    continue;
                }
                // An unescaped brace inside an unbraced item makes the whole text malformed.
                if (c == QLatin1Char('{') || c == QLatin1Char('}'))
                    return false;
                item += c;
                ++i;
            }
        }
        out << item;
    }
    *items = out;
    return true;
}

QStringList split_drop_data(QWidget*, const QString& data)
{
    QStringList items;
    if (split_list(data, &items))
        return items;
    // Text that is not a well-formed list is handed to the intake parser instead.
    return parse_drop_data(data);
}

} // namespace tessary::ui
