// The whole application in a process of its own, as the tandrel program runs it, taking
// commands on standard input and answering on standard output, one line each, marked "@> ".
// Tests start
// one per device and drive each like a person at its window would.
//
//   join NAME      the join option, the name entry, then the pairing screen: "code XXXX-XXXX-XXXX"
//   wait-shell     once the main page has loaded: "ok"
//   rows           the main page's user rows: "rows [...]" (a JSON array of "title | subtitle | trailing")
//   wait-rows MS [...]  waits up to MS milliseconds for the rows to be the JSON array given; answers
//                  "rows [...]" with the rows as they are then
//   state          the main page's list case: "state loading|lists|vpn" and whether it waits for the owner
//   new-user       taps "New User": "ok" once the "New Member" sheet is up
//   type TEXT      types into the focused code field: "ok"
//   confirm        "Confirm" on the sheet: "ok"
//   shot PATH      saves a picture of the window: "ok"
//   quit           ends the program
//
// A command that cannot be carried out answers "error <why>".

#include "core/log/file_logger.h"
#include "core/store/storage.h"
#include "platform/host.h"
#include "platform/main_window.h"
#include "platform/window_manager.h"
#include "ui/app/startup.h"
#include "ui/kit/animated_button.h"
#include "ui/kit/code_text_field.h"
#include "ui/kit/custom_text_form_field.h"
#include "ui/screens/admission/code_entry_sheet.h"
#include "ui/screens/main_page/tandrel_page.h"
#include "ui/screens/onboarding/create_tandrel_started_screen.h"
#include "ui/screens/onboarding/onboarding_screen.h"
#include "ui/screens/pairing/add_tandrel_qr_code_screen.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTest>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

MainWindow* s_window = nullptr;

void reply(const QString& line)
{
    // The application writes its log to the same output: answers carry a mark of their own.
    std::fputs(("@> " + line + '\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

template <typename F>
bool waitFor(F condition, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

template <typename T>
T* top()
{
    Navigator* root = navigatorKey.currentState();
    Route* route = root ? root->currentRoute() : nullptr;
    return route ? qobject_cast<T*>(route->widget()) : nullptr;
}

TandrelPage* page()
{
    return s_window ? s_window->findChild<TandrelPage*>() : nullptr;
}

void tap(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

QString join(const QString& name)
{
    OnboardingScreen* onboarding = nullptr;
    if (!waitFor([&] { return (onboarding = top<OnboardingScreen>()) && onboarding->controller()->isLoaded(); }))
        return "error no join option";
    onboarding->_showQrCodeScreen();
    CreateTandrelStartedScreen* nameEntry = nullptr;
    if (waitFor([&] { return (nameEntry = top<CreateTandrelStartedScreen>()) != nullptr; }, 3000)) {
        nameEntry->field()->setText(name);
        nameEntry->save();
    }
    AddTandrelQrCodeScreen* pairing = nullptr;
    if (!waitFor([&] {
            pairing = s_window->findChild<AddTandrelQrCodeScreen*>();
            return pairing && pairing->controller()->code() && pairing->shownState() == "pairing";
        }))
        return "error no pairing code";
    return "code " + *pairing->controller()->code();
}

QString handle(const QString& line)
{
    const QString command = line.section(' ', 0, 0);
    const QString argument = line.section(' ', 1);
    if (command == "join")
        return join(argument);
    if (command == "wait-shell") {
        if (!waitFor([] {
                TandrelPage* p = page();
                return p && !p->controller()->isUpdating() && !p->controller()->isLoading();
            }, 60000))
            return "error the main page did not load";
        return "ok";
    }
    TandrelPage* p = page();
    if (command == "rows" || command == "wait-rows" || command == "state") {
        if (!p)
            return "error no main page";
        if (command == "state")
            return "state " + p->shownArea() + (p->controller()->waitingForOwner() ? " waiting" : "");
        const auto rows = [p] {
            QJsonArray out;
            for (const auto& row : p->controller()->userRows())
                out.append(row.title + " | " + row.subtitle + " | " + row.trailingText);
            return out;
        };
        if (command == "wait-rows") {
            const QJsonArray expected = QJsonDocument::fromJson(argument.section(' ', 1).toUtf8()).array();
            waitFor([&] { return rows() == expected; }, argument.section(' ', 0, 0).toInt());
        }
        return "rows " + QString::fromUtf8(QJsonDocument(rows()).toJson(QJsonDocument::Compact));
    }
    if (command == "new-user") {
        if (!p || !p->newUserTile()->isEnabled())
            return "error \"New User\" is not available";
        tap(p->newUserTile());
        if (!waitFor([&] { return openCodeEntryField(p) != nullptr; }, 5000))
            return "error no sheet";
        return "ok";
    }
    if (command == "type") {
        CodeTextField* field = p ? openCodeEntryField(p) : nullptr;
        if (!field)
            return "error no code field";
        QTest::keyClicks(field->lineEdit(), argument);
        return "ok";
    }
    if (command == "confirm") {
        CodeTextField* field = p ? openCodeEntryField(p) : nullptr;
        auto* confirm = field ? field->window()->findChild<AnimatedButton*>("confirmCodeButton") : nullptr;
        if (!confirm)
            return "error no confirm button";
        tap(confirm);
        if (!waitFor([&] { return openCodeEntryField(p) == nullptr; }, 5000))
            return "error the sheet stayed";
        return "ok";
    }
    if (command == "shot") {
        QCoreApplication::processEvents();
        return s_window->grab().save(argument) ? "ok" : "error cannot write " + argument;
    }
    if (command == "quit") {
        QCoreApplication::quit();
        return "ok";
    }
    return "error unknown command " + command;
}

} // namespace

int main(int argc, char** argv)
{
    Host::prepareProcess();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    MainWindow window;
    s_window = &window;
    WindowManager::instance().setMainWindow(&window);
    [](QStringList arguments) -> QCoro::Task<> {
        try {
            co_await App::main(std::move(arguments));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Unhandled error during start-up: %s\n", e.what());
        }
        // A person looks at the window.
        WindowManager::instance().show();
    }(Host::entryArguments(argc, argv));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QString pending;
    bool busy = false;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending += QString::fromUtf8(buffer, int(n));
        // Commands run one at a time; those arriving meanwhile wait in `pending`.
        if (busy)
            return;
        busy = true;
        while (pending.contains('\n')) {
            const QString line = pending.section('\n', 0, 0).trimmed();
            pending = pending.section('\n', 1);
            if (!line.isEmpty())
                reply(handle(line));
        }
        busy = false;
    });

    const int code = app.exec();
    Utils::setStorage(nullptr);
    FileLogger::instance().shutdown();
    Host::finishProcess();
    return code;
}
