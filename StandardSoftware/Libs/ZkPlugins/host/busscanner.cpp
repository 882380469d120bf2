#include "busscanner.h"

#include "callbacktable.h"
#include "commondriver.h"
#include "zkiointerface.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <array>

Q_LOGGING_CATEGORY(lcScan, "zk.host.scan", QtWarningMsg)

namespace {

// The tries of one question: how many went out, how many got no answer.
struct Tries
{
    int asked = 0;
    int unanswered = 0;
};

// Asks one identity question. Any frame from the module's address ends a
// driver's wait, a late reply to the previous question included, so only the
// property's own reply (flagged by its received callback) counts as the
// answer.
template<typename T, typename Alive>
bool ask(DriverPropertyReadOnly<T> *property, bool &arrived, int attempts, const Alive &alive, T *value,
         Tries *tries)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        arrived = false;
        bool ok = false;
        ++tries->asked;
        property->getValueSync(&ok, 1);
        if (!alive())
            return false;
        if (ok && arrived) {
            *value = property->currentValue();
            return true;
        }
        ++tries->unanswered;
    }
    return false;
}

} // namespace

BusScanner::BusScanner(zkIOInterface *link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
}

BusScanner::~BusScanner() = default;

void BusScanner::setRange(quint8 first, quint8 last)
{
    m_first = first;
    m_last = last;
}

void BusScanner::cancel()
{
    if (m_running)
        m_cancelRequested = true;
}

int BusScanner::scan()
{
    if (m_running || !m_link || m_first > m_last)
        return -1;

    // The settings of this run; a receiver may change the members meanwhile.
    const int first = m_first;
    const int last = m_last;
    const int total = last - first + 1;
    const int scanTimeout = m_scanTimeout;
    const int identityTimeout = m_identityTimeout;
    const int probeTries = m_probeTries;
    const int identityTries = m_identityTries;
    QPointer<zkIOInterface> link = m_link;
    QPointer<BusScanner> self(this);

    m_running = true;
    m_cancelRequested = false;
    m_modules.clear();
    m_statistics = Statistics();

    const auto finish = [this](Result result) {
        m_running = false;
        m_result = result;
        const int found = int(m_modules.size());
        qCDebug(lcScan) << "scan finished:" << found << "module(s)," << result;
        emit finished(found, result); // may delete this: touch nothing after it
        return found;
    };

    if (!link->open()) {
        qCDebug(lcScan) << "the link does not open";
        return finish(LinkFailed);
    }

    // Every wait below processes events: a receiver may cancel, delete the
    // link or delete this scanner. The driver lives on this stack, not in the
    // scanner, so that its wait can return safely in every case.
    const auto alive = [&self, &link] { return self && link && !self->m_cancelRequested; };

    std::array<bool, 6> arrived{}; // declared before the driver: its callbacks point here
    QElapsedTimer probeClock;
    qint64 typeArrivedMs = -1;
    CommonDriver driver;
    driver.setIOInterface(link);
    const std::array<DriverPropertyReadOnly<QString> *, 5> texts = {
        driver.type(), driver.modification(), driver.hardwareVersion(),
        driver.firmwareVersion(), driver.description()};
    for (size_t i = 0; i < texts.size(); ++i)
        texts[i]->receivedCallbacks()->add([&arrived, i] { arrived[i] = true; });
    driver.type()->receivedCallbacks()->add([&probeClock, &typeArrivedMs] {
        typeArrivedMs = probeClock.elapsed();
    });
    driver.udid()->receivedCallbacks()->add([&arrived] { arrived[5] = true; });

    int scanned = 0;
    for (int address = first; address <= last; ++address) {
        BusModule module;
        module.address = quint8(address);
        driver.setAddress(module.address);
        driver.setTimeout(scanTimeout);
        // Empty addresses are expected to stay silent: no errors, and no
        // reason to doubt the link.
        driver.setBackground(true);
        Tries tries;
        bool present = false;
        for (int attempt = 0; attempt < probeTries && !present; ++attempt) {
            probeClock.start();
            typeArrivedMs = -1;
            present = ask(driver.type(), arrived[0], 1, alive, &module.type, &tries);
            if (present || !alive())
                break;
            // Wait out the quiet window here, at this address: a late reply
            // is then taken as this module's, counted late by the driver,
            // and tells the type; at the next address it would pass unseen.
            const quint64 lateBefore = driver.lateReplies();
            driver.waitForQuietLink();
            if (!alive())
                break;
            if (driver.lateReplies() > lateBefore && arrived[0]) {
                present = true;
                --tries.unanswered; // answered, only late
                module.type = driver.type()->currentValue();
                module.lateAnswerMs = int(qMax<qint64>(typeArrivedMs, scanTimeout));
            }
        }
        if (!alive())
            break;

        if (present) {
            module.answered = BusModule::Type;
            driver.setTimeout(identityTimeout);
            driver.setBackground(false);
            const std::array<QString *, 4> fields = {
                &module.modification, &module.hardwareVersion, &module.firmwareVersion,
                &module.description};
            const std::array<BusModule::Field, 4> bits = {
                BusModule::Modification, BusModule::HardwareVersion, BusModule::FirmwareVersion,
                BusModule::Description};
            for (size_t i = 0; i < fields.size() && alive(); ++i) {
                if (ask(texts[i + 1], arrived[i + 1], identityTries, alive, fields[i], &tries))
                    module.answered |= bits[i];
            }
            if (!alive())
                break;
            if (ask(driver.udid(), arrived[5], identityTries, alive, &module.udid, &tries))
                module.answered |= BusModule::Udid;
            if (!alive())
                break;
            module.complete = module.answered == BusModule::AllFields;
            module.kind = ModuleCatalogue::kindFromIdentity(module.type, module.modification);
            m_statistics.questions += tries.asked;
            m_statistics.unanswered += tries.unanswered;
            qCDebug(lcScan) << "module at" << address << module.type << (module.complete ? "" : "(incomplete)")
                            << (module.lateAnswerMs >= 0 ? "answered late" : "");
            m_modules.append(module);
            emit moduleFound(module);
            if (!self)
                return -1;
        } else {
            ++m_statistics.silentAddresses;
        }

        ++scanned;
        emit progress(scanned, total);
        if (!alive())
            break;
    }

    if (!self)
        return -1;
    return finish(!link ? LinkFailed : m_cancelRequested ? Cancelled : Completed);
}
