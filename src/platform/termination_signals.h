#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the system's requests to end the program (SIGTERM at logout or from a service manager, SIGINT from a
// terminal, SIGHUP when the terminal goes) into a Qt signal delivered on the event loop, so the program shuts
// down in order: its tasks are stopped instead of being left running without it. One instance per process;
// while it lives, those signals no longer end the process by themselves.
//
// On Windows the desktop's end-of-session arrives as the window's close event, which already shuts down in
// order; there the object never emits.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // What a second request does: end the process at once (the window: a user pressing Ctrl-C again
    // expects it), or arrive like the first (the command line counts the presses itself).
    enum class Repeated { endsTheProcess, delivered };

    explicit TerminationSignals(QObject* parent = nullptr, Repeated repeated = Repeated::endsTheProcess);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

Q_SIGNALS:
    // The number of the signal that asked the program to end.
    void terminationRequested(int signalNumber);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
};
