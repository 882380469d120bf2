// zk-test against zk-sim with one fault at a time: the error share zk-test
// reports must be the share of questions the simulated module really left
// unanswered in time, no better.
#include "simprocess.h"
#include "testaddress.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

class FaultMatrixTest : public QObject
{
    Q_OBJECT
private slots:
    void reportedShare_data();
    void reportedShare();
};

void FaultMatrixTest::reportedShare_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("lowest");  // per cent
    QTest::addColumn<double>("highest"); // per cent
    QTest::addColumn<int>("late");       // late replies zk-test must count, -1: not checked

    // Every question is answered at once.
    QTest::newRow("no fault") << QStringList() << 10 << 0.0 << 0.0 << 0;
    // zk-sim drops a quarter of the requests and never answers them later,
    // so the share is the binomial count of drops: 20 questions at p = 0.25
    // lose 5 on average (sd 1.9); 1 to 10 is within 2.6 sd. The seed makes
    // the draw repeat exactly; the bound keeps the row honest if zk-sim ever
    // draws differently.
    QTest::newRow("--loss 0.25") << QStringList { "--loss", "0.25", "--seed", "3" } << 20 << 5.0
                                 << 50.0 << 0;
    // 200 ms is well inside the 500 ms timeout.
    QTest::newRow("--delay below the timeout") << QStringList { "--delay", "200" } << 5 << 0.0
                                               << 0.0 << 0;
    // Every reply lands 200 ms after the timeout, inside the quiet window: it
    // is counted late and ends the window, and the next question is asked
    // fresh and answered late again. The last reply is never waited for.
    QTest::newRow("--delay above the timeout") << QStringList { "--delay", "700" } << 4 << 100.0
                                               << 100.0 << 3;
    // Replies come in two or three pieces 5 ms apart; the link joins them.
    QTest::newRow("--split") << QStringList { "--split" } << 10 << 0.0 << 0.0 << 0;
    // Each reply follows a copy for address 1, which the driver for address 0
    // ignores.
    QTest::newRow("--misaddress 1") << QStringList { "--misaddress", "1" } << 10 << 0.0 << 0.0 << 0;
    // zk-sim answers the 4th request of a connection, then closes it. When
    // zk-test sees the close together with that reply, the next question
    // reconnects and nothing is lost; when the close arrives a moment later,
    // the next question goes into the closing connection and is lost, and the
    // one after reconnects. Of 9 questions (reconnects before the 5th and the
    // 9th at the earliest), at most one can be lost that way: 0 to 1 of 9.
    QTest::newRow("--drop-after 4") << QStringList { "--drop-after", "4" } << 9 << 0.0
                                    << 100.0 / 9 << 0;
}

void FaultMatrixTest::reportedShare()
{
    QFETCH(QStringList, faults);
    QFETCH(int, count);
    QFETCH(double, lowest);
    QFETCH(double, highest);
    QFETCH(int, late);

    // zk-test always asks port 9876, so the simulator gets an address of its own.
    const QString host = privateLoopbackAddress().toString();
    SimProcess sim;
    QVERIFY2(sim.start(QStringList { "--host", host, "--port", "9876" } + faults),
             qPrintable(sim.startOutput()));

    QProcess test;
    test.start(QStringLiteral(ZK_TEST_PATH),
               { "-t", host, "-n", QString::number(count), "--stats" });
    QVERIFY(test.waitForFinished(60000));
    QCOMPARE(test.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(test.readAllStandardOutput());

    static const QRegularExpression summary(QStringLiteral(
            "Progress: (\\d+)/\\1: errors: ([0-9.]+)%\\r\\nRound trip: [^;]*; late replies: (\\d+); "
            "stray frames: (\\d+)\\r\\n$"));
    const QRegularExpressionMatch match = summary.match(out);
    QVERIFY2(match.hasMatch(), qPrintable(out));
    const double share = match.captured(2).toDouble();
    QVERIFY2(share >= lowest - 0.005 && share <= highest + 0.005,
             qPrintable(QStringLiteral("%1 % not in [%2, %3]").arg(share).arg(lowest).arg(highest)));
    if (late >= 0)
        QCOMPARE(match.captured(3).toInt(), late);
    // zk-sim never answers with another command.
    QCOMPARE(match.captured(4).toInt(), 0);
}

QTEST_GUILESS_MAIN(FaultMatrixTest)
#include "tst_faultmatrix.moc"
