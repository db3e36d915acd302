// The peer of compare_startup.sh: the smallest Qt Widgets program that shows a window, built
// with the same compiler, flags and Qt; it ends after its first paint as ours does.
#include "first_paint_probe.h"
#include "bench_args.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Qt's own options are taken by the application object; anything left is not known.
    if (app.arguments().size() > 1)
        tessary::bench::usage_exit("startup_peer");
    tessary::FirstPaintProbe::install_if_asked(app);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("ログイン"), &window));
    window.resize(1280, 780);
    window.show();
    return QApplication::exec();
}
