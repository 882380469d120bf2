// The Python module zkplugins: control units through BusSession, module
// properties by the names of the drivers' catalogue.

#include "flashrun.h"
#include "pythonchange.h"
#include "pythonerrors.h"
#include "pythonmodule.h"
#include "pythonrecycle.h"
#include "pythonsubscription.h"
#include "pythonunit.h"
#include "pythonwait.h"
#include "qstringcaster.h"


#include <QFileInfo>

#include <cmath>
#include <optional>
#include <vector>

namespace py = pybind11;

namespace {

// Turns a Python timeout in seconds into milliseconds for the waits. None gives -1, meaning no
// limit. Fractions round up, so 0.0014 s gives 2 ms and a positive timeout never becomes 0, while
// 0 stays 0.
int timeoutMs(const std::optional<double> &seconds)
{
    if (!seconds)
        return -1;
    // The comparison is written negated so that NaN, which fails every comparison, is rejected
    // along with negative values.
    if (!(*seconds >= 0))
        throw py::value_error("timeout must be None or at least 0 seconds");
    return int(std::ceil(*seconds * 1000.0));
}

// Both None and an empty list give an empty QStringList here.
QStringList toStringList(const std::optional<std::vector<QString>> &names)
{
    QStringList list;
    if (names) {
        for (const QString &name : *names)
            list.append(name);
    }
    return list;
}

// The address fills %1 first. The three-string arg then fills %2 to %4 in one pass, so a percent
// sequence inside the type text is not taken for a placeholder.
std::string moduleRepr(const BusModule &module)
{
    return QStringLiteral("<zkplugins.ModuleInfo %1 %2 %3 firmware %4>")
            .arg(module.address)
            .arg(ModuleCatalogue::kindName(module.kind), module.type, module.firmwareVersion)
            .toStdString();
}

// Shared by Unit.subscribe and Module.subscribe, so both check their arguments alike. It validates
// the address and, only when names are given, looks up the module and asks readable() of each
// name. A bad name therefore raises before any PythonSubscription exists. The names are then
// handed on as a QStringList together with the period and the callback.
std::shared_ptr<PythonSubscription> subscribe(std::shared_ptr<PythonUnit> unit, int address,
                                              const std::optional<std::vector<QString>> &names,
                                              int periodMs, py::object callback)
{
    PythonUnit::checkAddress(address);
    // Names are checked here, where a KeyError can still say which one.
    if (names) {
        // The same lookup that Unit.module uses. Without names nothing is looked up here.
        PythonModule module(unit, unit->module(address));
        for (const QString &name : *names)
            module.readable(name);
    }
    return std::make_shared<PythonSubscription>(std::move(unit), address, toStringList(names), periodMs,
                                                std::move(callback));
}

// Checks the arguments, starts a FlashRun and loops. Each inSlices waits without the GIL until the
// run has reports or has finished. The reports are then passed to the Python callbacks with the
// GIL held, and error reports are kept for the failure message. After the loop only the result
// Started returns normally.
void flash(const QString &port, const QString &image, py::object progress, py::object info,
           bool waitForDevice, std::optional<int> deadlineMs)
{
    // An empty port is refused before any file check or run starts.
    if (port.isEmpty())
        throw py::value_error("flash() needs a serial port");
    if (!QFileInfo(image).isFile())
        PythonErrors::raiseError(QStringLiteral("no image file %1").arg(image));
    // deadline_ms without wait_for_device is rejected rather than silently ignored.
    if (deadlineMs && !waitForDevice)
        throw py::value_error("deadline_ms applies to wait_for_device=True only");
    // Without deadline_ms the run gets Bootloader::Unlimited.
    FlashRun run(port, image, waitForDevice, deadlineMs.value_or(Bootloader::Unlimited));
    QStringList errors;
    // A progress callback that raises ends the load like Ctrl-C does.
    auto stop = [&run] {
        py::gil_scoped_release unlocked;
        run.cancel();
        run.wait();
    };
    run.start();
    bool finished = false;
    while (!finished) {
        QList<FlashRun::Report> reports;
        // Wakes when there are new reports or when the run has ended. On Ctrl-C the run is
        // cancelled and waited for before the exception propagates, so no load keeps going behind
        // a KeyboardInterrupt.
        PythonWait::inSlices(
                [&](int ms) {
                    // take waits up to ms and also sets finished. Reports taken in the same slice
                    // as the end are still delivered below before the loop stops.
                    reports = run.take(ms, &finished);
                    return finished || !reports.isEmpty();
                },
                -1, [&run] {
                    run.cancel();
                    run.wait();
                });
        // An exception from progress or info, whether Python or C++, cancels the run and is
        // rethrown unchanged.
        try {
            for (const FlashRun::Report &report : reports) {
                switch (report.kind) {
                case FlashRun::Report::Progress:
                    // Callbacks left as None are skipped, and the reports are dropped.
                    if (!progress.is_none())
                        progress(report.percent);
                    break;
                case FlashRun::Report::Info:
                    if (!info.is_none())
                        info(report.text);
                    break;
                // An error report goes to info like an Info report, and is also kept for the final
                // message.
                case FlashRun::Report::Error:
                    errors.append(report.text);
                    if (!info.is_none())
                        info(report.text);
                    break;
                }
            }
        } catch (...) {
            stop();
            throw;
        }
    }
    // Read only after the loop, once finished was set, so the run has ended.
    switch (run.result()) {
    case Bootloader::Started:
        return;
    // The message gains a note when applicationStopped() says the module was left without its
    // application.
    case Bootloader::Cancelled:
        PythonErrors::raiseError(QStringLiteral("firmware load cancelled")
                                 + (run.applicationStopped()
                                            ? QStringLiteral(": the module has no application until a load completes")
                                            : QString()));
    // Every other result falls through to the general failure. Its message joins the collected
    // errors with '; ', for example 'firmware load failed: a; b', or has no suffix when no error
    // was reported.
    default:
        break;
    }
    PythonErrors::raiseError(QStringLiteral("firmware load failed")
                             + (errors.isEmpty() ? QString() : QStringLiteral(": ") + errors.join(QStringLiteral("; "))));
}

} // namespace

PYBIND11_MODULE(zkplugins, m)
{
    m.doc() = R"doc(Control units of Quarlen's ZK5 from Python.

A unit is reached through the device library's bus session (the TCP relay of the
unit, or the RS485 bus on a serial port); its modules are known by the property
names of their drivers. Blocking calls let other Python threads run, and Ctrl-C
ends them within a fraction of a second.

    import zkplugins
    with zkplugins.connect("tcp://127.0.0.1:9876", timeout_ms=500) as unit:
        for m in unit.scan():
            print(m.address, m.kind, m.firmware)
        t = unit.module(4).read("dataValue0")

Errors: Error is the base of the module's own exceptions; NoAnswer (also a
TimeoutError) for an unanswered question or a module that is not there;
LinkDown (also a ConnectionError) while the link is down; KeyError for an
unknown property, TypeError or ValueError for a value that does not fit,
PermissionError for writing a read-only or reading a write-only property.)doc";
    m.attr("__version__") = PROJECT_VERSION_STRING;

    // Defines the module's exception types, through which PythonErrors raises for the calls below.
    PythonErrors::define(m);

    // BusModule uses the default holder, so the lists from scan() and modules() become Python
    // objects of their own. address is converted to int, because it is stored as another integer
    // type.
    py::class_<BusModule>(m, "ModuleInfo",
                          "What a module said about itself when the bus was scanned.")
            .def_property_readonly("address", [](const BusModule &b) { return int(b.address); },
                                   "Bus address, 0 to 31.")
            .def_property_readonly("kind", [](const BusModule &b) { return ModuleCatalogue::kindName(b.kind); },
                                   "The library's name of its kind: 'SSPD-M0', 'TEMP-M1', ..., 'COMMON'.")
            .def_readonly("type", &BusModule::type, "Type text, e.g. 'TEMP-M1'.")
            .def_readonly("modification", &BusModule::modification, "Modification text.")
            .def_readonly("hardware", &BusModule::hardwareVersion, "Hardware version.")
            .def_readonly("firmware", &BusModule::firmwareVersion, "Firmware version.")
            .def_readonly("description", &BusModule::description, "Description text.")
            .def_property_readonly("udid", [](const BusModule &b) { return QString::fromLatin1(b.udid.toByteArray().toHex()); },
                                   "Unique device identifier, 24 hex digits.")
            .def_readonly("complete", &BusModule::complete,
                          "Whether it answered every identity question (unanswered fields are empty).")
            .def("__repr__", &moduleRepr);

    // A read-only view of PythonChange. Its repr uses Python's repr of the value, so an unanswered
    // value shows as None and a string shows with its quotes.
    py::class_<PythonChange>(m, "Change", "One polled value that changed.")
            .def_readonly("address", &PythonChange::address, "Bus address of the module.")
            .def_readonly("name", &PythonChange::name, "Property name.")
            .def_readonly("value", &PythonChange::value, "The new value; None when unanswered.")
            .def_readonly("answered", &PythonChange::answered, "Whether the module answered.")
            .def_readonly("quality", &PythonChange::quality,
                          "'valid', 'warning' or 'alarm' by the bounds of the unit's description "
                          "(a list by its worst element); 'invalid' when unanswered.")
            .def_readonly("time", &PythonChange::time,
                          "When it was polled, in seconds since the epoch (as time.time()).")
            .def("__repr__", [](const PythonChange &c) {
                // py::repr needs the GIL, which is held in a __repr__ call.
                return QStringLiteral("<zkplugins.Change %1 %2=%3 %4>")
                        .arg(c.address)
                        .arg(c.name, QString::fromStdString(py::repr(c.value).cast<std::string>()), c.quality)
                        .toStdString();
            });

    // With a shared_ptr holder, __iter__ and __enter__ return the same pointer, so Python gets
    // back the same object. __exit__ returns false, so an exception from the with block still
    // propagates. get goes through timeoutMs, so None means no limit and a negative or NaN timeout
    // raises ValueError.
    py::class_<PythonSubscription, std::shared_ptr<PythonSubscription>>(m, "Subscription", R"doc(
Values of one module polled by the unit, as the changes they go through.

Iterate to wait for each change (Ctrl-C ends the wait), or take them with get().
With a callback, the process's one callback thread calls it with each Change
(the callbacks of every subscription take turns there); it may call the unit.
close() (or leaving a with block) stops the polling at once, whatever the bus
is doing; no callback starts after it returns.)doc")
            .def("__iter__", [](std::shared_ptr<PythonSubscription> s) { return s; })
            .def("__next__", &PythonSubscription::nextOrStop, "The next Change; StopIteration once closed.")
            .def("get", [](PythonSubscription &s, std::optional<double> timeout) { return s.next(timeoutMs(timeout)); },
                 py::arg("timeout") = py::none(),
                 "The next Change, waiting up to timeout seconds (None: until closed); None when none came.")
            .def("close", &PythonSubscription::close, "Stops the polling at once; iterating ends.")
            .def_property_readonly("closed", &PythonSubscription::isClosed)
            .def("__enter__", [](std::shared_ptr<PythonSubscription> s) { return s; })
            .def("__exit__", [](PythonSubscription &s, py::args) { s.close(); return false; });

    // follow and __iter__ both call restartFollowing before returning the object, so each new
    // iteration starts following afresh. The stage, progress, running and failed properties each
    // read rawStatus() anew. wait converts its timeout like Subscription.get.
    py::class_<PythonRecycle, std::shared_ptr<PythonRecycle>>(m, "Recycle", R"doc(
The temperature recycle of a TEMP-M1 module: heating, thermalization, cooling.

wait() until it ends, iterate (or follow()) for (stage, progress) on every change
until it ends, abort() to stop it with the relays back at rest.)doc")
            .def_property_readonly("address", &PythonRecycle::address)
            .def("status", &PythonRecycle::status,
                 "dict: running, failed, stage, progress (0 to 1), stage_remaining_ms.")
            .def_property_readonly("stage", [](const PythonRecycle &r) { return r.rawStatus().stage; },
                                   "'Idle', 'Heating', 'Thermalization', 'Cooling', ...")
            .def_property_readonly("progress", [](const PythonRecycle &r) { return r.rawStatus().progress; },
                                   "0 to 1.")
            .def_property_readonly("running", [](const PythonRecycle &r) { return r.rawStatus().running; })
            .def_property_readonly("failed", [](const PythonRecycle &r) { return r.rawStatus().failed; },
                                   "Whether the last run failed (a relay stayed unanswered).")
            .def("wait", [](const PythonRecycle &r, std::optional<double> timeout) { return r.wait(timeoutMs(timeout)); },
                 py::arg("timeout") = py::none(),
                 "Waits until the run ends, at most timeout seconds (None: no limit); True when it ended.")
            .def("abort", &PythonRecycle::abort, "Stops the run.")
            .def("follow", [](std::shared_ptr<PythonRecycle> r) { r->restartFollowing(); return r; },
                 "An iterator of (stage, progress) on every change, ending after the run ends.")
            .def("__iter__", [](std::shared_ptr<PythonRecycle> r) { r->restartFollowing(); return r; })
            .def("__next__", &PythonRecycle::nextChange);

    // The properties map one to one to PythonModule. names() is copied into a std::vector so that
    // it reaches Python as a list of str through the QString caster.
    py::class_<PythonModule, std::shared_ptr<PythonModule>>(m, "Module", R"doc(
One module of a unit, driven by the driver of its kind.

Its properties are the names of the driver's catalogue (names()); info(name) says
their type and access, and what the unit's description says of them. read()
returns float, int, bool, str or tuple, a whole record as a dict; write() takes
the same forms. state, since and answer_share say how it answers lately: a
module that stopped answering fails calls at once with NoAnswer until it
answers again.)doc")
            .def_property_readonly("address", &PythonModule::address, "Bus address, 0 to 31.")
            .def_property_readonly("kind", &PythonModule::kind, "'SSPD-M0', 'TEMP-M1', ..., 'COMMON'.")
            .def_property_readonly("identity", &PythonModule::identity, "Its ModuleInfo from the scan.")
            .def_property_readonly("label", &PythonModule::label, "Its label in the unit's description; None without one.")
            .def_property_readonly("state", &PythonModule::state,
                                   "'answering', or 'not answering' after a few unanswered questions in a row "
                                   "(calls then fail at once with NoAnswer; it is probed until it answers).")
            .def_property_readonly("since", &PythonModule::since,
                                   "When the state began, as a datetime in UTC: its first answer, or when it stopped or "
                                   "started answering again; None before it was heard.")
            .def_property_readonly("answer_share", &PythonModule::answerShare,
                                   "The share of questions answered over the last minute (1.0 when none was asked).")
            .def("names", [](const PythonModule &mod) {
                     const QStringList names = mod.names();
                     return std::vector<QString>(names.cbegin(), names.cend());
                 },
                 "Every property name of the module's driver.")
            .def("info", &PythonModule::info, py::arg("name"),
                 "dict of a property, or of an element 'name[i]' of a list; KeyError for an unknown name.\n"
                 "type: 'float', 'uint', 'byte', 'bool', 'text', 'udid', 'float-pair', 'status', "
                 "'enum', 'relays', 'float-list', 'record' or 'bytes'; access: 'read', 'write', "
                 "'read-write' or 'switch'; group: its record; live: polled by a default subscription; "
                 "description: one line for people. From the unit's description (None where it "
                 "says nothing): label, unit, range, warning and alarm as (low, high) with None for "
                 "an open side; format: printf style, the description's or the catalogue's default.")
            .def("read", &PythonModule::read, py::arg("name"),
                 "Asks the module for a property and returns its value.\n"
                 "Raises KeyError (unknown name), PermissionError (write-only), NoAnswer, LinkDown.")
            .def("write", &PythonModule::write, py::arg("name"), py::arg("value"),
                 "Sends a value and waits for the module to take it.\n"
                 "Raises KeyError, PermissionError (read-only), TypeError or ValueError (the value "
                 "does not fit, or lies outside the range of the unit's description: nothing is "
                 "sent), NoAnswer, LinkDown.")
            .def("subscribe",
                 [](const PythonModule &mod, std::optional<std::vector<QString>> names, int periodMs, py::object callback) {
                     // Goes through the same subscribe() as Unit.subscribe, so the names are
                     // checked the same way.
                     return subscribe(mod.unit(), mod.address(), names, periodMs, std::move(callback));
                 },
                 py::arg("names") = py::none(), py::arg("period_ms") = 1000, py::arg("callback") = py::none(),
                 "Polls names (None: the module's live values) every period_ms; returns a Subscription.")
            .def("recycle",
                 [](const PythonModule &mod, quint32 heatingMs, quint32 thermalizationMs, quint32 coolingMs) {
                     // The session pointer is taken with the GIL held. The local shared_ptr keeps
                     // the session alive through the blocking call below, which runs without the
                     // GIL.
                     std::shared_ptr<BusSession> session = mod.unit()->session();
                     QString error;
                     BusSession::Error code = BusSession::NoError;
                     bool started;
                     {
                         py::gil_scoped_release unlocked;
                         started = session->startRecycle(mod.address(), heatingMs, thermalizationMs, coolingMs,
                                                         &error, &code);
                     }
                     // The session's error code and text choose which Python exception is raised.
                     if (!started)
                         PythonErrors::raise(code, error);
                     // Only this call passes true as the third argument. recycle_status and
                     // abort_recycle each build a temporary PythonRecycle without it.
                     return std::make_shared<PythonRecycle>(mod.unit(), mod.address(), true);
                 },
                 py::arg("heating_ms"), py::arg("thermalization_ms"), py::arg("cooling_ms"),
                 "Starts a temperature recycle (TEMP-M1) with these stage times; returns its Recycle.")
            .def("recycle_status", [](const PythonModule &mod) { return PythonRecycle(mod.unit(), mod.address()).status(); },
                 "The recycle's status dict (see Recycle.status()).")
            .def("abort_recycle", [](const PythonModule &mod) { PythonRecycle(mod.unit(), mod.address()).abort(); },
                 "Stops a running recycle.")
            .def("relay_off_for",
                 [](const PythonModule &mod, int relay, quint32 ms) {
                     // Checked while the GIL is still held, so a bad relay raises ValueError
                     // before anything is sent on the bus.
                     if (relay != 0 && relay != 1)
                         throw py::value_error("relay is 0 or 1");
                     std::shared_ptr<BusSession> session = mod.unit()->session();
                     QString error;
                     BusSession::Error code = BusSession::NoError;
                     bool switched;
                     {
                         py::gil_scoped_release unlocked;
                         switched = session->relayOffFor(mod.address(), relay, ms, &error, &code);
                     }
                     if (!switched)
                         PythonErrors::raise(code, error);
                 },
                 py::arg("relay"), py::arg("ms"),
                 "Switches relay 0 or 1 of a TEMP-M1 off, and on again by itself after ms.")
            .def("__repr__", [](const PythonModule &mod) {
                return QStringLiteral("<zkplugins.Module %1 %2>").arg(mod.address()).arg(mod.kind()).toStdString();
            });

    // scan and modules copy their QList into a std::vector so that it becomes a Python list. The
    // properties timeout_ms and attempts read and write through getters and setters, so a change
    // applies to later calls on the unit.
    py::class_<PythonUnit, std::shared_ptr<PythonUnit>>(m, "Unit", R"doc(
One control unit: its link, its modules, polling, processes and statistics.

Made by connect(); usable from several threads at once. The link reconnects by
itself after an outage; meanwhile calls raise LinkDown. close() (or leaving a
with block) closes it; a closed unit raises Error on use.)doc")
            .def_property_readonly("spec", &PythonUnit::spec, "The link spec it was opened with.")
            .def_property_readonly("state", &PythonUnit::state, "'connecting', 'up' or 'down' ('closed' after close()).")
            .def_property_readonly("state_reason", &PythonUnit::stateReason,
                                   "Why the link is down ('connection refused', ...); empty while up.")
            .def_property("timeout_ms", &PythonUnit::timeout, &PythonUnit::setTimeout,
                          "Timeout of each question in ms.")
            .def_property("attempts", &PythonUnit::attempts, &PythonUnit::setAttempts, "Tries per call.")
            .def("scan", [](PythonUnit &u) { const QList<BusModule> l = u.scan(); return std::vector<BusModule>(l.cbegin(), l.cend()); },
                 "Asks every address 0 to 31; a list of ModuleInfo for the modules that answered.")
            .def("modules", [](const PythonUnit &u) { const QList<BusModule> l = u.modules(); return std::vector<BusModule>(l.cbegin(), l.cend()); },
                 "The modules known now (last scan and later rescans), without asking.")
            .def("module",
                 [](std::shared_ptr<PythonUnit> u, int address) {
                     // Throws for an address with no answering module, and then no Module is made.
                     const BusModule found = u->module(address);
                     // The Module gets the unit's shared pointer, which its unit() later hands to
                     // subscribe and to the recycle calls.
                     return std::make_shared<PythonModule>(u, found);
                 },
                 py::arg("address"),
                 "The Module at address, its driver chosen from its identity (scans once when it is not "
                 "known yet); NoAnswer when no module answers there.")
            .def("subscribe",
                 [](std::shared_ptr<PythonUnit> u, int address, std::optional<std::vector<QString>> names,
                    int periodMs, py::object callback) { return subscribe(u, address, names, periodMs, std::move(callback)); },
                 py::arg("address"), py::arg("names") = py::none(), py::arg("period_ms") = 1000,
                 py::arg("callback") = py::none(),
                 "Polls names of the module at address (None: its live values) every period_ms; a Subscription.")
            .def("stats", &PythonUnit::stats,
                 "dict: questions, errors (unanswered), late_replies, stray_frames since connect(); "
                 "recent_questions, recent_errors over the last minute.")
            .def_property_readonly("description", &PythonUnit::descriptionPath,
                                   "The path of the unit description given to connect(); None without one.")
            .def("close", &PythonUnit::close, "Stops polling and processes and closes the link.")
            .def_property_readonly("closed", &PythonUnit::isClosed)
            .def("__enter__", [](std::shared_ptr<PythonUnit> u) { return u; })
            .def("__exit__", [](PythonUnit &u, py::args) { u.close(); return false; })
            .def("__repr__", [](const PythonUnit &u) {
                return QStringLiteral("<zkplugins.Unit %1 %2>").arg(u.spec(), u.state()).toStdString();
            });

    // A missing description becomes an empty QString.
    m.def("connect",
          [](const QString &spec, int timeoutMs, int attempts, double connectWait, std::optional<QString> description) {
              // connect_wait becomes whole milliseconds by truncation: 2.0 gives 2000, and 0.0015
              // gives 1.
              return std::make_shared<PythonUnit>(spec, description.value_or(QString()), timeoutMs, attempts,
                                                  int(connectWait * 1000));
          },
          py::arg("spec"), py::arg("timeout_ms") = 500, py::arg("attempts") = 2, py::arg("connect_wait") = 2.0,
          py::arg("description") = py::none(),
          R"doc(Opens a control unit: "tcp://HOST[:PORT]" (port 9876 by default) or "rs485:PORT".

description is the unit's YAML description file (labels, units, formats, ranges,
warning and alarm bounds of its values): Module.info() shows it, Change.quality
follows its bounds, and a write outside a range raises ValueError and sends
nothing. A file that does not load raises ValueError naming the file, the line
and the key, and nothing is opened; a module of another kind than the file says
gives a UserWarning when it is found.

timeout_ms is each question's timeout, attempts the tries per call. Waits up to
connect_wait seconds for the link to come up; a unit that is not reachable is
returned all the same (state 'down'), and keeps trying. ValueError for a spec
that does not parse. Use it as a context manager to close it.)doc");

    // The defaults leave both callbacks as None, no waiting for the device, and no deadline.
    m.def("flash", &flash, py::arg("port"), py::arg("image"), py::arg("progress") = py::none(),
          py::arg("info") = py::none(), py::arg("wait_for_device") = false, py::arg("deadline_ms") = py::none(),
          R"doc(Loads a firmware image into a module over the RS485 bus on a serial port.

progress(percent) is called as blocks are written, info(text) with the loader's
messages. Returns once the new application started; raises Error when the load
failed, KeyboardInterrupt on Ctrl-C (the load is cancelled). wait_for_device
repeats the handshake until a module in its loader answers, at most deadline_ms.
The transceiver is switched through GPIO 24 (/dev/gpiomem, or ZK_GPIO_DEVICE).)doc");

    // At the interpreter's exit, before its objects (and the process's
    // static ones) go: the sessions' threads must be gone first.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { PythonUnit::shutdownAll(); }));
}
