#include "busscanner.h"

#include "callbacktable.h"
#include "commondriver.h"
#include "zkiointerface.h"

#include <QLoggingCategory>

#include <array>

Q_LOGGING_CATEGORY(lcScan, "zk.host.scan", QtWarningMsg)

namespace {

constexpr int IdentityAttempts = 2;

// Asks one identity question. Any frame from the module's address ends a
// driver's wait, a late reply to the previous question included, so only the
// property's own reply (flagged by its received callback) counts as the
// answer.
template<typename T, typename Alive>
bool ask(DriverPropertyReadOnly<T> *property, bool &arrived, int attempts, const Alive &alive, T *value)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        arrived = false;
        bool ok = false;
        property->getValueSync(&ok, 1);
        if (!alive())
            return false;
        if (ok && arrived) {
            *value = property->currentValue();
            return true;
        }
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
    QPointer<zkIOInterface> link = m_link;
    QPointer<BusScanner> self(this);

    m_running = true;
    m_cancelRequested = false;
    m_modules.clear();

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
    CommonDriver driver;
    driver.setIOInterface(link);
    const std::array<DriverPropertyReadOnly<QString> *, 5> texts = {
        driver.type(), driver.modification(), driver.hardwareVersion(),
        driver.firmwareVersion(), driver.description()};
    for (size_t i = 0; i < texts.size(); ++i)
        texts[i]->receivedCallbacks()->add([&arrived, i] { arrived[i] = true; });
    driver.udid()->receivedCallbacks()->add([&arrived] { arrived[5] = true; });

    int scanned = 0;
    for (int address = first; address <= last; ++address) {
        BusModule module;
        module.address = quint8(address);
        driver.setAddress(module.address);
        driver.setTimeout(scanTimeout);
        const bool present = ask(driver.type(), arrived[0], 1, alive, &module.type);
        if (!alive())
            break;

        if (present) {
            driver.setTimeout(identityTimeout);
            const std::array<QString *, 4> fields = {
                &module.modification, &module.hardwareVersion, &module.firmwareVersion,
                &module.description};
            bool complete = true;
            for (size_t i = 0; i < fields.size() && alive(); ++i)
                complete = ask(texts[i + 1], arrived[i + 1], IdentityAttempts, alive, fields[i]) && complete;
            if (!alive())
                break;
            complete = ask(driver.udid(), arrived[5], IdentityAttempts, alive, &module.udid) && complete;
            if (!alive())
                break;
            module.complete = complete;
            module.kind = ModuleCatalogue::kindFromIdentity(module.type, module.modification);
            qCDebug(lcScan) << "module at" << address << module.type << (complete ? "" : "(incomplete)");
            m_modules.append(module);
            emit moduleFound(module);
            if (!self)
                return -1;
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
