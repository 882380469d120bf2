/*
 * Command-line firmware loader. It checks the arguments, sets up a Bootloader, connects the
 * loader's messages and progress to a FlashConsole and runs one load, which returns when it has
 * ended. Ctrl+C and SIGTERM reach the loader through a socket pair watched by the event loop,
 * which turns them into cancel(). The loader's result picks the final message, an optional
 * transfer summary and an exit status of 0, 1 or 3. Argument errors exit with 2 before any port is
 * opened.
 */
#include "bootloader.h"
#include "flashconsole.h"
#include "toolcli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Cancelled has no ToolCli counterpart; 2 stays reserved for usage errors.
enum ExitCode { Written = ToolCli::Success, Failed = ToolCli::Failure, Cancelled = 3 };

// The handler writes to end 0 and the notifier reads end 1; both stay -1 if socketpair() fails.
int interruptPipe[2] = { -1, -1 };

// Only async-signal-safe work here: the loader is told from the event loop,
// which it runs while it waits.
void onInterrupt(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(interruptPipe[0], &byte, 1);
}

// If the socket pair cannot be made, no handler is installed and the signals keep their default
// action of ending the process.
void watchInterrupts(Bootloader *loader)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, interruptPipe) < 0)
        return;
    // Parented to the loader, so it is deleted with it.
    auto *notifier = new QSocketNotifier(interruptPipe[1], QSocketNotifier::Read, loader);
    QObject::connect(notifier, &QSocketNotifier::activated, loader, [loader] {
        char byte;
        // The byte is drained so that the read notifier does not fire again for the same signal.
        [[maybe_unused]] const ssize_t read = ::read(interruptPipe[1], &byte, 1);
        loader->cancel();
    });
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that the signal interrupts resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// "Summary: 4000 bytes in 32 blocks, 1 block repeated, 2.41 s", or for a load
// that did not finish what reached the module.
QString summary(const Bootloader::Transfer &transfer, qint64 elapsedMs)
{
    // Picks the singular or plural by count, e.g. "1 block" but "2 blocks".
    const auto plural = [](int count, const char *one, const char *many) {
        return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
    };
    const QString repeated = plural(transfer.blocksRepeated, "block", "blocks") + QStringLiteral(" repeated");
    // Milliseconds shown with two decimals: 2410 gives "2.41 s".
    const QString time = QStringLiteral("%1 s").arg(double(elapsedMs) / 1000.0, 0, 'f', 2);
    if (transfer.blocksWritten == transfer.blocks)
        return QStringLiteral("Summary: %1 bytes in %2, %3, %4")
                .arg(transfer.imageBytes).arg(plural(transfer.blocks, "block", "blocks"), repeated, time);
    // Capped at the image size because the last block may carry fewer than BlockSize bytes of the
    // image.
    const qint64 written = qMin<qint64>(qint64(transfer.blocksWritten) * Bootloader::BlockSize, transfer.imageBytes);
    return QStringLiteral("Summary: %1 of %2 bytes written (%3 of %4 blocks), %5, %6")
            .arg(written).arg(transfer.imageBytes).arg(transfer.blocksWritten).arg(transfer.blocks)
            .arg(repeated, time);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zk-flash"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_STRING));

    // The terminal is for the loader's own messages; the library's debug
    // output stays available through QT_LOGGING_RULES.
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("zk.*.debug=false"));

    // A closed standard output (zk-flash | head) must not end a load halfway:
    // the module would be left erased. Writes then fail quietly instead.
    std::signal(SIGPIPE, SIG_IGN);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Loads a firmware image into a module of the control unit over the RS485 bus.\n"
            "Exit codes: 0 the image was written and the application started, 1 the load "
            "failed, 2 bad arguments, 3 cancelled (Ctrl+C).\n"
            "The transceiver is switched through GPIO 24 in /dev/gpiomem. Without it (a PC, "
            "zk-sim --pty) point ZK_GPIO_DEVICE at a register file of 4096 bytes and set "
            "ZK_GPIO_OFFSET=0, e.g. truncate -s 4096 /tmp/gpio; "
            "ZK_GPIO_DEVICE=/tmp/gpio ZK_GPIO_OFFSET=0 zk-flash /dev/pts/3 firmware.bin"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("port"),
                                 QStringLiteral("Serial port of the bus, e.g. ttyS0 or /dev/ttyS0."));
    parser.addPositionalArgument(QStringLiteral("image"), QStringLiteral("Firmware image file (*.bin)."));
    const QCommandLineOption waitOption(
            QStringLiteral("wait-for-device"),
            QStringLiteral("Do not command the modules into their loader; repeat the handshake "
                           "until a device in loader mode is connected."));
    const QCommandLineOption deadlineOption(
            QStringLiteral("deadline"),
            QStringLiteral("With --wait-for-device: give up after this many milliseconds."),
            QStringLiteral("ms"));
    parser.addOptions({ waitOption, deadlineOption });
    const QString tool = QCoreApplication::applicationName();
    // parse(), not process(): process() ends with 1 on a bad option, the code
    // of a failed load.
    if (!parser.parse(QCoreApplication::arguments()))
        return ToolCli::usageError(tool, ToolCli::parseError(parser));
    // Help and version are answered here and return 0 directly, instead of going through
    // showHelp() or showVersion().
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("zk-flash %s\n", PROJECT_VERSION_STRING);
        return 0;
    }

    const QStringList arguments = parser.positionalArguments();
    // Exactly a port and an image; fewer or more arguments are a usage error.
    if (arguments.size() != 2)
        return ToolCli::usageError(tool, QStringLiteral("expected a port and an image file"));
    int deadline = Bootloader::Unlimited;
    if (parser.isSet(deadlineOption)) {
        bool ok = false;
        // Base 10 only; a negative value is refused, zero passes.
        deadline = parser.value(deadlineOption).toInt(&ok, 10);
        if (!ok || deadline < 0)
            return ToolCli::usageError(tool, QStringLiteral("--deadline needs a number of milliseconds"));
        // Checked after the number, so a bad value is reported before a missing --wait-for-device.
        if (!parser.isSet(waitOption))
            return ToolCli::usageError(tool, QStringLiteral("--deadline applies to --wait-for-device only"));
    }

    Bootloader loader;
    loader.setPortName(arguments.at(0));
    loader.setWaitForDevice(parser.isSet(waitOption));
    // Unlimited unless --deadline was given.
    loader.setDeviceDeadline(deadline);

    FlashConsole console;
    QObject::connect(&loader, &Bootloader::infoLoader, &console, &FlashConsole::showInfo);
    QObject::connect(&loader, &Bootloader::errorLoader, &console, &FlashConsole::showError);
    QObject::connect(&loader, &Bootloader::loaderProgressChanged, &console,
                     &FlashConsole::showProgress);
    // Installed after the connections and before the load starts.
    watchInterrupts(&loader);

    QElapsedTimer clock;
    clock.start();
    // Returns only when the load has ended; finish() then closes the bar line so that the messages
    // below start on lines of their own.
    loader.loadFirmware(arguments.at(1));
    console.finish();
    // Measured after the load, so the time covers everything loadFirmware() did.
    const qint64 elapsedMs = clock.elapsed();
    // Only a load that reached the programming has something to sum up.
    const auto showSummary = [&] {
        if (loader.lastTransfer().blocksSent > 0)
            console.showInfo(summary(loader.lastTransfer(), elapsedMs));
    };

    switch (loader.result()) {
    case Bootloader::Started:
        console.showInfo(QStringLiteral("Firmware written, application started"));
        showSummary();
        return Written;
    case Bootloader::Cancelled:
        // When the loader had already stopped the application, a warning says that the module has
        // none until a complete load.
        if (loader.applicationStopped())
            console.showError(QStringLiteral(
                    "Warning: the module has no application until a firmware load completes"));
        showSummary();
        return Cancelled;
    // Every other result counts as a failed load and exits with 1.
    default:
        console.showError(QStringLiteral("Firmware load failed"));
        showSummary();
        return Failed;
    }
}
