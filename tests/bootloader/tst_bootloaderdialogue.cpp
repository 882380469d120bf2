/*
 * Drives a BootloaderDialogue entirely in memory, with no device or port. Each test builds a
 * dialogue from an image and settings, then loops: it takes the dialogue's command, feeds back a
 * scripted or random answer, and collects the reports the dialogue queued. The Run helper does
 * this loop, recording the bytes sent and turning reports into text lines through describe, so
 * tests can compare command sequences and log lines. Block frames are recognised by their size and
 * collapsed to "P". The tests cover the command table, a full load, single bad answers per step,
 * bounded retries and restarts, and termination under random answers.
 */
#include "bootloaderdialogue.h"

#include <QRandomGenerator>
#include <QTest>

#include <functional>

namespace {

using Dialogue = BootloaderDialogue;
using Step = BootloaderDialogue::Step;

// Builds a deterministic image of \a size bytes, so the frames sent can be compared against slices
// of another call with the same size; for example, byte 1 is 10 and byte 40 is 283 & 0xFF = 27.
QByteArray image(int size)
{
    // Left uninitialized because the loop below writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) & 0xFF);
    return bytes;
}

// The reports in the form the Bootloader's signals would carry them.
QStringList describe(const QList<Dialogue::Report> &reports)
{
    QStringList lines;
    for (const Dialogue::Report &report : reports) {
        // Each kind maps to one line. Progress keeps only its percent, and Restart and Finished
        // carry no text, so tests compare plain strings.
        switch (report.kind) {
        case Dialogue::Report::Info:
            lines.append("info: " + report.text);
            break;
        case Dialogue::Report::Error:
            lines.append("error: " + report.text);
            break;
        case Dialogue::Report::Progress:
            lines.append(QStringLiteral("progress: %1").arg(report.percent));
            break;
        case Dialogue::Report::Restart:
            lines.append(QStringLiteral("restart"));
            break;
        case Dialogue::Report::Finished:
            lines.append(QStringLiteral("finished"));
            break;
        }
    }
    return lines;
}

// Answers every command from a list (then "Ok"), recording what was sent.
struct Run
{
    // Raw command bytes in sending order, with block frames kept in full.
    QList<QByteArray> sent;
    // Reports of the whole run, in the order they were taken.
    QStringList log;
    // Counts the commands answered so far. The 10000 cap ends a dialogue that never finishes
    // instead of hanging the test.
    int commands = 0;

    // The answer to each command is asked of \a answerFor with its kind.
    void play(Dialogue *dialogue, const std::function<QByteArray(const QByteArray &)> &answerFor)
    {
        // Reports queued before any command is sent, such as the opening initialization line, are
        // collected first.
        log += describe(dialogue->takeReports());
        while (!dialogue->finished() && commands++ < 10000) {
            sent.append(dialogue->command().bytes);
            // kinds().last() is the kind of the command just appended, so the callback sees "P"
            // for a block frame rather than its bytes.
            dialogue->answer(answerFor(kinds().last()));
            log += describe(dialogue->takeReports());
        }
    }
    void playList(Dialogue *dialogue, QList<QByteArray> answers)
    {
        // answers is captured by reference and consumed front to back. Once it is empty, every
        // further command gets "Ok", so a short list scripts only the start of a run.
        play(dialogue, [&answers](const QByteArray &) {
            return answers.isEmpty() ? QByteArray("Ok") : answers.takeFirst();
        });
    }
    QList<QByteArray> kinds() const
    {
        QList<QByteArray> kinds;
        // A command of exactly BlockFrameSize bytes is counted as a block frame. Any other command
        // stands for its own kind.
        for (const QByteArray &bytes : sent)
            kinds.append(bytes.size() == Dialogue::BlockFrameSize ? QByteArray("P") : bytes);
        return kinds;
    }
};

} // namespace

// The loader's answer handling, fed in memory: what each answer to each step
// leads to, and that no answer keeps the dialogue going without bound.
class tst_BootloaderDialogue : public QObject
{
    Q_OBJECT

private slots:
    // One row per step gives the bytes, the wait in milliseconds and the answer length that the
    // dialogue asks for. The block row's frame is built from the first 128 bytes of image(),
    // matching the first block of the 300-byte image used below.
    void commandTable_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<int>("answerSize");

        QTest::newRow("handshake") << int(Step::Handshake) << QByteArray("Init") << 2000 << 2;
        QTest::newRow("info") << int(Step::Info) << QByteArray("G") << 2000 << 128;
        QTest::newRow("reset") << int(Step::Reset) << QByteArray("C") << 100 << 2;
        QTest::newRow("delete") << int(Step::Delete) << QByteArray("D") << 5000 << 2;
        QTest::newRow("block") << int(Step::Block) << Dialogue::programBlock(image(128)) << 5000
                               << 2;
        QTest::newRow("start") << int(Step::Start) << QByteArray("S") << 1000 << 2;
    }
    void commandTable()
    {
        QFETCH(int, step);
        QFETCH(QByteArray, bytes);
        QFETCH(int, waitMs);
        QFETCH(int, answerSize);

        // The row's step is given as both first and last step, so the first command is that step's
        // own.
        Dialogue dialogue(image(300), {}, Step(step), Step(step));
        const Dialogue::Command command = dialogue.command();
        QCOMPARE(int(command.step), step);
        QCOMPARE(command.bytes, bytes);
        QCOMPARE(command.waitMs, waitMs);
        QCOMPARE(command.answerSize, answerSize);
    }

    void wholeLoad()
    {
        const QByteArray bytes = image(300);
        Dialogue dialogue(bytes, {});
        Run run;
        // An empty list means every command is answered "Ok".
        run.playList(&dialogue, {});

        // The 300 bytes split into three blocks of 128, 128 and 44, so three "P" frames sit
        // between "D" and "S".
        QCOMPARE(run.kinds(), (QList<QByteArray>{ "Init", "G", "C", "D", "P", "P", "P", "S" }));
        QCOMPARE(run.sent[4], Dialogue::programBlock(bytes.mid(0, 128)));
        QCOMPARE(run.sent[5], Dialogue::programBlock(bytes.mid(128, 128)));
        QCOMPARE(run.sent[6], Dialogue::programBlock(bytes.mid(256)));
        // Progress 42 and 85 match 128 and 256 of 300 bytes written, rounded down.
        QCOMPARE(run.log, (QStringList{ "info: Initialization Bootloader",
                                        "info: Getting bootloader info", "info: Info: Ok",
                                        "info: Reset pointer to the program memory",
                                        "info: Delete Old Program (it may take up to 5 seconds)",
                                        "info: Ok", "info: Start programming device",
                                        "progress: 42", "progress: 85", "progress: 100",
                                        "progress: 100", "info: Start Application" }));
        QCOMPARE(dialogue.result(), Dialogue::Result::Started);
        QVERIFY(dialogue.completed());
        QVERIFY(dialogue.imageWritten());
        QVERIFY(!dialogue.endReported());
    }

    // One answer to one step, the others answered "Ok": what follows.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QStringList>("logged"); // must appear, in this order

        // An empty answer; the rows using it show how each step treats silence.
        const QByteArray noAnswer;
        QTest::newRow("Init silent") << QByteArray("Init") << noAnswer << false
                                     << QStringList{ "error: No any answer from device", "finished" };
        QTest::newRow("Init Er") << QByteArray("Init") << QByteArray("Er") << false
                                 << QStringList{ "error: Wrong answer from Bootloader", "finished" };
        QTest::newRow("Init one byte") << QByteArray("Init") << QByteArray("O") << false
                                       << QStringList{ "error: Wrong answer from Bootloader" };
        // The port takes two bytes; what follows is not part of this answer.
        QTest::newRow("Init overlong") << QByteArray("Init") << QByteArray("OkOk") << true
                                       << QStringList{ "info: Getting bootloader info" };
        // After a silent "G" the load still starts. The expected lines show the error and finished
        // reports, then an info line with empty text.
        QTest::newRow("G silent") << QByteArray("G") << noAnswer << true
                                  << QStringList{ "error: No any answer from device", "finished",
                                                  "info: Info: " };
        // A 300-byte info answer is cut to 128 characters, the answer size the Info command asks
        // for.
        QTest::newRow("G long") << QByteArray("G") << QByteArray(300, 'x') << true
                                << QStringList{ "info: Info: " + QString(128, 'x') };
        // Bytes that are not valid UTF-8 in the info answer do not stop the load; it goes on to
        // the reset step.
        QTest::newRow("G not UTF-8") << QByteArray("G") << QByteArray("\xff\xfe", 2) << true
                                     << QStringList{ "info: Reset pointer to the program memory" };
        QTest::newRow("D silent")
                << QByteArray("D") << noAnswer << true
                << QStringList{ "error: ", "error: Error! No any answer from Bootloader",
                                "finished", "info: Start programming device" };
        QTest::newRow("D Er") << QByteArray("D") << QByteArray("Er") << true
                              << QStringList{ "info: Er", "error: ",
                                              "error: Error! Wrong answer from Bootloaser",
                                              "finished" };
        // A single "Er" to a block is retried, and the packet error line comes before the first
        // progress report.
        QTest::newRow("block Er") << QByteArray("P") << QByteArray("Er") << true
                                  << QStringList{ "info: Packet error, try send packet again",
                                                  "progress: 42" };
        QTest::newRow("block silent")
                << QByteArray("P") << noAnswer << true
                << QStringList{ "error: ", "error: Fatal error. Bootloader will be start again",
                                "info: Restart bootloader", "restart",
                                "info: Reset pointer to the program memory" };
        // A one-byte answer, or "eR" with the wrong letter case, leads to a restart, whereas "Er"
        // leads to a retry.
        QTest::newRow("block one byte") << QByteArray("P") << QByteArray("O") << true
                                        << QStringList{ "restart" };
        QTest::newRow("block eR") << QByteArray("P") << QByteArray("eR") << true
                                  << QStringList{ "restart" };
        QTest::newRow("S silent") << QByteArray("S") << noAnswer << false
                                  << QStringList{ "error: No any answer from Bootloader", "finished" };
        QTest::newRow("S wrong") << QByteArray("S") << QByteArray("Ko") << false
                                 << QStringList{ "error: Wrong answer from Bootloader", "finished" };
    }
    void answers()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, answer);
        QFETCH(bool, started);
        QFETCH(QStringList, logged);

        Dialogue dialogue(image(300), {});
        QStringList log = describe(dialogue.takeReports());
        bool given = false;
        // Only the first command of the row's kind gets the row's answer. Every other command,
        // including later ones of the same kind, gets "Ok". The 100-command cap keeps a looping
        // dialogue from hanging the test.
        for (int commands = 0; !dialogue.finished() && commands < 100; ++commands) {
            QByteArray bytes = dialogue.command().bytes;
            if (bytes.size() == Dialogue::BlockFrameSize)
                bytes = "P";
            const bool now = !given && bytes == kind;
            given = given || now;
            dialogue.answer(now ? answer : QByteArray("Ok"));
            log += describe(dialogue.takeReports());
        }
        // Fails a row whose kind was never reached, which would otherwise pass without testing
        // anything.
        QVERIFY(given);
        QVERIFY(dialogue.finished());
        QCOMPARE(dialogue.result() == Dialogue::Result::Started, started);
        // The expected lines must appear in order as a subsequence of the log. Each search starts
        // just past the previous match, so other lines may come between them.
        qsizetype from = 0;
        for (const QString &line : logged) {
            from = log.indexOf(line, from);
            QVERIFY2(from >= 0, qPrintable(line + " not in order in:\n" + log.join('\n')));
            ++from;
        }
    }

    // With waitForDevice set, an empty, "Er" or "X" answer to the handshake each lead to another
    // "Init" rather than an end. The fourth answer, "Ok", moves on to "G". A 10-byte image needs
    // only one block.
    void waitForDeviceRepeatsHandshake()
    {
        Dialogue::Settings settings;
        settings.waitForDevice = true;
        Dialogue dialogue(image(10), settings);
        Run run;
        run.playList(&dialogue, { "", "Er", "X", "Ok" });
        QCOMPARE(run.kinds().mid(0, 5), (QList<QByteArray>{ "Init", "Init", "Init", "Init", "G" }));
        QCOMPARE(run.log.mid(0, 2), (QStringList{ "info: Initialization Bootloader",
                                                  "info: Please connect device to the ControlUnit" }));
        QCOMPARE(dialogue.result(), Dialogue::Result::Started);
    }

    void blockErrorsBounded_data()
    {
        QTest::addColumn<int>("maxBlockErrors");
        QTest::addColumn<int>("maxRestarts");
        QTest::newRow("defaults") << int(Dialogue::DefaultMaxBlockErrors)
                                  << int(Dialogue::DefaultMaxRestarts);
        QTest::newRow("first Er fatal, no restart") << 1 << 0;
        QTest::newRow("three each, two restarts") << 3 << 2;
    }
    // With every block refused, each attempt sends the first block maxBlockErrors times. With 3
    // and 2 that is 3 × 3 = 9 frames, 6 packet error lines (every refusal but the last of each
    // attempt), two restarts, and a final line counting 3 attempts. The refused block is always
    // block 1 of 3.
    void blockErrorsBounded()
    {
        QFETCH(int, maxBlockErrors);
        QFETCH(int, maxRestarts);

        Dialogue::Settings settings;
        settings.maxBlockErrors = maxBlockErrors;
        settings.maxRestarts = maxRestarts;
        Dialogue dialogue(image(300), settings);
        Run run;
        // Every block refused, every other command answered.
        run.play(&dialogue, [](const QByteArray &kind) {
            return kind == "P" ? QByteArray("Er") : QByteArray("Ok");
        });

        QVERIFY(dialogue.finished());
        QCOMPARE(dialogue.result(), Dialogue::Result::Failed);
        QCOMPARE(dialogue.restarts(), maxRestarts);
        QCOMPARE(run.kinds().count("P"), (maxRestarts + 1) * maxBlockErrors);
        QCOMPARE(run.log.count("restart"), maxRestarts);
        QCOMPARE(run.log.count("info: Packet error, try send packet again"),
                 (maxRestarts + 1) * (maxBlockErrors - 1));
        QCOMPARE(run.log.count(QStringLiteral("error: Block 1 of 3 refused %1 times").arg(maxBlockErrors)),
                 maxRestarts + 1);
        QCOMPARE(run.log.last(), QStringLiteral("error: Programming failed %1 times, giving up")
                                         .arg(maxRestarts + 1));
        QVERIFY(!run.kinds().contains("S"));
    }

    // With a bound of two, the refusal count starts over for each block, so one "Er" per block
    // never reaches the bound. The answers run Init, G, C, D, then "Er" and "Ok" for each of the
    // three blocks, hence six frames.
    void blockErrorsResetPerBlock()
    {
        Dialogue::Settings settings;
        settings.maxBlockErrors = 2;
        settings.maxRestarts = 0;
        Dialogue dialogue(image(300), settings);
        Run run;
        // One "Er" to each block stays below the bound of two.
        run.playList(&dialogue, { "Ok", "info", "Ok", "Ok", "Er", "Ok", "Er", "Ok", "Er", "Ok" });
        QCOMPARE(dialogue.result(), Dialogue::Result::Started);
        QCOMPARE(run.kinds().count("P"), 6);
    }

    // Four reset requests each get a wrong answer (empty, "Er", one byte, swapped letters). After
    // the fourth the load fails, and no Delete is ever sent.
    void resetBounded()
    {
        Dialogue::Settings settings;
        settings.maxResetRequests = 4;
        Dialogue dialogue(image(10), settings);
        Run run;
        run.playList(&dialogue, { "Ok", "info", "", "Er", "O", "kO" });
        QCOMPARE(run.kinds(), (QList<QByteArray>{ "Init", "G", "C", "C", "C", "C" }));
        QCOMPARE(run.log.last(), QStringLiteral("error: Bootloader did not confirm the reset of "
                                                "the program memory pointer after 4 requests"));
        QCOMPARE(dialogue.result(), Dialogue::Result::Failed);
    }

    // Each dialogue here spans a single step, because the step is given as both first and last.
    void singleSteps()
    {
        // What the Bootloader's step functions run alone.
        Dialogue handshake(QByteArray(), {}, Step::Handshake, Step::Handshake);
        handshake.answer("Ok");
        QVERIFY(handshake.finished());
        QVERIFY(handshake.completed());

        Dialogue info(QByteArray(), {}, Step::Info, Step::Info);
        info.answer("loader 3");
        QVERIFY(info.completed());
        QCOMPARE(info.loaderInfo(), QStringLiteral("loader 3"));
        QCOMPARE(describe(info.takeReports()), QStringList{ "info: Getting bootloader info" });

        // 200 bytes make two blocks, so after "Ok" to the first the second is still pending. A
        // wrong answer to it reports a restart, and the dialogue ends without completing.
        Dialogue program(image(200), {}, Step::Block, Step::Block);
        program.answer("Ok");
        QVERIFY(!program.finished());
        program.answer("XY");
        QVERIFY(program.finished());
        QVERIFY(!program.completed());
        QVERIFY(describe(program.takeReports()).contains("restart"));

        Dialogue finished(QByteArray(), {}, Step::Start, Step::Start);
        finished.answer("Ok");
        // Once finished, command() returns step Done with no bytes, and further answers leave the
        // result unchanged.
        const Dialogue::Command none = finished.command();
        QCOMPARE(none.step, Step::Done);
        QVERIFY(none.bytes.isEmpty());
        finished.answer("Ok"); // ignored
        QCOMPARE(finished.result(), Dialogue::Result::Started);
    }

    // Answers of random length and content: the dialogue always ends within
    // the bound its settings give, and its reports stay sane.
    void randomAnswersEnd()
    {
        // '\0' is included so that answers may contain NUL bytes.
        const char alphabet[] = { 'O', 'k', 'E', 'r', 'X', '\0' };
        Dialogue::Settings settings;
        settings.maxResetRequests = 3;
        settings.maxBlockErrors = 3;
        settings.maxRestarts = 2;
        const int blocks = 3;
        // Init and G are counted once. Then, for each of the maxRestarts + 1 attempts, the formula
        // counts every reset request, the Delete, and maxBlockErrors sends for each of the three
        // blocks, plus one Start at the end: 2 + 3 × (3 + 1 + 9) + 1 = 42.
        const int bound = 2 + (settings.maxRestarts + 1)
                        * (settings.maxResetRequests + 1 + blocks * settings.maxBlockErrors) + 1;
        // The seed is fixed, so a failing round can be reproduced.
        QRandomGenerator random(12);
        for (int round = 0; round < 2000; ++round) {
            Dialogue dialogue(image(300), settings);
            int commands = 0;
            int lastPercent = 0;
            int restarts = 0;
            while (!dialogue.finished()) {
                QVERIFY(++commands <= bound);
                const Dialogue::Command command = dialogue.command();
                QVERIFY(!command.bytes.isEmpty());
                // Answer lengths run from 0 to 4, with each byte drawn from the six-character
                // alphabet.
                QByteArray answer(int(random.bounded(5)), Qt::Uninitialized);
                for (char &byte : answer)
                    byte = alphabet[random.bounded(int(sizeof alphabet))];
                dialogue.answer(answer);
                for (const Dialogue::Report &report : dialogue.takeReports()) {
                    if (report.kind == Dialogue::Report::Restart) {
                        ++restarts;
                        // Progress may fall back only after a restart, so the floor drops to zero
                        // with each restart.
                        lastPercent = 0;
                    } else if (report.kind == Dialogue::Report::Progress) {
                        QVERIFY(report.percent >= lastPercent && report.percent <= 100);
                        lastPercent = report.percent;
                    }
                }
            }
            QVERIFY(restarts <= settings.maxRestarts);
            // The result must be Started exactly when the dialogue reports completion.
            QCOMPARE(dialogue.result() == Dialogue::Result::Started, dialogue.completed());
        }
    }
};

// Runs the tests without creating an application object. The dialogue is driven by direct calls
// and needs no event loop.
QTEST_APPLESS_MAIN(tst_BootloaderDialogue)
#include "tst_bootloaderdialogue.moc"
