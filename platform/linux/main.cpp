// tolmar on Linux: the Qt window, the two serial links and the simulator link's transport bound
// to the portable core, then the start-up and the event loop.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <clocale>

#include "app/app_state.h"
#include "app/events.h"
#include "platform/linux/posix_serial.h"
#include "platform/linux/qt_window.h"
#include "simlink/simlink.h"

namespace {

int gQuitPipe[2] = {-1, -1};

void OnQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gQuitPipe[1], &byte, 1);
    errno = saved;
}

// SIGTERM, SIGINT and SIGHUP close the window the way the operator would, so the serial links
// and the simulator link are closed and the settings saved.
void CloseWindowOnQuitSignals(QWidget* form) {
    if (pipe2(gQuitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(gQuitPipe[0], QSocketNotifier::Read, form);
    QObject::connect(notifier, &QSocketNotifier::activated, form, [form] {
        char bytes[16];
        while (read(gQuitPipe[0], bytes, sizeof bytes) > 0) {
        }
        form->close();
    });
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Qt takes the user's locale; numbers in the program's texts keep "." whatever it is.
    std::setlocale(LC_NUMERIC, "C");

    tolmar::QtWindow window;
    tolmar::PosixSerialPort apLink;
    tolmar::PosixSerialPort radioLink;

    tolmar::MainForm& form = tolmar::frmMain();
    form.window = &window;
    form.MSComm1 = &apLink;
    form.MSComm2 = &radioLink;
    tolmar::SetLinkSystem(&tolmar::PlatformLinkSystem());
    CloseWindowOnQuitSignals(window.Form());

    tolmar::General_Main();
    return application.exec();
}
