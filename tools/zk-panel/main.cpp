#include "darkpalette.h"
#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStyleFactory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zk-panel"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_STRING));
    // Fusion draws with the palette's colours on every platform.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Control panel for Quarlen's control unit (ZK5)"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption host({QStringLiteral("t"), QStringLiteral("tcpip")},
                                  QStringLiteral("connect to the relay server at this address"),
                                  QStringLiteral("address"));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("relay server port (default 9876)"), QStringLiteral("port"),
                                  QStringLiteral("9876"));
    const QCommandLineOption serial({QStringLiteral("s"), QStringLiteral("serial")},
                                    QStringLiteral("connect through this RS485 serial port"), QStringLiteral("port"));
    const QCommandLineOption period(QStringLiteral("period"), QStringLiteral("poll period in ms (default 1000)"),
                                    QStringLiteral("ms"), QStringLiteral("1000"));
    parser.addOptions({host, port, serial, period});
    parser.process(app);

    MainWindow window;
    window.setPollPeriod(parser.value(period).toInt());
    if (parser.isSet(host))
        window.connectToRelay(parser.value(host), quint16(parser.value(port).toUInt()));
    else if (parser.isSet(serial))
        window.connectToSerial(parser.value(serial));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
